// The node preset ("pre_set") over scripted nodes: the lines it types, the branches of sudo,
// groups, keys and login shell, its messages, and that the password is only typed at prompts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "../support/config_fixture.h"
#include "../support/scripted_session.h"
#include "global_var.h"
#include "utils/env_set_check.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kHost = "10.0.0.1";
const std::string kOther = "10.0.0.2";
const std::string kPassword = "pa55word";
const std::string kProbe = "sudo ls /root >/dev/null 2>&1";
const std::string kChsh = "chsh -s /bin/bash";
const std::string kCopy = "ssh-copy-id " + kOther;
const std::string kRootPrompt = "root@n1:/home/alice# ";

const Lines kBasics = {"bind 'set enable-bracketed-paste off'", "which ssh; echo $?", "which scp; echo $?",
                       "echo $HOME",
                       "if [ ! -d /home/alice/inspector_logs ]; then mkdir -p -m 700 /home/alice/inspector_logs; fi"};
const Lines kRootShell = {"sudo su", kPassword, "sudo usermod -aG sudo alice",
                          "echo 'alice ALL=(ALL:ALL) NOPASSWD:ALL' > /etc/sudoers.d/alice"};
const Lines kGroups = {"sudo usermod -aG video alice", "sudo usermod -aG render alice"};
const Lines kHasPublicKey = {"ls ~/.ssh/id_rsa.pub >/dev/null 2>&1; echo $?"};
const Lines kChmod = {"sudo chmod 700 ~/.ssh", "sudo chmod 644 ~/.ssh/authorized_keys"};

Lines join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A prompt that waits for input, so the next line is not echoed.
ScriptedReply asks(const std::string &question) {
    return ScriptedReply{question, false, false, true};
}
ScriptedReply root(const std::string &output = "") {
    return ScriptedReply{output + kRootPrompt, false};
}

// A node with ssh and scp, password-less sudo, a key pair, and chsh asking for the password.
std::shared_ptr<ScriptedWorld> healthy_node() {
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("which ssh; echo $?", "/usr/bin/ssh\r\n0\r\n");
    world->reply("which scp; echo $?", "/usr/bin/scp\r\n0\r\n");
    world->reply("echo $HOME", "/home/alice\r\n");
    world->reply(kHasPublicKey[0], "0\r\n");
    world->reply(kCopy, asks("alice@10.0.0.2's password: "));
    world->reply(kPassword, "Number of key(s) added: 1\r\n");
    world->reply(kChsh, asks("Password: "));
    return world;
}

// Sudo asks for the password; "sudo su" with it opens a root shell.
void sudo_asks_password(ScriptedWorld &world) {
    world.reply(kProbe, asks("[sudo] password for alice: "));
    world.reply("sudo su", asks("[sudo] password for alice: "));
    world.reply(kPassword, root());
    for (const auto &line : {kRootShell[2], kRootShell[3], kGroups[0], kGroups[1]}) world.reply(line, root());
    world.reply(kChsh, root());
}

class PresetTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        write("config.ini", "[global]\ngroups = \"video render\"\n");
    }
    void TearDown() override {
        EXPECT_EQ(log_text().find(kPassword), std::string::npos) << "the password was logged";
        Config_Fixture::TearDown();
    }

    // Runs the preset of kHost with the given host list; the sudo results land in the members.
    bool preset(const std::shared_ptr<ScriptedWorld> &world, Lines hosts = {kHost}, const std::string &user = "alice") {
        ScopedSessionFactory use(world);
        Multi_Executor executor("pre_set", Run_Context{logger, user, kPassword, std::move(hosts), dir, ""});
        const bool ok = executor._try_preset_env(kHost);
        passwordless_sudo = executor.check_sudo();
        no_sudo_ips = executor.get_sudo_failure_ip();
        return ok;
    }

    bool has(const std::string &text) const { return log_text().find(text) != std::string::npos; }

    bool passwordless_sudo = true;
    Lines no_sudo_ips;
};

}  // namespace

