// The pre-check's system items on a scripted node: the commands they send, their findings and
// levels, and whether they mark the host failed.
#include "../support/precheck_fixture.h"

#include "executor/host_tables.h"
#include "inspect/precheck_items.h"
#include "parse/peer_logins.h"

namespace {

// Each run_item call makes a new executor and session, while the scripted world and the log belong
// to the fixture. Two calls within one test therefore add to the same log and the same list of
// sent commands, and the later assertions have to allow for that.
class PrecheckItems : public Precheck_Fixture {
  protected:
    // Runs one item on a fresh pre-check session; gives the failure flag.
    template <typename Item>
    bool run_item(Item item, std::vector<std::string> hosts = {kIp}) {
        auto ex = executor(std::move(hosts));
        auto s = session();
        Precheck_Run run{ex, kIp, *s, (log.dir / "config.ini").string()};
        item(run);
        return run.failed;
    }
};

}  // namespace

// A missing tool marks the host failed but does not end the item: ibv_devices is still asked after
// ibstat turned out to be missing.
TEST_F(PrecheckItems, InstalledSoftware) {
    world->reply("which ibstat; echo $?", "1\r\n");
    EXPECT_TRUE(run_item(check_installed_software));
    EXPECT_TRUE(log.has("WARNING", "[10.0.0.1] ibstat未安装，请检查环境！"));
    // This second message belongs to the container case, where the next test expects it along with
    // the first.
    EXPECT_FALSE(log.has("WARNING", "[10.0.0.1] 无法获取IB网卡信息，请在宿主机上重新运行，检查网络配置！"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"which ssh; echo $?", "which scp; echo $?", "which ifconfig; echo $?",
                                                "which ibstat; echo $?", "which ibv_devices; echo $?"}));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] _try_pre_check执行：['which ssh; echo $?']"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 安装软件检查结束"));
}

// A container holds the three tools its checks use, with or without the GPU stack and whatever
// `installation` names.
TEST_F(PrecheckItems, InstalledSoftwareInAContainer) {
    for (const bool no_qora : {true, false}) {
        SCOPED_TRACE(no_qora ? "without the stack" : "with the stack");
        // The second round compares the complete list of sent commands, so it has to begin with an
        // empty one. The global switches are set after the restart.
        restart();
        global_var.no_qora = no_qora;
        global_var.in_docker = true;
        // The configured names are there to be ignored: neither numactl nor reboot may show up in
        // the list of sent commands below.
        write_config(std::string(kConfig) + "installation = \"numactl x;reboot\"\n");
        world->reply("which ibstat; echo $?", "1\r\n");
        EXPECT_TRUE(run_item(check_installed_software));
        EXPECT_EQ(sent(),
                  (std::vector<std::string>{"which sudo; echo $?", "which lspci; echo $?", "which ibstat; echo $?"}));
        EXPECT_TRUE(log.has("WARNING", "[10.0.0.1] ibstat未安装，请检查环境！"));
        EXPECT_TRUE(log.has("WARNING", "[10.0.0.1] 无法获取IB网卡信息，请在宿主机上重新运行，检查网络配置！"));
    }
}

TEST_F(PrecheckItems, ConfiguredNamesAreQuotedAndAnUnreadableStatusFailsTheItem) {
    write_config(std::string(kConfig) + "installation = \"x;reboot\"\n");
    // A reply with no readable exit status is neither "installed" nor "missing"; the item logs its
    // own failure and does not reach its closing line.
    world->reply("which scp; echo $?", "garbage\r\n");
    EXPECT_TRUE(run_item(check_installed_software));
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] 安装软件检查失败"));
    EXPECT_FALSE(log.has("DEBUG", "[10.0.0.1] 安装软件检查结束"));
    EXPECT_FALSE(sent_line("which ifconfig; echo $?"));  // the item stops at the failure

    // With scp answering again, the second run gets past the fixed tools to the configured name.
    world->reply("which scp; echo $?", "0\r\n");
    // Unquoted, the semicolon would end the which command and the shell would run reboot. In
    // quotes the whole text is one name to look up, and the warning below prints it without the
    // quotes.
    world->reply("which 'x;reboot'; echo $?", "1\r\n");
    run_item(check_installed_software);
    EXPECT_TRUE(sent_line("which 'x;reboot'; echo $?"));
    EXPECT_TRUE(log.has("WARNING", "[10.0.0.1] x;reboot未安装，请检查环境！"));
}

