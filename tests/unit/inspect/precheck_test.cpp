// The pre-check of one host on a scripted node: the items in their order, the failure flag and
// the ways the operation ends, the local-mode question, and the CPU mode question.
#include "../support/precheck_fixture.h"

namespace {

// Logged when the raised flag is what fails the host. Tests look for it both ways, since a single
// finding can be logged at ERROR level without this verdict following.
const std::string kFailed = "[10.0.0.1] pre check 基础环境检查失败！错误为：[10.0.0.1] 有项目检查失败，请检查【ERROR】项！详情可查询日志。";

class Precheck : public Precheck_Fixture {
  protected:
    // IOMMU left on: an item that marks the host failed.
    void iommu_on() {
        // One entry under the folder is enough for the finding. The x86_64 reply below makes the
        // message say IOMMU, the wording the tests look for.
        world->reply("ls -l /sys/class/iommu/", "total 8\r\nlrwxrwxrwx 1 root root 0 dmar0 -> x\r\n");
        world->reply("uname -m", "x86_64\r\n");
    }
};

// Only the lines of `wanted`, in the order they were sent.
std::vector<std::string> only(const std::vector<std::string> &lines, const std::vector<std::string> &wanted) {
    // Order and repeats are kept, so comparing the result with the wanted list also catches a
    // command sent twice or too early.
    std::vector<std::string> out;
    for (const auto &line : lines)
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
    return out;
}

}  // namespace

TEST_F(Precheck, HealthyHostPassesInOrderAndRecordsItsNameAndVersion) {
    // The facts are in a global table, and the whole entry of this host is compared below, so
    // leftovers of another test would break the comparison.
    all_inventory_facts.clear();
    auto ex = executor();
    EXPECT_TRUE(ex._try_pre_check(kIp));
    EXPECT_TRUE(quiet()) << log.text();
    // These are landmarks and not the full traffic; commands in between are ignored. The sudo
    // question comes before the lspci and dmidecode commands that depend on its outcome.
    const std::vector<std::string> order = {
        "which ssh; echo $?", "sudo ls /root >/dev/null 2>&1", R"(groups | grep "video" ; echo $?)",
        "ls -l /sys/class/iommu/", R"(sudo lspci -vvv|grep "ACSCtl"|grep "SrcValid+" |wc -l)", "sudo dmidecode",
        "uname -n", "ulimit -l",
        R"(cat $QORA_PATH/Version.txt | grep Version | awk -F ':' '{print $NF}')"};
    EXPECT_EQ(only(sent(), order), order);
    EXPECT_EQ(all_hostname.get(kIp), "node1");
    // The blank in front is expected: awk splits at the colon and prints the last field with the
    // space that follows the colon. The log line below has two spaces for the same reason.
    EXPECT_EQ(all_qora_version.get(kIp), " 2.5.1");
    // The facts whose odd hosts are named after the pre-check: no GPU file, no network type.
    EXPECT_EQ(all_inventory_facts.get(kIp),
              (std::map<std::string, std::string>{{"GPU数量", "0"}, {"锁页内存", "unlimited"}}));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] pre_check ssh登录成功！"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] hostname is node1"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] QORA version:  2.5.1"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 所有GPU检查完成"));
    EXPECT_FALSE(log.has("DEBUG", "[10.0.0.1] 开始网卡检查"));  // no network type known
}

// The flag is judged along with the NIC part. When that part cannot run, the operation ends with
// success although the finding itself stays in the log.
TEST_F(Precheck, FlaggedHostPassesWhenTheNicItemsCannotRun) {
    iommu_on();
    for (const char *why : {"without sudo", "without a network type"}) {
        SCOPED_TRACE(why);
        global_var.run_without_sudo = std::string(why) == "without sudo";
        // Each pass has a single cause: without sudo the network type is known, and with sudo it
        // is empty.
        global_var.set_cluster_type(global_var.run_without_sudo ? "roce" : "");
        auto ex = executor();
        EXPECT_TRUE(ex._try_pre_check(kIp));
        EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] 服务器配置异常： IOMMU 未关闭"));
        EXPECT_FALSE(log.has("ERROR", kFailed));
    }
}