TEST_F(PresetTest, SudoBranches) {
    struct Case {
        const char *name;
        std::function<void(ScriptedWorld &)> node;
        Lines lines;  // everything typed on the single host
        bool sudo;    // password-less sudo afterwards
        const char *debug;
    };
    const Case cases[] = {
        {"already password-less: nothing but the probe", [](ScriptedWorld &) {},
         join({kBasics, {kProbe}, kGroups, {kChsh, kPassword}}), true, nullptr},
        {"password asked: abandoned, then a root shell writes the drop-in", sudo_asks_password,
         join({kBasics, {kProbe, "^C"}, kRootShell, kGroups, {kChsh}}), true, "检测到未配置免密sudo，将尝试配置"},
        {"password asked, first Ctrl-C lost: interrupted until the prompt is back",
         [](ScriptedWorld &w) {
             sudo_asks_password(w);
             w.reply(kProbe, ScriptedReply{"[sudo] password for alice: ", false, false, true, 1});
             w.reply("echo qk-interrupt-do''ne", "qk-interrupt-done\r\n");
         },
         join({kBasics, {kProbe, "^C", "^C", "echo qk-interrupt-do''ne"}, kRootShell, kGroups, {kChsh}}), true,
         "检测到未配置免密sudo，将尝试配置"},
        {"permission denied: a root shell all the same",
         [](ScriptedWorld &w) {
             sudo_asks_password(w);
             w.reply(kProbe, "sudo: unable to open /etc/sudoers: Permission denied\r\n");
         },
         join({kBasics, {kProbe}, kRootShell, kGroups, {kChsh}}), true, "检测到无sudo权限，将尝试配置"},
        {"password refused: answered once only, no groups",
         [](ScriptedWorld &w) {
             sudo_asks_password(w);
             w.reply(kPassword, asks("Sorry, try again.\r\n[sudo] password for alice: "));
             w.reply(kChsh, asks("Password: "));
         },
         join({kBasics, {kProbe, "^C", "sudo su", kPassword, "^C", kChsh, kPassword}}), false, nullptr},
        {"not in sudoers: back at the account's prompt",
         [](ScriptedWorld &w) {
             sudo_asks_password(w);
             w.reply(kPassword, "alice is not in the sudoers file.  This incident will be reported.\r\n");
             w.reply(kChsh, asks("Password: "));
         },
         join({kBasics, {kProbe, "^C", "sudo su", kPassword, kChsh, kPassword}}), false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/detailed_info");
        auto world = healthy_node();
        c.node(*world);
        EXPECT_TRUE(preset(world));  // sudo that cannot be set up does not fail the preset
        EXPECT_EQ(world->lines(kHost), c.lines);
        EXPECT_EQ(world->logins().size(), 1u);  // a single host: no connectivity or key sessions
        EXPECT_EQ(passwordless_sudo, c.sudo);
        EXPECT_EQ(no_sudo_ips, c.sudo ? Lines{} : Lines{kHost});
        EXPECT_EQ(logged("WARNING", "[10.0.0.1] 配置免密sudo权限失败！"), !c.sudo);
        EXPECT_EQ(has("[10.0.0.1] pre_set 配置sudo权限失败！错误为："), !c.sudo);
        if (c.debug) {
            EXPECT_TRUE(logged("DEBUG", std::string("[10.0.0.1] ") + c.debug));
        }
        EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] _set_up_sudo_auth执行：['sudo ls /root >/dev/null 2>&1']"));
        EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] preset 配置环境成功！"));
    }
}

TEST_F(PresetTest, BasicsAndTheirMessages) {
    auto world = healthy_node();
    EXPECT_TRUE(preset(world));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] _try_preset_env执行：['which ssh; echo $?', '/usr/bin/ssh', '0']"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] 将添加用户 alice 到组 ['video', 'render']"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] 配置组：sudo usermod -aG video alice"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] chsh return expect:0"));

    struct Case {
        const char *name;
        const char *command;
        const char *reply;
        const char *error;  // the whole ERROR message
        size_t lines;       // typed before the preset stopped
    };
    const Case cases[] = {
        {"no ssh", "which ssh; echo $?", "1\r\n", "[10.0.0.1] 基础环境ssh未安装！", 2},
        {"no scp", "which scp; echo $?", "1\r\n", "[10.0.0.1] 基础环境scp未安装！", 3},
        {"status not a number", "which ssh; echo $?", "which: garbled\r\n",
         "[10.0.0.1] preset 配置环境失败！错误为：[10.0.0.1] 无法识别的返回值：\"which: garbled\"", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/detailed_info");
        auto broken = healthy_node();
        broken->reply(c.command, c.reply);
        EXPECT_FALSE(preset(broken));
        EXPECT_TRUE(logged("ERROR", c.error));
        EXPECT_EQ(broken->lines(kHost).size(), c.lines);
    }
}

TEST_F(PresetTest, OddHomeIsQuotedInTheCommandLine) {
    auto world = healthy_node();
    world->reply("echo $HOME", "/home/al ice;x\r\n");
    EXPECT_TRUE(preset(world));
    EXPECT_EQ(world->lines(kHost)[4],
              "if [ ! -d '/home/al ice;x/inspector_logs' ]; then mkdir -p -m 700 '/home/al ice;x/inspector_logs'; fi");
}