// Neither a password prompt nor missing sudo rights fails the host. Both give a WARNING that some
// checks will be skipped.
TEST_F(PrecheckItems, PasswordlessSudo) {
    struct Case {
        const char *name;
        ScriptedReply reply;
        const char *level;
        std::string message;
        bool interrupted;
    };
    const Case cases[] = {
        {"no password asked", {""}, "DEBUG", "[10.0.0.1] 免密sudo检查通过", false},
        {"password asked", {"[sudo] password for qkuser: ", false, false, true}, "WARNING",
         "[10.0.0.1] 检测到未配置免密sudo，部分检查将跳过", true},
        {"no sudo rights", {"sudo: Permission denied\r\n"}, "WARNING",
         "[10.0.0.1] 检测到无sudo权限，部分检查将跳过", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The output of ls is discarded, but sudo writes its password prompt to the terminal, so
        // the prompt still reaches the session.
        world->reply("sudo ls /root >/dev/null 2>&1", c.reply);
        auto ex = executor();
        auto s = session();
        Precheck_Run run{ex, kIp, *s, ""};
        check_passwordless_sudo(run);
        EXPECT_FALSE(run.failed);
        EXPECT_TRUE(log.has(c.level, c.message));
        // A waiting password prompt would take the next command line as the password, so the item
        // has to break it off with ^C. In the other two cases nothing more is sent after the sudo
        // command.
        EXPECT_EQ(sent().back() == "^C", c.interrupted);
        // The session is back at its prompt: the next command gets its own reply.
        EXPECT_EQ(run.run("uname -n"), "uname -n\r\nnode1\r\n");
    }
}

TEST_F(PrecheckItems, VideoGroupIsReportedWithoutFailingTheHost) {
    // The 1 is the exit status of grep, the last command of the pipe, and means that no line
    // matched "video".
    world->reply(R"(groups | grep "video" ; echo $?)", "1\r\n");
    EXPECT_FALSE(run_item(check_video_group));
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] group检查异常： 用户<qkuser> 未加入 video group"));
}

// The host tries every key login in one command; the lines follow the host list and stop at the
// first host that took no key.
TEST_F(PrecheckItems, SshBetweenHostsStopsAtTheFirstFailure) {
    const std::vector<std::string> hosts = {"10.0.0.4", kIp, "10.0.0.2", "10.0.0.3", "10.0.0.5"};
    // The walk starts after the host's own place and wraps around.
    const std::string check = peer_login_command({"10.0.0.2", "10.0.0.3", "10.0.0.5", "10.0.0.4"}, 22);
    world->reply(check,
                 "qk-peer 10.0.0.2 0 \r\nqk-peer 10.0.0.5 255 Connection timed out \r\n"
                 "qk-peer 10.0.0.3 255 qkuser@10.0.0.3: Permission denied (publickey,password). \r\n"
                 "qk-peer 10.0.0.4 0 \r\n");
    EXPECT_TRUE(run_item(check_ssh_between_hosts, hosts));
    EXPECT_EQ(sent(), std::vector<std::string>{check});
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] ssh到[10.0.0.4]成功！"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] ssh到[10.0.0.2]成功！"));
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] --> [10.0.0.3] 用户[qkuser]节点间免密ssh 检查失败!"));
    EXPECT_FALSE(log.has("ERROR", "[10.0.0.5]"));
    EXPECT_FALSE(log.has("DEBUG", "[10.0.0.1] 用户[qkuser]节点间免密ssh 检查成功!"));
    EXPECT_EQ(world->logins().size(), 1u);  // the item's caller's own session: no hop
}

// After the node preset of the run, its answer is read and nothing is sent.
TEST_F(PrecheckItems, SshBetweenHostsReadsTheAnswerOfThePreset) {
    // The preset's answer is stored under the host's address in a global table; the item finds it
    // there and needs no command of its own.
    all_peer_logins.set(kIp, "qk-peer 10.0.0.2 0 \r\nqk-peer 10.0.0.3 0 \r\n");
    EXPECT_FALSE(run_item(check_ssh_between_hosts, {kIp, "10.0.0.2", "10.0.0.3"}));
    // Cleared straight after the run, since an answer left for this host could be used in place of
    // a scripted reply in a later test.
    all_peer_logins.clear();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] ssh到[10.0.0.3]成功！"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 用户[qkuser]节点间免密ssh 检查成功!"));
}

// The list holds the host alone, so there is no peer to try and the check succeeds without a
// login.
TEST_F(PrecheckItems, SshBetweenHostsWithOneHostTriesNothing) {
    EXPECT_FALSE(run_item(check_ssh_between_hosts));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 用户[qkuser]节点间免密ssh 检查成功!"));
    EXPECT_EQ(world->logins().size(), 1u);  // the item's caller's own session
}