TEST_F(Precheck, ContainerSkipsTheGroupItemAndChecksItsMappings) {
    global_var.in_docker = true;
    // This mapping is present and the other folder is empty, so the warning expected below
    // concerns the folder alone.
    world->reply("ls -l /etc/vantor.conf", "-rw-r--r-- 1 root root 12 vantor.conf\r\n");
    world->reply("ls -l /opt/pci_switch_link/virtual_switch_links/", "total 0\r\n");
    auto ex = executor();
    ex._try_pre_check(kIp);
    EXPECT_FALSE(sent_line(R"(groups | grep "video" ; echo $?)"));
    EXPECT_TRUE(sent_line("ls -l /etc/vantor.conf"));
    EXPECT_TRUE(
        log.has("WARNING", "[10.0.0.1] docker内请查阅《参考集群部署指南》，检查是否需要映射/opt/pci_switch_link！"));
}

TEST_F(Precheck, LostConnectionEndsThePrecheck) {
    // The connection goes away at the ulimit step, which comes just before the version command in
    // the healthy order. That command is therefore the one that must not appear.
    world->reply("ulimit -l", ScriptedReply{"Connection to 10.0.0.1 closed.\r\n", false, true});
    auto ex = executor();
    EXPECT_FALSE(ex._try_pre_check(kIp));
    // Only the start of the message is matched: the reason after it comes from the connection
    // failure and differs from the text in kFailed.
    EXPECT_NE(log.text().find(" - ERROR    - [10.0.0.1] pre check 基础环境检查失败！错误为："), std::string::npos);
    EXPECT_FALSE(sent_line(R"(cat $QORA_PATH/Version.txt | grep Version | awk -F ':' '{print $NF}')"));
}

