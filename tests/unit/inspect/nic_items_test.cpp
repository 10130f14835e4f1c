// The pre-check's NIC items over inventory directories written as the inventory step writes them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "../support/config_fixture.h"
#include "inspect/precheck_nic.h"
#include "parse/nic.h"
#include "executor/host_tables.h"

namespace {

// Feeds check_nic_items made-up NIC inventory directories and compares the failure flag, the
// logged messages and the recorded host versions with what is expected. A Nic value is a healthy
// Mellanox card by default; with() and broadcom() derive deviating ones, and Nic::text() renders
// each as an inventory file. The NicItems fixture writes those files below its temporary
// directory, runs the check and reads its WARNING and ERROR lines back from the log. The version
// tables all_if_driver_version and all_if_firmware_version are shared by the tests, so SetUp
// clears them. Within a test the log accumulates, so detailed_info must be emptied before a
// further run whose findings are compared exactly.
const char *const kIp = "10.0.0.7";

// One NIC inventory file; a missing optional key is left out of the file.
struct Nic {
    std::string ib_dev = "mlx5_0";
    std::optional<std::string> vendor = "0x15b3";
    std::string drv = "24.07-0.6.1.0";
    std::string fw = "28.39.1002";
    std::optional<std::string> mrrs = "256";
    std::optional<std::string> payload = "256";
    // Eight flags with just the one at index 3 set. This, like the ECN and CNP defaults below,
    // equals the reference in kRoce, so an unchanged Nic gives no finding.
    std::optional<std::string> pfc = "0,0,0,1,0,0,0,0";
    std::optional<std::string> ecn_np = "1";
    std::optional<std::string> ecn_rp = "1";
    std::optional<std::string> cnp = "48";
    std::string link = "connected";

    // Renders the inventory file for the card at the given index. An unset optional drops its
    // whole line, which is not the same input as an empty value; PFC takes the TC line with it.
    // BDF, interface and IP address are the same for all cards, so only Index and the fields above
    // tell two files apart.
    std::string text(int index) const {
        std::string t = "[NIC]\nIndex=" + std::to_string(index) + "\nBDF=0000:15:00.0\n";
        if (vendor) t += "vendor=" + *vendor + "\n";
        t += "DRV_ver=" + drv + "\nIB_dev=" + ib_dev + "\nFW_ver=" + fw + "\nNET_if=ens1f0\n";
        if (mrrs) t += "MRRS=" + *mrrs + "\n";
        if (payload) t += "MaxPayload=" + *payload + "\n";
        t += "IP_addr=198.19.1.1\n";
        if (pfc) t += "PFC=" + *pfc + "\nTC=106\n";
        if (ecn_np) t += "ECN_np=" + *ecn_np + "\n";
        if (ecn_rp) t += "ECN_rp=" + *ecn_rp + "\n";
        if (cnp) t += "CNP_dscp=" + *cnp + "\n";
        return t + "PHY_link = " + link + "\n";
    }
};

// Clears the PFC, ECN and CNP keys as well as changing vendor and versions, because a Broadcom
// inventory file carries none of them. MRRS and MaxPayload keep their healthy defaults.
Nic broadcom(const std::string &device) {
    Nic n;
    n.ib_dev = device;
    n.vendor = "0x14e4";
    n.drv = "1.10-232.0.155.5";
    n.fw = "230.0.155.0";
    n.pfc = n.ecn_np = n.ecn_rp = n.cnp = std::nullopt;
    return n;
}

// The first four keys are compared with the inventory file's own values, the bnxt ones with the
// PFC_DSCP file that BroadcomHost adds. Changing a value here means changing the Nic defaults too,
// or healthy cards start to produce findings.
const char *const kRoce =
    "[roce]\npfc = 0,0,0,1,0,0,0,0\necn_np = 1\necn_rp = 1\ncnp_dscp = 48\n"
    "bnxt_roce_prio = 3\nbnxt_roce_dscp = 26\nbnxt_cnp_prio = 7\nbnxt_cnp_dscp = 48\n";

class NicItems : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        write("advanced_config.ini", kRoce);
        all_if_driver_version.clear();
        all_if_firmware_version.clear();
    }

    // A fresh inventory directory holding NIC{n} files.
    void write_inventory(const std::vector<Nic> &nics) {
        // Removing the directory first keeps files of an earlier, larger inventory, or an added
        // PFC_DSCP file, from leaking into the next run.
        std::filesystem::remove_all(topo());
        std::filesystem::create_directories(topo());
        for (std::size_t i = 0; i < nics.size(); ++i)
            write(std::string(kIp) + "/topo/NIC" + std::to_string(i), nics[i].text(static_cast<int>(i)));
    }
    // Runs the items on the inventory directory; gives the failure flag.
    bool check(const std::string &listed = "mlx5_0,mlx5_1", bool arm = false, const std::string &type = "roce") {
        bool failed = false;
        // The last member, the callback that asks for the kernel release, is left empty here.
        // Tests that need an answer from it call check_nic_items directly.
        check_nic_items({kIp, topo(), dir + "/config.ini", listed, type, arm, {}}, logger, failed);
        return failed;
    }
    // Rewrites the inventory before checking, so a test that adds or removes files by hand must
    // call check() instead.
    bool run(const std::vector<Nic> &nics, const std::string &listed = "mlx5_0,mlx5_1", bool arm = false,
             const std::string &type = "roce") {
        write_inventory(nics);
        return check(listed, arm, type);
    }
    std::string topo() const { return dir + "/" + kIp + "/topo"; }

    // The WARNING and ERROR messages logged, in order.
    std::vector<std::string> findings() const {
        std::vector<std::string> out;
        std::istringstream in(log_text());
        for (std::string line; std::getline(in, line);) {
            for (const char *level : {" - WARNING  - ", " - ERROR    - "}) {
                const auto pos = line.find(level);
                if (pos != std::string::npos) out.push_back(line.substr(pos + 3));
            }
        }
        return out;
    }
};