TEST_F(PresetTest, Groups) {
    struct Case {
        const char *name;
        const char *config;  // config.ini; nothing else answers the lookup
        bool in_docker;
        std::function<void(ScriptedWorld &)> node;
        bool ok;
        Lines groups;       // usermod lines typed
        const char *error;  // the error text of the failure line
    };
    const auto no_such = [](ScriptedWorld &w) {
        w.reply("sudo usermod -aG nosuch alice", "usermod: group 'nosuch' does not exist\r\n");
    };
    const Case cases[] = {
        {"quoted pair", "[global]\ngroups = \"video render\"\n", false, nullptr, true, kGroups, nullptr},
        {"unquoted, docker skipped in a container",
         "[global]\ngroups = video docker\n",
         true,
         nullptr,
         true,
         {"sudo usermod -aG video alice"},
         nullptr},
        {"docker added outside a container",
         "[global]\ngroups = docker\n",
         false,
         nullptr,
         true,
         {"sudo usermod -aG docker alice"},
         nullptr},
        {"two blanks name no group", "[global]\ngroups = video  render\n", false, nullptr, true, kGroups, nullptr},
        {"missing key", "[global]\nother = 1\n", false, nullptr, false, {}, "[10.0.0.1] 配置文件中未找到groups！"},
        {"group that does not exist stops the rest",
         "[global]\ngroups = nosuch video\n",
         false,
         no_such,
         false,
         {"sudo usermod -aG nosuch alice"},
         "[10.0.0.1] 组 nosuch 不存在！"},
        {"name that is no group name",
         "[global]\ngroups = video render;reboot\n",
         false,
         nullptr,
         false,
         {},
         "[10.0.0.1] 组名 \"render;reboot\" 不合法，不能用于远程命令！"},
    };
    const bool saved_docker = global_var.in_docker;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/detailed_info");
        write("config.ini", c.config);
        global_var.in_docker = c.in_docker;
        auto world = healthy_node();
        if (c.node) c.node(*world);
        EXPECT_EQ(preset(world), c.ok);
        global_var.in_docker = saved_docker;
        Lines typed;
        for (const auto &line : world->lines(kHost))
            if (line.rfind("sudo usermod", 0) == 0) typed.push_back(line);
        EXPECT_EQ(typed, c.groups);
        if (c.error) {
            EXPECT_TRUE(logged("ERROR", std::string("[10.0.0.1] preset 配置环境失败！错误为：") + c.error));
            EXPECT_TRUE(passwordless_sudo);  // a failed preset is not a sudo failure
        }
    }
}

TEST_F(PresetTest, InvalidUserNameReachesNoCommandLine) {
    auto world = healthy_node();
    EXPECT_FALSE(preset(world, {kHost}, "alice;reboot"));
    EXPECT_TRUE(world->logins().empty());
    EXPECT_TRUE(logged(
        "ERROR",
        "[10.0.0.1] preset 配置环境失败！错误为：[10.0.0.1] 用户名 \"alice;reboot\" 不合法，不能用于远程命令！"));

    // A name of a megabyte is shown by its start and size: the message stays readable.
    const std::string huge(1 << 20, 'a');
    EXPECT_FALSE(preset(world, {kHost}, huge + ";"));
    EXPECT_TRUE(logged("ERROR", "[10.0.0.1] preset 配置环境失败！错误为：[10.0.0.1] 用户名 \"" + std::string(64, 'a') +
                                    "\"...(共1048577字节) 不合法，不能用于远程命令！"));
}