TEST_F(PrecheckItems, Iommu) {
    struct Case {
        const char *name, *verify, *listing, *machine;
        std::string error;  // empty: no finding
    };
    // An empty folder ("total 0") and a missing one both mean off; an entry in the folder means
    // on. The machine type only picks the name in the message, SMMU for aarch64 and IOMMU for
    // x86_64. In the last case the value is \"1\" with its quotes, which does not equal 1, so the
    // check is skipped although the folder has an entry.
    const Case cases[] = {
        {"off", "1", "total 0\r\n", "x86_64", ""},
        {"missing folder", "1", "ls: cannot access '/sys/class/iommu/': No such file or directory\r\n", "x86_64", ""},
        {"on", "1", "total 8\r\nlrwxrwxrwx 1 root root 0 dmar0 -> x\r\n", "x86_64",
         "[10.0.0.1] 服务器配置异常： IOMMU 未关闭"},
        {"on, Arm", "1", "total 8\r\nlrwxrwxrwx 1 root root 0 smmu0 -> x\r\n", "aarch64",
         "[10.0.0.1] 服务器配置异常： SMMU 未关闭"},
        {"quoted switch is off", "\"1\"", "total 8\r\ndmar0\r\n", "x86_64", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A log per case, because the last assertion also demands that the command is absent; the
        // fixture's log would mix the cases.
        TempLog fresh;
        write_config(std::string("[global]\nverify_iommu = ") + c.verify + "\n");
        world->reply("ls -l /sys/class/iommu/", c.listing);
        world->reply("uname -m", std::string(c.machine) + "\r\n");
        auto ex =
            Multi_Executor("pre_check", Run_Context{fresh.logger, "qkuser", "s3cret", {kIp}, log.dir.string(), ""});
        auto s = session();
        Precheck_Run run{ex, kIp, *s, (log.dir / "config.ini").string()};
        check_iommu(run);
        EXPECT_EQ(run.failed, !c.error.empty());
        if (!c.error.empty()) {
            EXPECT_TRUE(fresh.has("ERROR", c.error));
        }
        // The command appears in the log exactly when the switch is a bare 1, which tells "checked
        // and off" from "not checked".
        EXPECT_EQ(fresh.text().find("ls -l /sys/class/iommu/") != std::string::npos, std::string(c.verify) == "1");
    }
}

TEST_F(PrecheckItems, PcieAcsToleratesTwoDevices) {
    const std::string command = R"(sudo lspci -vvv|grep "ACSCtl"|grep "SrcValid+" |wc -l)";
    // The command counts the devices with source validation switched on. Two are still accepted;
    // three, below, fail the host.
    world->reply(command, "2\r\n");
    EXPECT_FALSE(run_item(check_pcie_acs));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] _try_pre_check执行：['" + command + "'] \nres:" + command + "\r\n2"));

    world->reply(command, "3\r\n");
    EXPECT_TRUE(run_item(check_pcie_acs));
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] 服务器配置异常： PCIe ACS 未关闭"));

    // The command needs sudo, so without it the item sends nothing and passes. The scripted reply
    // is still 3, which would fail the host if the command were sent.
    global_var.run_without_sudo = true;
    const auto before = sent().size();
    EXPECT_FALSE(run_item(check_pcie_acs));
    EXPECT_EQ(sent().size(), before);
}

// A missing file and an empty folder both count as not mapped. The first finding does not end the
// item, so one run gives both warnings, and the second names the parent folder that has to be
// mapped.
TEST_F(PrecheckItems, ContainerMappings) {
    world->reply("ls -l /etc/vantor.conf", "ls: cannot access '/etc/vantor.conf': No such file or directory\r\n");
    world->reply("ls -l /opt/pci_switch_link/virtual_switch_links/", "total 0\r\n");
    EXPECT_TRUE(run_item(check_container_mappings));
    EXPECT_TRUE(log.has("WARNING", "[10.0.0.1] docker内请查阅《参考集群部署指南》，检查是否需要映射/etc/vantor.conf！"));
    EXPECT_TRUE(
        log.has("WARNING", "[10.0.0.1] docker内请查阅《参考集群部署指南》，检查是否需要映射/opt/pci_switch_link！"));
}

TEST_F(PrecheckItems, LockInMemory) {
    struct Case {
        const char *limit, *configured;
        const char *error;  // nullptr: none
    };
    // An unlimited limit satisfies any configured value, even an empty one. A numeric limit fails
    // against "unlimited" and against a larger number, 65536 below 131072, while an equal number
    // passes.
    const Case cases[] = {
        {"unlimited", "65536", nullptr},
        {"65536", "unlimited", "[10.0.0.1] 当前系统配置锁页内存是 65536，需要设置为unlimited"},
        {"65536", "131072", "[10.0.0.1] 当前系统配置锁页内存是 65536，需要至少为131072"},
        {"65536", "65536", nullptr},
        {"unlimited", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " vs " + c.configured);
        TempLog fresh;
        world->reply("ulimit -l", std::string(c.limit) + "\r\n");
        auto ex =
            Multi_Executor("pre_check", Run_Context{fresh.logger, "qkuser", "s3cret", {kIp}, log.dir.string(), ""});
        auto s = session();
        ex.check_lock_in_memory_size(kIp, *s, c.configured);
        EXPECT_TRUE(fresh.has("DEBUG", std::string("[10.0.0.1] locked-in-memory size is ") + c.limit + " (kbytes)"));
        // Looks for any ERROR line and not just the expected text, so the cases without an error
        // fail on an unexpected message too.
        EXPECT_EQ(fresh.text().find(" - ERROR") != std::string::npos, c.error != nullptr);
        if (c.error) {
            EXPECT_TRUE(fresh.has("ERROR", c.error));
        }
    }
    // A numeric limit cannot be held against a missing value: the pre-check itself fails.
    world->reply("ulimit -l", "65536\r\n");
    auto ex = executor();
    auto s = session();
    // The empty value passed above because the limit was unlimited; here a number has to be
    // compared with it, and the exception must reach the caller instead of becoming a log line.
    EXPECT_THROW(ex.check_lock_in_memory_size(kIp, *s, ""), std::invalid_argument);
}
