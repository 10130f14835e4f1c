// The GPU block's tests of one GPU inventory file: references and findings, table-driven.
#include <gtest/gtest.h>

#include "../support/realworld.h"

#include <functional>

#include "base/reply.h"
#include "log/logger.h"
#include "parse/precheck_gpu.h"

namespace {

// Check messages begin with this address in brackets, so changing it means changing the expected
// texts too.
const std::string kIp = "10.0.0.1";

// A record that agrees with references() in every tested field. Each test then changes only what
// it is about, so any finding comes from that change. The speed and width lists name the same
// three ports in the same order.
Gpu_Record healthy(const std::string &name = "GPU0") {
    return {name, "0", "1.16.6", "Speed 32GT/s, Width x16",
            {{"port1", "32 GT/s"}, {"port2", "32 GT/s"}, {"port3", "32 GT/s"}},
            {{"port1", "x16"}, {"port2", "x16"}, {"port3", "x16"}}};
}

// PCIe speed is written without a blank and port speed with one, as in the records they are held
// against. The widths stand for port1 to port3 by position, and the final true means sudo can be
// used.
Gpu_References references() {
    return {"32GT/s", "32 GT/s", {"x16", "x16", "x16"}, true};
}

// Turns the findings into plain pairs that can be compared and printed as one list, which checks
// level, text and order together.
std::vector<std::pair<int, std::string>> findings(const Gpu_Check &check) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto &f : check.findings) out.emplace_back(f.level, f.message);
    return out;
}

}  // namespace

TEST(PrecheckGpuParse, References) {
    // Generation 4 is the one tested value that gives 16GT/s, with or without quotes around it. An
    // empty setting and generation 3 both fall back to 32GT/s.
    EXPECT_EQ(pcie_speed_reference("4"), "16GT/s");
    EXPECT_EQ(pcie_speed_reference("\"4\""), "16GT/s");
    for (const char *gen : {"5", "", "3"}) EXPECT_EQ(pcie_speed_reference(gen), "32GT/s") << gen;
    // The surrounding quotes are dropped, but "0" stays as an item: it marks a port that should be
    // disabled, and removing it would shift the ports after it.
    EXPECT_EQ(port_width_list("\"x16,x16,0\""), (std::vector<std::string>{"x16", "x16", "0"}));
    EXPECT_EQ(vanlk_port_number("port12"), 12);
    EXPECT_EQ(vanlk_port_number("gpu0"), std::nullopt);
}

const char *const kAcsUnread = "[10.0.0.1] [GPU0] GPU ACS 状态无法读取，请以root权限执行lspci -vvv检查ACSCtl";

