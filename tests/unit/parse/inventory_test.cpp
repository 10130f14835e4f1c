// Readings of captured node replies for the inventory, and the texts of its files.
#include <gtest/gtest.h>

#include "parse/inventory.h"

#include "../support/realworld.h"

using Entry = std::pair<std::string, std::string>;

TEST(InventoryParse, GpuLinkLines) {
    // Counting from 0, field 1 is the port, and the speed is fields 3 and 4 joined by a blank,
    // because the unit is a word of its own. A width needs field 3 alone.
    EXPECT_EQ(vanlk_speed_entry("GPU0 port1 speed: 32 GT/s"), Entry("port1", "32 GT/s"));
    EXPECT_EQ(vanlk_width_entry("GPU0 port7 width: x16"), Entry("port7", "x16"));
    // Fields are cut at every single blank, as the file's own layout gives them.
    EXPECT_EQ(vanlk_speed_entry("GPU12 port10 speed: 25 GT/s extra"), Entry("port10", "25 GT/s"));
    // A speed without its unit throws instead of giving a bare "32". The same goes for a width
    // line that ends at its colon and for an empty line.
    EXPECT_THROW(vanlk_speed_entry("GPU0 port1 speed: 32"), Inventory_Error);
    EXPECT_THROW(vanlk_width_entry("GPU0 port1 width:"), Inventory_Error);
    EXPECT_THROW(vanlk_width_entry(""), Inventory_Error);
}

TEST(InventoryParse, AcsStateOfRealCaptures) {
    // The filter keeps the capability headings as well as the ACSCtl line. The headings are what
    // separates a device without ACS from a reply that says nothing about it.
    const std::string tail = R"(grep -i -e "ACSCtl" -e "Capabilities:")";
    const auto reply = [&](const std::string &capture) {
        return node_reply("sudo lspci -s 0000:13:00.0 -vvv | " + tail, tail, capture);
    };
    struct Case {
        const char *name;
        std::string capture;
        std::optional<std::string> acs;
    };
    // There are three outcomes. SrcValid+ on the control line gives "1". SrcValid-, or a readable
    // capability list without ACS, gives "0". The result is empty when the reply cannot decide:
    // the list is hidden, ACS is named without its control word, or lspci printed nothing but an
    // error. Folding the empty result into "0" would report ACS as off where nobody could read it.
    const Case cases[] = {
        {"lspci/1: -vvv, ACSCtl SrcValid-", realworld_capture("lspci", 1), "0"},
        {"lspci/7: -vvv of a bridge, SrcValid+", realworld_capture("lspci", 7), "1"},
        {"lspci/9: -vv of the root port of lspci/8, SrcValid+", realworld_capture("lspci", 9), "1"},
        // -v lists the ACS capability without its control word: the state is unknown, not off.
        {"lspci/8: -v of that root port", realworld_capture("lspci", 8), std::nullopt},
        {"lspci/2: -v of a ConnectX-6 Lx", realworld_capture("lspci", 2), std::nullopt},
        {"capabilities hidden from a user who is not root",
         "01:00.0 3D controller: Vantor Device 0b20\n\tCapabilities: <access denied>\n", std::nullopt},
        {"no ACS capability at all",
         "\tCapabilities: [40] Power Management version 3\n\tCapabilities: [60] Express (v2) Endpoint, MSI 00\n", "0"},
        {"lspci printed nothing", "", std::nullopt},
        {"lspci/4: only its error line", realworld_capture("lspci", 4), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acs_enabled(reply(c.capture)), c.acs);
    }
}