// Applies the change to a healthy card, so a test case spells out just what deviates from the
// defaults.
Nic with(std::function<void(Nic &)> change) {
    Nic n;
    change(n);
    return n;
}

}  // namespace

TEST_F(NicItems, HealthyHostPassesAndRecordsItsVersions) {
    Nic second;
    second.ib_dev = "mlx5_1";
    Nic management;
    management.ib_dev = "mlx5_2";
    // Without these keys the card would fail the PFC comparison if it were checked. It passes
    // because mlx5_2 is not in the default device list.
    management.pfc = management.ecn_np = management.ecn_rp = management.cnp = std::nullopt;
    EXPECT_FALSE(run({Nic{}, second, management}));
    EXPECT_EQ(findings(), std::vector<std::string>{});
    EXPECT_EQ(all_if_driver_version.get(kIp), "24.07-0.6.1.0");
    EXPECT_EQ(all_if_firmware_version.get(kIp), "28.39.1002");
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.7] 网卡驱动版本为：24.07-0.6.1.0"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.7] 网卡固件版本为：28.39.1002"));
    EXPECT_TRUE(logged("DEBUG", "10.0.0.7 网卡mlx5_2根据规则[mlx5_0,mlx5_1]被过滤掉不检查"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.7] [mlx5_1] mrrs is:256"));
}