TEST_F(PresetTest, KeyPairBranches) {
    const std::string has_private = "ls ~/.ssh/id_rsa > /dev/null 2>&1; echo $?";
    const std::string from_private = "ssh-keygen -y -f ~/.ssh/id_rsa > ~/.ssh/id_rsa.pub; echo $?";
    const std::string fresh = "ssh-keygen -P \"\" -f ~/.ssh/id_rsa; echo $?";
    struct Case {
        const char *name;
        std::map<std::string, ScriptedReply> replies;
        Lines key_lines;
        const char *debug;
        const char *error;
    };
    const Case cases[] = {
        {"public key there: left alone", {}, kHasPublicKey, nullptr, nullptr},
        {"private key only: public key regenerated",
         {{kHasPublicKey[0], {"2\r\n"}}, {has_private, {"0\r\n"}}, {from_private, {"0\r\n"}}},
         join({kHasPublicKey, {has_private, from_private}}),
         "用私钥生成公钥",
         nullptr},
        {"no key: a new pair",
         {{kHasPublicKey[0], {"2\r\n"}},
          {has_private, {"2\r\n"}},
          {fresh, {"Generating public/private rsa key pair.\r\n0\r\n"}}},
         join({kHasPublicKey, {has_private, fresh}}),
         "生成新的私钥，公钥",
         nullptr},
        {"generation fails",
         {{kHasPublicKey[0], {"2\r\n"}},
          {has_private, {"2\r\n"}},
          {fresh, {"Saving key failed: Permission denied\r\n1\r\n"}}},
         join({kHasPublicKey, {has_private, fresh}}),
         "生成新的私钥，公钥",
         "[10.0.0.1] 生成公钥失败!错误为1"},
        // Cut off by its wait, the first line of its output is not taken for the status.
        {"generation outlives its wait",
         {{kHasPublicKey[0], {"2\r\n"}},
          {has_private, {"2\r\n"}},
          {fresh, ScriptedReply{"Generating public/private rsa key pair.\r\n", false}}},
         join({kHasPublicKey, {has_private, fresh}}),
         "生成新的私钥，公钥",
         "[10.0.0.1] 生成公钥失败!错误为ssh-keygen在180秒内没有结束"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/detailed_info");
        auto world = healthy_node();
        for (const auto &[command, reply] : c.replies) world->reply(command, reply);
        EXPECT_EQ(preset(world, {kHost, kOther}), c.error == nullptr);
        const Lines before_keys = join({kBasics, {kProbe}, kGroups, {kBasics[0]}});
        const Lines after_keys = c.error ? Lines{} : join({kChmod, {kCopy, kPassword, kChsh, kPassword}});
        EXPECT_EQ(world->lines(kHost), join({before_keys, c.key_lines, after_keys}));
        if (c.debug) {
            EXPECT_TRUE(logged("DEBUG", std::string("[10.0.0.1] ") + c.debug));
        }
        if (c.error) {
            EXPECT_TRUE(logged("ERROR", std::string("[10.0.0.1] preset 配置环境失败！错误为：") + c.error));
        }
        for (const auto &line : c.key_lines) EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] _try_preset_env执行" + line));
    }
}

TEST_F(PresetTest, ConnectivityCheckLogsInAndHops) {
    auto world = healthy_node();
    EXPECT_TRUE(preset(world, {kHost, kOther, "10.0.0.3"}));
    const auto logins = world->logins();
    ASSERT_EQ(logins.size(), 7u);  // 1 + 3 for each other host
    const std::pair<std::string, bool> expected[] = {{kHost, false}, {kHost, false},     {kOther, true}, {kHost, false},
                                                     {kHost, false}, {"10.0.0.3", true}, {kHost, false}};
    for (size_t i = 0; i < logins.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logins[i].host, expected[i].first);
        EXPECT_EQ(logins[i].hop, expected[i].second);
        EXPECT_EQ(logins[i].password, kPassword);
        // Only the sessions opened with wrap_login skip the first-prompt synchronisation.
        EXPECT_EQ(logins[i].sync_first_prompt, i == 1 || i == 2 || i == 4 || i == 5);
    }
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] ssh到[10.0.0.2]成功！"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] ssh到[10.0.0.3]成功！"));

    std::filesystem::remove(dir + "/detailed_info");
    auto unreachable = healthy_node();
    unreachable->fail_login(kOther, "host unreachable: ssh: connect to host 10.0.0.2 port 22: No route to host");
    EXPECT_FALSE(preset(unreachable, {kHost, kOther}));
    EXPECT_TRUE(logged("ERROR",
                       "[10.0.0.1] preset 配置环境失败！错误为：host unreachable: ssh: connect to host "
                       "10.0.0.2 port 22: No route to host"));
    for (const auto &line : unreachable->lines(kHost)) EXPECT_NE(line, kCopy);
}