TEST(InventoryParse, MaxReadReqOfRealCaptures) {
    const std::string tail = "grep MaxReadReq";
    const std::string command = "sudo lspci -s 0000:5e:00.0 -vvv | " + tail;
    // lspci's complaint about the VPD capability reaches the terminal before the filtered line.
    const std::string capture = realworld_capture("lspci", 4);  // its poster's prompt line, then the error
    // The cut drops the prompt line. If the capture lost its "pcilib:" text, find would return
    // npos and substr would throw std::out_of_range.
    const std::string vpd_error = capture.substr(capture.find("pcilib:"));
    // This pins the exact text, with its line feed, because it is used below as the line that
    // comes before the real answer.
    EXPECT_EQ(vpd_error, "pcilib: sysfs_read_vpd: read failed: Input/output error\n");
    struct Case {
        const char *name;
        std::string reply;
        std::optional<std::string> mrrs;
    };
    const Case cases[] = {
        {"lspci/1", node_reply(command, tail, realworld_capture("lspci", 1)), "4096"},
        {"lspci/1 after the pcilib line", node_reply(command, tail, realworld_capture("lspci", 1), vpd_error), "4096"},
        {"lspci/6", node_reply(command, tail, realworld_capture("lspci", 6)), "512"},
        {"lspci/3: only error lines", node_reply(command, "", realworld_capture("lspci", 3)), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = max_read_req_line(c.reply);
        // MaxReadReq shares its line with MaxPayload and comes second, so the last run of digits
        // is the wanted one: "256", "4096" gives 4096. Calling back() needs at least one run, so a
        // line that was found must hold a number.
        EXPECT_EQ(line ? std::optional(digit_runs(*line).back()) : std::nullopt, c.mrrs);
    }
}

TEST(InventoryParse, NicReadings) {

    EXPECT_EQ(text_after_last_colon("version: 24.07-0.6.1.0"), "24.07-0.6.1.0");
    // Without a colon the whole text is returned, still trimmed of its outer blanks.
    EXPECT_EQ(text_after_last_colon("no colon "), "no colon");

    EXPECT_EQ(digit_runs("\t\t\tMaxPayload 256 bytes, MaxReadReq 4096 bytes"),
              (std::vector<std::string>{"256", "4096"}));
    EXPECT_TRUE(digit_runs("MaxReadReq bytes").empty());

    // The leading word and the uneven blanks go, and the flags are joined by commas in their
    // order, one for each of the eight priorities.
    EXPECT_EQ(pfc_flags("\tenabled     0   0   0   1   0   0   0   0   "), "0,0,0,1,0,0,0,0");
    EXPECT_EQ(pfc_flags("enabled     1   1   1   1   1   1   1   1"), "1,1,1,1,1,1,1,1");

    // Only a reply of exactly "1" counts as connected. Looking for a 1 anywhere would go wrong on
    // the error text below, where the name ens1f1 contains one.
    EXPECT_EQ(link_state("1"), "connected");
    EXPECT_EQ(link_state("0"), "disconnected");
    // The error of an interface that is down is no carrier, whatever digits its name holds.
    EXPECT_EQ(link_state("cat: /sys/class/net/ens1f1/carrier: Invalid argument"), "disconnected");
}

TEST(InventoryParse, TrafficClassAndEcnQueue) {
    struct Case {
        const char *reply;
        const char *tc;
    };
    // The echoed command holds digits of its own, in mlx5_0 and tc/1, so the class has to come
    // from the line after it. The error text repeats that path and still has to give an empty
    // class.
    const char *cmd = "cat /sys/class/infiniband/mlx5_0/tc/1/traffic_class| awk -F'=' '{print $NF}'";
    const Case cases[] = {
        {"106", "106"},
        {"", ""},  // empty file: only the echo
        {"cat: /sys/class/infiniband/mlx5_0/tc/1/traffic_class: No such file or directory", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(traffic_class(std::string(cmd) + "\r\n" + c.reply + "\r\n"), c.tc) << c.reply;
    }
    // The queue is the class divided by 32 with the remainder dropped, which is its top three
    // bits: 106 / 32 gives 3, 96 is the lowest class of queue 3, and 31 is the highest of queue 0.
    EXPECT_EQ(ecn_queue("106"), 3);
    EXPECT_EQ(ecn_queue("31"), 0);
    EXPECT_EQ(ecn_queue("96"), 3);
    // Text that is no number throws, since a default of 0 would name a real queue.
    EXPECT_THROW(ecn_queue("tclass"), Inventory_Error);
}

TEST(InventoryParse, AdministrativeStateFromFlags) {
    // The lowest bit of the interface flags is the administrative up bit. 0x1003 has it and 0x1002
    // does not; 0x100B ends in binary 1011, so it is up, and capital hex digits are accepted.
    EXPECT_EQ(admin_up_from_flags("0x1003"), true);
    EXPECT_EQ(admin_up_from_flags("0x1002"), false);
    EXPECT_EQ(admin_up_from_flags("0x100B"), true);
    // An unreadable flags file gives no answer instead of "down".
    EXPECT_EQ(admin_up_from_flags("cat: flags: No such file or directory"), std::nullopt);
}

TEST(InventoryParse, TopologyProbe) {
    const auto codes = parse_topo_check("$QORA_PATH/tools/vcoll/inspector/topo_check\r\nPcieTopo:1, ClusterType:4");
    // The codes are dereferenced next, so a failed parse has to end the test here.
    ASSERT_TRUE(codes);
    EXPECT_EQ(topo_type_text(codes->first, codes->second), "['1', '4']");
    // The text form is read back by its second entry, the cluster type. The unknown text maps to
    // "-1", so callers get a code in either case.
    EXPECT_EQ(topo_cluster_code("['1', '4']"), "4");
    EXPECT_EQ(topo_cluster_code(kUnknownTopoType), "-1");
    // Both codes have to be numbers; a good first one does not rescue the "x".
    EXPECT_FALSE(parse_topo_check("topo_check\r\nPcieTopo:12, ClusterType:x"));
    EXPECT_FALSE(parse_topo_check("bash: topo_check: command not found"));
}

TEST(InventoryParse, ModelsAndArm) {
    struct Case {
        Gpu_Model model;
        const char *vendor, *device;
        bool match;
    };
    // Vendor and device must both match. A model can own several device ids, as OAM does here, and
    // the comparison is by exact text: "0x0B20" fails where "0x0b20" passes.
    const Case cases[] = {
        {Gpu_Model::OAM, "0x7c5e", "0x0b10", true},  {Gpu_Model::OAM, "0x7c5e", "0x0b18", true},
        {Gpu_Model::OAM, "0x7c5e", "0x0b08", false}, {Gpu_Model::KV71, "0x7c5e", "0x0b12", true},
        {Gpu_Model::KV72, "0x7c5e", "0x0b20", true}, {Gpu_Model::KV73, "0x7c5e", "0x0b28", true},
        {Gpu_Model::KV73, "0x7c5f", "0x0b28", false}, {Gpu_Model::KV72, "0x7c5e", "0x0B20", false},
    };
    for (const auto &c : cases) EXPECT_EQ(gpu_model_matches(c.model, c.vendor, c.device), c.match) << c.device;
    // "aarch64" does not contain "arm", so it needs a match of its own. Case does not matter, as
    // "ARM64" shows.
    EXPECT_TRUE(is_arm_machine("aarch64"));
    EXPECT_TRUE(is_arm_machine("armv7l"));
    EXPECT_TRUE(is_arm_machine("ARM64"));
    EXPECT_FALSE(is_arm_machine("x86_64"));
}

TEST(InventoryParse, FileTexts) {
    Gpu_Info gpu;
    gpu.index = 3;
    gpu.vbios = "1.16.6";
    gpu.vendor = "0x7c5e";
    gpu.device = "0x0b08";
    gpu.vanlk_width = {{"port1", "x16"}};
    // The speed map was left empty, and its section heading is written all the same.
    EXPECT_EQ(gpu_info_text(gpu),
              "[GPU]\nIndex=3\nVBIOS=1.16.6\nVENDER=0x7c5e\nDEVICE=0x0b08\n\n[VANLK_SPEED]\n\n[VANLK_WIDTH]\nport1=x16\n");

    Nic_Info nic;
    nic.index = 1;
    nic.bdf = "0000:45:00.0";
    nic.drv_ver = "1.10-232.0.155.5";
    nic.ib_dev = "bnxt_re1";
    nic.fw_ver = "230.0.155.0";
    nic.net_if = "ens1f1";
    nic.ip_addr = "";
    nic.phy_link = "connected";
    // An interface without an address keeps its key with nothing after the sign. PHY_link is the
    // one key here with blanks around "=", and the exact comparison holds the file to that.
    EXPECT_EQ(nic_info_text(nic),
              "[NIC]\nIndex=1\nBDF=0000:45:00.0\nDRV_ver=1.10-232.0.155.5\nIB_dev=bnxt_re1\nFW_ver=230.0.155.0\n"
              "NET_if=ens1f1\nIP_addr=\nPHY_link = connected\n");
}