TEST_F(NicItems, EachFindingWithItsLevelAndVerdict) {
    // The cases fill these members by position, so a new member belongs at the end with a default.
    // In a case ending in "true, true" the first is the verdict and the second selects Arm.
    struct Case {
        const char *name;
        Nic nic;
        std::vector<std::string> findings;  // "LEVEL    - message"
        bool failed;
        bool arm = false;
        std::string type = "roce";
        const char *config = nullptr;  // replaces section roce of advanced_config.ini
    };
    const std::string p = "[10.0.0.7] [mlx5_0] ";
    // Each case holds one card checked against the list "mlx5_0". Level and verdict are separate:
    // a driver at 23.10 is below 24.07 and gives a WARNING, yet the verdict stays false. CNP_dscp
    // is compared as a number, since 0x30 is 3 * 16 = 48 and matches the card's "48".
    const Case cases[] = {
        {"link down",
         with([](Nic &n) { n.link = "disconnected"; }),
         {"ERROR    - " + p + "网卡链接状态异常，请检查topo下的NIC信息文件"},
         true},
        {"MRRS 512",
         with([](Nic &n) { n.mrrs = "512"; }),
         {"ERROR    - " + p + "网卡mrrs异常，[mlx5_0] mrrs is:512, 请设置为256"},
         true},
        {"MaxPayload 128 on Arm",
         with([](Nic &n) { n.payload = "128"; }),
         {"ERROR    - " + p + "网卡MaxPayload异常，请检查topo下的NIC信息文件"},
         true,
         true},
        {"MaxPayload 128 elsewhere", with([](Nic &n) { n.payload = "128"; }), {}, false},
        {"MaxPayload absent on Arm", with([](Nic &n) { n.payload.reset(); }), {}, false, true},
        {"PFC differs",
         with([](Nic &n) { n.pfc = "0,0,0,0,0,0,0,0"; }),
         {"ERROR    - " + p + "网卡PFC配置不一致，配置项为：0,0,0,1,0,0,0,0，实际状态为：0,0,0,0,0,0,0,0"},
         true},
        {"PFC differs on InfiniBand", with([](Nic &n) { n.pfc = "0,0,0,0,0,0,0,0"; }), {}, false, false, "ib"},
        {"ECN_np and ECN_rp differ",
         with([](Nic &n) {
             // Both values differ from the reference 1, so the exact comparison shows that the
             // first mismatch does not end the check and that ECN_np is reported before ECN_rp.
             n.ecn_np = "0";
             n.ecn_rp = "invalid";
         }),
         {"ERROR    - " + p + "网卡ECN_np配置不一致，配置项为：1，实际状态为：0",
          "ERROR    - " + p + "网卡ECN_rp配置不一致，配置项为：1，实际状态为：invalid"},
         true},
        {"CNP_dscp differs",
         with([](Nic &n) { n.cnp = "46"; }),
         {"ERROR    - " + p + "网卡CNP_dscp配置不一致，配置项为：48，实际状态为：46"},
         true},
        {"CNP_dscp 0x30 equals 48",
         Nic{},
         {},
         false,
         false,
         "roce",
         "[roce]\npfc = 0,0,0,1,0,0,0,0\necn_np = 1\necn_rp = 1\ncnp_dscp = 0x30\n"},
        {"CNP_dscp invalid equals a missing reference",
         with([](Nic &n) { n.cnp = "invalid"; }),
         {},
         false,
         false,
         "roce",
         "[roce]\npfc = 0,0,0,1,0,0,0,0\necn_np = 1\necn_rp = 1\n"},
        {"pfc not configured",
         Nic{},
         {"ERROR    - " + p + "网卡PFC配置不一致，配置项为：None，实际状态为：0,0,0,1,0,0,0,0"},
         true,
         false,
         "roce",
         "[roce]\necn_np = 1\necn_rp = 1\ncnp_dscp = 48\n"},
        {"driver below 24.07",
         with([](Nic &n) { n.drv = "23.10-1.1.9"; }),
         {"WARNING  - " + p + "mlx驱动版本低于 24.07，当前不支持GDA 功能"},
         false},
        {"driver 24.10 is above 24.07", with([](Nic &n) { n.drv = "24.10-0.7.0"; }), {}, false},
        // The distribution's own driver reports the kernel release: older than 24.07, and the
        // pre-check goes on to its records.
        {"inbox driver",
         with([](Nic &n) { n.drv = "5.15.0-76-generic"; }),
         {"WARNING  - " + p + "mlx驱动版本低于 24.07，当前不支持GDA 功能（驱动版本5.15.0-76-generic不是十进制版本号，"
                              "按系统自带驱动计，视为低于 24.07）"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written for every case, since an earlier one may have left its own roce section behind.
        write("advanced_config.ini", c.config ? c.config : kRoce);
        write("detailed_info", "");
        EXPECT_EQ(run({c.nic}, "mlx5_0", c.arm, c.type), c.failed);
        EXPECT_EQ(findings(), c.findings);
    }
}

TEST_F(NicItems, AVersionThatIsNoNumberIsTheKernelsDriverOnlyWhenItIsTheKernelRelease) {
    struct Case {
        const char *drv;
        const char *kernel;  // what `uname -r` answers
        std::string finding;
    };
    const std::string p = "WARNING  - [10.0.0.7] [mlx5_0] ";
    const Case cases[] = {
        {"5.15.0-76-generic", "5.15.0-76-generic",
         p + "mlx驱动版本低于 24.07，当前不支持GDA 功能（驱动版本5.15.0-76-generic不是十进制版本号，"
             "按系统自带驱动计，视为低于 24.07）"},
        {"mlnx-5.4-git", "5.15.0-76-generic",
         p + "mlx驱动版本mlnx-5.4-git不是十进制版本号，也不是系统内核版本5.15.0-76-generic，无法判断是否支持GDA 功能"},
        // No answer: taken for the kernel's own driver, as without the release.
        {"mlnx-5.4-git", "",
         p + "mlx驱动版本低于 24.07，当前不支持GDA 功能（驱动版本mlnx-5.4-git不是十进制版本号，"
             "按系统自带驱动计，视为低于 24.07）"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drv + std::string(" / ") + c.kernel);
        write("detailed_info", "");
        write_inventory({with([&](Nic &n) { n.drv = c.drv; })});
        int asked = 0;
        bool failed = false;
        // Called directly because check() passes no callback for the kernel release.
        check_nic_items({kIp, topo(), dir + "/config.ini", "mlx5_0", "roce", false,
                         [&] {
                             ++asked;
                             // The line end imitates remote command output. It has to be stripped
                             // before the comparison, or the first case would not equal its driver
                             // version and the second message would contain it.
                             return std::string(c.kernel) + "\r\n";
                         }},
                        logger, failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(findings(), std::vector<std::string>{c.finding});
        // One question per run, even when the answer is blank.
        EXPECT_EQ(asked, 1);
    }
    // A decimal version never asks the host.
    write("detailed_info", "");
    write_inventory({with([](Nic &n) { n.drv = "23.10-1.1.9"; })});
    bool failed = false;
    // The callback throws, so a question to the host would surface as an exception instead of
    // passing unnoticed. The version 23.10-1.1.9 counts as decimal because its leading part,
    // 23.10, is a number.
    check_nic_items({kIp, topo(), dir + "/config.ini", "mlx5_0", "roce", false,
                     [] () -> std::string { throw std::logic_error("asked"); }},
                    logger, failed);
}

TEST_F(NicItems, VersionsDifferingWithinTheHost) {
    Nic second;
    second.ib_dev = "mlx5_1";
    second.drv = "23.10-1.1.9";
    EXPECT_TRUE(run({Nic{}, second}));
    const auto order = nic_inventory_files(dir + "/" + kIp + "/topo");
    // The mismatch is reported on the card read second, and the reading order comes from
    // nic_inventory_files, so the expected device is derived from it rather than assumed to be
    // NIC1.
    const std::string later = order.back() == "NIC1" ? "mlx5_1" : "mlx5_0";
    EXPECT_TRUE(logged("ERROR", "[10.0.0.7] [" + later + "] 网卡驱动版本不一致，请检查topo下的NIC信息文件"));
    EXPECT_EQ(all_if_driver_version.get(kIp), "单机内版本不一致");
    EXPECT_EQ(all_if_firmware_version.get(kIp), "28.39.1002");

    write("detailed_info", "");
    second.drv = Nic{}.drv;
    second.fw = "28.40.1000";
    // A firmware mismatch is logged as a mere WARNING but still sets the failure flag, unlike the
    // warning about an old driver.
    EXPECT_TRUE(run({Nic{}, second}));
    EXPECT_EQ(findings(), std::vector<std::string>{"WARNING  - [10.0.0.7] [" + later +
                                                   "] 网卡固件版本不一致，请检查topo下的NIC信息文件"});
    // The tables were not cleared between the two runs, so this also shows that a new run replaces
    // the earlier mismatch text.
    EXPECT_EQ(all_if_driver_version.get(kIp), "24.07-0.6.1.0");
    EXPECT_EQ(all_if_firmware_version.get(kIp), "单机内版本不一致");
}

// Both cards carry defects that would count if they were checked: a bad link on one, a missing
// MRRS on the other, which otherwise throws, and driver versions that differ. The verdict stays
// false and no version is recorded; just the two warnings for drivers below 24.07 appear.
TEST_F(NicItems, SkippedNicsTakeNoPartButTheDriverRule) {
    Nic no_device = with([](Nic &n) {
        n.ib_dev = "";
        n.drv = "23.10-1.1.9";
        n.link = "invalid";
    });
    Nic unlisted = with([](Nic &n) {
        n.ib_dev = "mlx5_3";
        n.drv = "5.8-1.0.1";
        n.mrrs.reset();
    });
    EXPECT_FALSE(run({no_device, unlisted}));
    EXPECT_EQ(all_if_driver_version.get(kIp), "");
    EXPECT_EQ(all_if_firmware_version.get(kIp), "");
    EXPECT_TRUE(logged("WARNING", "[10.0.0.7] [] mlx驱动版本低于 24.07，当前不支持GDA 功能"));
    EXPECT_TRUE(logged("WARNING", "[10.0.0.7] [mlx5_3] mlx驱动版本低于 24.07，当前不支持GDA 功能"));
    EXPECT_EQ(findings().size(), 2U);
}

TEST_F(NicItems, BroadcomDriverIsNotHeldAgainstTheMellanoxRelease) {
    // A Broadcom card outside the compute set, on its vendor's own driver numbering, beside
    // Mellanox cards: nothing about a Mellanox driver is said of it, with a vendor key or without.
    Nic out_of_tree = broadcom("bnxt_re0");
    out_of_tree.drv = "1.10.1-216.0.169.4";
    // Copied after the driver version is set, so both cards report 1.10.1, which as a plain number
    // would be below 24.07. With the vendor key gone, the card must be told from a Mellanox one by
    // something else.
    Nic unnamed_vendor = out_of_tree;
    unnamed_vendor.ib_dev = "bnxt_re1";
    unnamed_vendor.vendor.reset();
    EXPECT_FALSE(run({Nic{}, out_of_tree, unnamed_vendor}, "mlx5_0"));
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

TEST_F(NicItems, BroadcomHost) {
    Nic management = with([](Nic &n) {
        n.ib_dev = "mlx5_2";
        // 24.10 gives no finding on a host with Mellanox cards alone; beside a Broadcom card it is
        // an ERROR, even though mlx5_2 is not in the device list.
        n.drv = "24.10-0.7.0";
    });
    write_inventory({broadcom("bnxt_re0"), management});
    // Must follow write_inventory, which empties the directory. Priority 7 with DSCP 48 answers
    // the bnxt_cnp keys and priority 3 with DSCP 26 the bnxt_roce keys. The text mixes in carriage
    // returns and ends without a line break, so the parser has to cope with both.
    write(std::string(kIp) + "/topo/PFC_DSCP_NIC0",
          "sudo /usr/local/bin/niccli -pci 0000:15:00.0 get_qos\r\n\t PFC enabled: 3 \r\n\t APP#0:\r\n"
          "\t  Priority: 7\r\n\t  Sel: 5\r\n\t  DSCP: 48\r\n\r\n\t APP#1:\r\n\t  Priority: 3\r\n\t  Sel: 5\r\n"
          "\t  DSCP: 26");
    const bool failed = check("bnxt_re0");
    EXPECT_TRUE(failed);  // the PFC reference cannot match a Broadcom file, which has no PFC key
    EXPECT_EQ(findings(),
              (std::vector<std::string>{
                  "ERROR    - [10.0.0.7] [bnxt_re0] 网卡PFC配置不一致，配置项为：0,0,0,1,0,0,0,0，实际状态为：None",
                  "ERROR    - [10.0.0.7] [mlx5_2] 有博通网卡，mlx驱动版本高于 24.07"}));
    EXPECT_TRUE(logged("DEBUG", "Pass: 网卡 bnxt_re0 PFC(3)配置检查 success"));
    EXPECT_TRUE(logged("DEBUG", "Pass: 网卡 bnxt_re0 CNP(7) DSCP(48) 配置检查 success"));
    EXPECT_TRUE(logged("DEBUG", "Pass: 网卡 bnxt_re0 RoCE(3) DSCP(26) 配置检查 success"));
}

TEST_F(NicItems, UnreadableNumbersEndThePreCheck) {
    struct Case {
        const char *name;
        Nic nic;
    };
    // A missing MRRS throws, whereas a missing MaxPayload is accepted even on Arm. "25x" must be
    // refused as a whole, not read as 25.
    const Case cases[] = {
        {"MRRS missing", with([](Nic &n) { n.mrrs.reset(); })},
        {"MRRS not a number", with([](Nic &n) { n.mrrs = "25x"; })},
        {"MaxPayload not a number", with([](Nic &n) { n.payload = "big"; })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Arm is switched on because MaxPayload is judged there; the value 128 passes elsewhere.
        EXPECT_THROW(run({c.nic}, "mlx5_0", true), std::runtime_error);
    }
    // Without the inventory the failure says so in the tool's words, not the file system's.
    std::filesystem::remove_all(topo());
    try {
        // Uses check(), as run() would create the directory again.
        check();
        ADD_FAILURE() << "no inventory directory, no error";
    } catch (const std::runtime_error &e) {
        // std::filesystem::filesystem_error also derives from std::runtime_error and would land in
        // this handler, so only the comparison of the text tells the tool's own message from the
        // library's.
        EXPECT_EQ(std::string(e.what()), "未找到topo目录" + topo() + "：生成拓扑失败，无法检查网卡");
    }
}