TEST(PrecheckGpuParse, OneGpu) {
    struct Case {
        const char *name;
        std::function<void(Gpu_Record &, Gpu_References &)> change;
        std::vector<std::pair<int, std::string>> expected;  // after the VBIOS line of GPU0
    };
    const Case cases[] = {
        {"healthy", [](Gpu_Record &, Gpu_References &) {}, {}},
        {"ACS on", [](Gpu_Record &g, Gpu_References &) { g.acs_en = "1"; },
         {{ERROR, "[10.0.0.1] [GPU0] GPU ACS 未关闭"}}},
        {"gen 4 link on gen 5 reference, width x8",
         [](Gpu_Record &g, Gpu_References &) { g.pcie_lnksta = "Speed 16GT/s (downgraded), Width x8 (downgraded)"; },
         {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE速度异常，期望32GT/s，实际16GT/s"},
          {ERROR, "[10.0.0.1] [GPU0] GPU PCIE宽度不匹配，期望x16，实际x8"}}},
        {"width x1 fails too", [](Gpu_Record &g, Gpu_References &) { g.pcie_lnksta = "Speed 32GT/s, Width x1"; },
         {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE宽度不匹配，期望x16，实际x1"}}},
        {"decimal speed against gen 4",
         [](Gpu_Record &g, Gpu_References &r) {
             g.pcie_lnksta = "Speed 2.5GT/s, Width x16";
             r.pcie_speed = "16GT/s";
         },
         {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE速度异常，期望16GT/s，实际2.5GT/s"}}},
        {"no link status", [](Gpu_Record &g, Gpu_References &) { g.pcie_lnksta = ""; },
         {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE速度异常，期望32GT/s，实际NoneGT/s"},
          {ERROR, "[10.0.0.1] [GPU0] GPU PCIE宽度不匹配，期望x16，实际xNone"}}},
        // Without sudo neither the ACS nor the PCIe test runs (the sudo item said so once).
        {"without sudo no ACS or PCIe test",
         [](Gpu_Record &g, Gpu_References &r) {
             g.acs_en = "";
             g.pcie_lnksta = "";
             r.sudo_usable = false;
         },
         {}},
        // With sudo, an ACS state lspci could not show is said, not passed.
        {"ACS could not be read", [](Gpu_Record &g, Gpu_References &) { g.acs_en = ""; }, {{WARNING, kAcsUnread}}},
        {"slow port", [](Gpu_Record &g, Gpu_References &) { g.vanlk_speed[1].second = "16 GT/s"; },
         {{ERROR, "[10.0.0.1] [GPU0] [port2] VANLK速度异常，期望32 GT/s，实际16 GT/s"}}},
        {"narrow port", [](Gpu_Record &g, Gpu_References &) { g.vanlk_width[2].second = "x8"; },
         {{ERROR, "[10.0.0.1] [GPU0] [port3] VANLK宽度异常，期望x16，实际x8"}}},
        {"second port must be disabled",
         [](Gpu_Record &, Gpu_References &r) { r.port_widths = {"x16", "0", "x16"}; },
         {{ERROR, "[10.0.0.1] [GPU0] 使能的VANLINK端口数量不匹配，期望2个，实际3个"},
          {WARNING, "[10.0.0.1] [GPU0] [port2] VANLK port state异常，期望不使能，实际使能，可根据实际情况修改"
                    "advanced_config.ini中vanlk_port_width字段"}}},
        {"empty sections against an all-disabled list",
         [](Gpu_Record &g, Gpu_References &r) {
             g.vanlk_speed.clear();
             g.vanlk_width.clear();
             r.port_widths = {"0", "0"};
         },
         {}},
        {"one port missing", [](Gpu_Record &g, Gpu_References &) { g.vanlk_width.pop_back(); },
         {{ERROR, "[10.0.0.1] [GPU0] 使能的VANLINK端口数量不匹配，期望3个，实际2个"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Gpu_Record gpu = healthy();
        Gpu_References refs = references();
        c.change(gpu, refs);
        std::string vbios;
        const Gpu_Check check = check_gpu_record(kIp, gpu, refs, vbios);
        auto expected = c.expected;
        // GPU0 (first in listing) always sets the reference, logged at DEBUG in its place after ACS.
        const std::pair<int, std::string> vbios_line{DEBUG, "[10.0.0.1] GPU VBIOS版本为：1.16.6"};
        const bool acs_said = !expected.empty() && expected.front().second.find("GPU ACS") != std::string::npos;
        expected.insert(expected.begin() + (acs_said ? 1 : 0), vbios_line);
        EXPECT_EQ(findings(check), expected);
        EXPECT_EQ(check.error, "");
        EXPECT_EQ(vbios, "1.16.6");
    }
}

TEST(PrecheckGpuParse, VbiosHeldAgainstTheFirstGpu) {
    std::string vbios;
    const auto refs = references();
    // The first record checked sets the reference whatever its name is; GPU5 does so here.
    check_gpu_record(kIp, healthy("GPU5"), refs, vbios);
    EXPECT_EQ(vbios, "1.16.6");
    // Once the reference is set, an equal version adds nothing, not even the DEBUG line.
    EXPECT_TRUE(findings(check_gpu_record(kIp, healthy("GPU1"), refs, vbios)).empty());
    Gpu_Record other = healthy("GPU2");
    other.vbios = "1.15.2";
    EXPECT_EQ(findings(check_gpu_record(kIp, other, refs, vbios)),
              (std::vector<std::pair<int, std::string>>{
                  {ERROR, "[10.0.0.1] [GPU2] GPU VBIOS版本不一致，请检查topo下的GPU信息文件"}}));
    // A differing GPU is reported but doesn't replace the reference, so later GPUs are still held
    // against the first one.
    EXPECT_EQ(vbios, "1.16.6");
}

TEST(PrecheckGpuParse, PortOutsideTheWidthListStopsAfterEarlierFindings) {
    Gpu_Record gpu = healthy();
    // port4 lies outside the list of three widths and stops the check. The x8 of port1 before it
    // is reported; the x8 of port2 after it is not, which shows that the order of the list
    // matters.
    gpu.vanlk_width = {{"port1", "x8"}, {"port4", "x16"}, {"port2", "x8"}};
    // Set beforehand so that no DEBUG line about the reference appears among the findings.
    std::string vbios = "1.16.6";
    const Gpu_Check check = check_gpu_record(kIp, gpu, references(), vbios);
    EXPECT_EQ(findings(check), (std::vector<std::pair<int, std::string>>{
                                   {ERROR, "[10.0.0.1] [GPU0] [port1] VANLK宽度异常，期望x16，实际x8"}}));
    EXPECT_NE(check.error, "");

    // A name without a port number can't be looked up in the width list, so it ends in an error
    // too and is not passed over.
    gpu.vanlk_width = {{"title", "info"}};  // a header line read as a port
    EXPECT_NE(check_gpu_record(kIp, gpu, references(), vbios).error, "");
}

TEST(PrecheckGpuParse, LinkStatusOfRealCaptures) {
    // PCIE_LnkSta as the inventory reads it from `lspci -vvv`, held against a gen 4 x16 reference.
    const std::string tail = R"(grep -i "LnkSta:" | awk -F':' '{print $NF}' | sed -e 's/^[ \t]*//g')";
    struct Case {
        int sample;
        std::string lnksta;
        std::vector<std::pair<int, std::string>> expected;
    };
    const Case cases[] = {
        {1, "Speed 8GT/s, Width x16, TrErr- Train- SlotClk+ DLActive- BWMgmt- ABWMgmt-",
         {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE速度异常，期望16GT/s，实际8GT/s"}}},
        // The older form, its flags on a line of their own, and the newer one without "(ok)".
        {5, "Speed 2.5GT/s (downgraded), Width x16 (ok)", {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE速度异常，期望16GT/s，实际2.5GT/s"}}},
        {6, "Speed 2.5GT/s (downgraded), Width x16", {{ERROR, "[10.0.0.1] [GPU0] GPU PCIE速度异常，期望16GT/s，实际2.5GT/s"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        Gpu_Record gpu = healthy();
        gpu.pcie_lnksta = reply_last_line(
            node_reply("sudo lspci -s 0000:5e:00.0 -vvv | " + tail, tail, realworld_capture("lspci", c.sample)));
        // Checked before the findings, so a failure shows whether the reading of the capture or
        // the judgement of it went wrong.
        EXPECT_EQ(gpu.pcie_lnksta, c.lnksta);
        Gpu_References refs = references();
        // The captured links run at 8 or 2.5GT/s, below this reference, but all at width x16. That
        // is why each case expects one speed error and no width error.
        refs.pcie_speed = "16GT/s";
        // Equal to the healthy record's version, which keeps VBIOS messages out of the findings.
        std::string vbios = "1.16.6";
        EXPECT_EQ(findings(check_gpu_record(kIp, gpu, refs, vbios)), c.expected);
    }
}