TEST_F(PresetTest, CopyIdAnswers) {
    struct Case {
        const char *name;
        std::function<void(ScriptedWorld &)> node;
        Lines after_copy;  // typed after "ssh-copy-id 10.0.0.2", up to the login-shell change
    };
    const Case cases[] = {
        {"password asked", [](ScriptedWorld &) {}, {kPassword}},
        {"host key question, then password",
         [](ScriptedWorld &w) {
             w.reply(kCopy, asks("Are you sure you want to continue connecting (yes/no/[fingerprint])? "));
             w.reply("yes", asks("alice@10.0.0.2's password: "));
         },
         {"yes", kPassword}},
        {"host key question, then the key already there: done at the prompt",
         [](ScriptedWorld &w) {
             w.reply(kCopy, asks("Are you sure you want to continue connecting (yes/no/[fingerprint])? "));
             w.reply("yes", "WARNING: All keys were skipped because they already exist on the remote system.\r\n");
         },
         {"yes"}},
        {"key already there: done at the prompt",
         [](ScriptedWorld &w) {
             w.reply(kCopy, "WARNING: All keys were skipped because they already exist on the remote system.\r\n");
         },
         {}},
        {"nothing asked in time",
         [](ScriptedWorld &w) {
             w.reply(kCopy, ScriptedReply{"", false});
         },
         {}},
        {"'password' in a message is no prompt",
         [](ScriptedWorld &w) { w.reply(kCopy, "ERROR: Permission denied (publickey,password).\r\n"); },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto world = healthy_node();
        c.node(*world);
        EXPECT_TRUE(preset(world, {kHost, kOther}));
        const Lines lines = world->lines(kHost);
        const auto copy = std::find(lines.begin(), lines.end(), kCopy);
        ASSERT_NE(copy, lines.end());
        EXPECT_EQ(Lines(copy + 1, lines.end()), join({c.after_copy, {kChsh, kPassword}}));
    }
}

TEST_F(PresetTest, CopyIdUsesTheRunsPortUnless22) {
    const int saved = global_var.ssh_port;
    global_var.ssh_port = 2222;
    auto world = healthy_node();
    const std::string copy = "ssh-copy-id -p 2222 " + kOther;
    world->reply(copy, asks("alice@10.0.0.2's password: "));
    const bool ok = preset(world, {kHost, kOther});
    global_var.ssh_port = saved;
    EXPECT_TRUE(ok);
    const Lines lines = world->lines(kHost);
    const auto at = std::find(lines.begin(), lines.end(), copy);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(at[1], kPassword);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kCopy), lines.end());
}

TEST_F(PresetTest, WithoutSudoKeysAndShellStillFollow) {
    auto world = healthy_node();
    world->reply(kProbe, asks("[sudo] password for alice: "));
    world->reply("sudo su", asks("[sudo] password for alice: "));
    world->reply(kPassword, "alice is not in the sudoers file.  This incident will be reported.\r\n");
    EXPECT_TRUE(preset(world, {kHost, kOther}));
    EXPECT_EQ(no_sudo_ips, Lines{kHost});
    const Lines lines = world->lines(kHost);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kCopy), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kChmod[0]), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kGroups[0]), 0);
    EXPECT_EQ(lines.back(), kPassword);  // answering chsh
}

TEST_F(PresetTest, LoginShellChange) {
    struct Case {
        const char *name;
        ScriptedReply chsh;
        size_t index;
        bool password;
    };
    const Case cases[] = {
        {"password asked", asks("Password: "), 0, true},
        {"nothing within the wait", ScriptedReply{"", false, false, false}, 3, false},
        {"shell prompt", ScriptedReply{}, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/detailed_info");
        auto world = healthy_node();
        world->reply(kChsh, c.chsh);
        EXPECT_TRUE(preset(world));
        const Lines lines = world->lines(kHost);
        EXPECT_EQ(lines.back() == kPassword, c.password);
        EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] chsh return expect:" + std::to_string(c.index)));
    }
}

TEST_F(PresetTest, PhaseOverSeveralHosts) {
    const std::string no_sudo = "10.0.0.2", no_scp = "10.0.0.3";
    auto world = healthy_node();
    world->reply(kProbe, asks("[sudo] password for alice: "), no_sudo);
    world->reply("sudo su", asks("[sudo] password for alice: "), no_sudo);
    world->reply(kPassword, "alice is not in the sudoers file.  This incident will be reported.\r\n", no_sudo);
    world->reply("which scp; echo $?", "1\r\n", no_scp);
    ScopedSessionFactory use(world);
    Multi_Executor executor("pre_set", Run_Context{logger, "alice", kPassword, {kHost, no_sudo, no_scp}, dir, ""});
    EXPECT_FALSE(executor.run());
    EXPECT_FALSE(executor.check_sudo());
    EXPECT_EQ(executor.get_sudo_failure_ip(), Lines{no_sudo});
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] preset 配置环境成功！"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.2] preset 配置环境成功！"));
    EXPECT_TRUE(logged("ERROR", "[10.0.0.3] 基础环境scp未安装！"));
}