TEST_F(Precheck, LocalModeQuestion) {
    struct Case {
        const char *name;
        std::string typed;
        // Tells two kinds of silence apart. With the input open and nothing typed, the time runs
        // out and the default "n" is logged; with the input closed, an empty answer is read at
        // once and logged as empty. Both count as no.
        bool close_input;
        bool flagged;
        bool result;
        const char *answer;  // logged "用户输入: ..."; nullptr: no answer logged
        bool skipped;        // "跳过网卡检查"
        bool nic_checks;
    };
    // The answer is trimmed, so " y " becomes "y", and it may be upper case, though it is logged
    // as typed. After a no, the result is the flag reversed. An invalid answer ends the pre-check
    // with success before the flag is judged, so even the flagged host passes.
    const Case cases[] = {
        {"no, clean host", "n\n", false, false, true, "n", true, false},
        {"No, flagged host", "N\n", false, true, false, "N", true, false},
        {"empty answer", "\n", false, false, true, "", true, false},
        {"time runs out on a flagged host", "", false, true, false, "n", true, false},
        {"no terminal: empty answer at once", "", true, true, false, "", true, false},
        {"invalid answer passes even flagged", "maybe\n", false, true, true, nullptr, false, false},
        {"yes", " y \n", false, false, true, "y", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Several checks below expect a line to be absent, which holds only if the log of the
        // previous case is gone.
        restart();
        global_var.local_test = true;
        // With a known network type, the typed answer alone decides whether the NIC checks start.
        global_var.set_cluster_type("roce");
        if (c.flagged) iommu_on();
        type(c.typed, c.close_input);
        auto ex = executor();
        EXPECT_EQ(ex._try_pre_check(kIp), c.result);
        const std::string out = printed();
        EXPECT_NE(out.find("\r[INPUT] [10.0.0.1]单机模式是否需要网卡相关检查【18项】(60s后默认no)? (n/y): "),
                  std::string::npos);
        // The hint about invalid input and a logged answer exclude each other, so nullptr in the
        // table stands for both facts.
        EXPECT_EQ(out.find("输入无效，请输入 'y' 或者 'n'.\n") != std::string::npos, c.answer == nullptr);
        if (c.answer) {
            EXPECT_TRUE(log.has("DEBUG", std::string("用户输入: ") + c.answer));
        }
        EXPECT_EQ(log.has("INFO", "[10.0.0.1] 跳过网卡检查"), c.skipped);
        EXPECT_EQ(log.has("DEBUG", "[10.0.0.1] 开始网卡检查"), c.nic_checks);
        // The closing error needs the flag and a no together: "maybe" on a flagged host gives
        // neither this line nor a skip message.
        EXPECT_EQ(log.has("ERROR", kFailed), c.flagged && c.skipped);
    }
}

TEST_F(Precheck, RemoteModeAsksNothingAndAFlagFailsTheHostAfterTheNicSteps) {
    global_var.local_test = false;
    global_var.set_cluster_type("roce");
    iommu_on();
    auto ex = executor();
    // The flag does not stop the run early. The NIC checks still start, and only then is the host
    // failed, so one run reports findings of both parts.
    EXPECT_FALSE(ex._try_pre_check(kIp));
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 开始网卡检查"));
    EXPECT_TRUE(log.has("ERROR", kFailed));
}

TEST_F(Precheck, CpuModeOfIeitAndOamServers) {
    const std::string governors = "cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor";
    // The write goes through tee because a redirection would be opened by the calling shell,
    // without the rights of sudo.
    const std::string switch_all = "echo performance | sudo tee /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor";
    struct Case {
        const char *name;
        const char *maker;
        const char *governor_lines;
        std::string typed;
        bool asked, switched;
        // Each governor is recorded once, so performance, powersave, powersave becomes
        // "performance, powersave". The fact holds what was read before any switch, which is why
        // the "yes" case still names powersave. No value means that the key must be absent.
        std::optional<std::string> fact;  // the governors recorded for the odd-one-out
    };
    const Case cases[] = {
        {"IEIT, all performance", "IEIT Systems", "performance\r\nperformance\r\n", "", false, false, "performance"},
        {"IEIT, yes", "IEIT Systems", "performance\r\npowersave\r\npowersave\r\n", "y\n", true, true,
         "performance, powersave"},
        {"IEIT, no", "IEIT Systems", "powersave\r\n", "n\n", true, false, "powersave"},
        {"IEIT, invalid", "IEIT Systems", "powersave\r\n", "sure\n", true, false, "powersave"},
        {"other maker is not looked at", "Halvard Systems", "powersave\r\n", "", false, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        world->reply("sudo dmidecode",
                     std::string("System Information\r\n\tManufacturer: ") + c.maker + "\r\n\tProduct Name: X\r\n");
        world->reply(governors, c.governor_lines);
        type(c.typed);
        // The table is global and every case uses the same host. Without this the last case would
        // find the governors recorded by the one before it.
        all_inventory_facts.clear();
        auto ex = executor();
        ex.cpu_mode_check(kIp);
        // A host without any recorded facts has no entry at all, so an empty map stands in for it.
        const auto facts = all_inventory_facts.get(kIp).value_or(std::map<std::string, std::string>{});
        EXPECT_EQ(facts.contains("CPU模式") ? std::optional(facts.at("CPU模式")) : std::nullopt, c.fact);
        // The maker has to begin with IEIT. For another one the governors are not even read,
        // although the script would answer with powersave.
        EXPECT_EQ(sent_line(governors), std::string(c.maker).find("IEIT") == 0);
        EXPECT_EQ(sent_line(switch_all), c.switched);
        EXPECT_EQ(log.has("INFO", "[10.0.0.1] CPU模式已经临时设置为性能模式"), c.switched);
        EXPECT_EQ(printed().find("[INPUT] [10.0.0.1]是否将所有CPU设置为性能模式(100s后默认no)? (n/y): ") !=
                      std::string::npos,
                  c.asked);
        // The warning and the question go together: one CPU outside performance mode causes both,
        // whatever is answered.
        EXPECT_EQ(log.text().find(" - WARNING ") != std::string::npos, c.asked);
    }
}

TEST_F(Precheck, CpuModeNamesTheFirstPowersaveCpuAndCatchesItsFailures) {
    world->reply("sudo dmidecode", "System Information\r\n\tManufacturer: IEIT\r\n");
    world->reply("cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor", "performance\r\npowersave\r\n");
    type("n\n");
    auto ex = executor();
    ex.cpu_mode_check(kIp);
    // CPUs are counted from 0 in the order of the lines, so powersave on the second line is CPU 1.
    EXPECT_TRUE(log.has("WARNING", "[10.0.0.1] CPU 1 模式不是性能模式"));
    EXPECT_TRUE(log.has("DEBUG", "用户输入: n"));

    // Without a Manufacturer line the check cannot go on. The failure is logged inside the method
    // and not thrown, so this call must return normally; it needs no typed answer, as it ends
    // before the question.
    world->reply("sudo dmidecode", "System Information\r\n\r\n");
    ex.cpu_mode_check(kIp);
    EXPECT_NE(log.text().find(" - ERROR    - [10.0.0.1] CPU模式检查失败，失败原因："), std::string::npos);
}
