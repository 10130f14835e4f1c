// The node preset ("pre_set") over scripted nodes: the lines it types, the branches of sudo,
// groups, keys and login shell, its messages, and that the password is only typed at prompts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "../support/config_fixture.h"
#include "../support/scripted_session.h"
#include "base/list_utils.h"
#include "global_var.h"
#include "parse/peer_logins.h"
#include "parse/public_keys.h"
#include "executor/multi_executor.h"
#include "executor/host_tables.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kHost = "10.0.0.1";
const std::string kOther = "10.0.0.2";
// TearDown searches the log for this exact text, so no other scripted name, path or message may
// contain it.
const std::string kPassword = "pa55word";
// healthy_node sets no reply for this line; a case that leaves it so takes the password-less
// branch.
const std::string kProbe = "sudo ls /root >/dev/null 2>&1";
const std::string kChsh = "chsh -s /bin/bash";
const std::string kCat = "cat ~/.ssh/id_rsa.pub";
const std::string kKey = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC1 alice@n1";
const std::string kRootPrompt = "root@n1:/home/alice# ";

// The order is part of the expectation: tests compare whole sessions, index the fifth line, and
// count how many lines were typed before a stop. The first line is also typed again at the start
// of later sessions.
const Lines kBasics = {"bind 'set enable-bracketed-paste off'", "which ssh; echo $?", "which scp; echo $?",
                       "echo $HOME",
                       "if [ ! -d /home/alice/inspector_logs ]; then mkdir -p -m 700 /home/alice/inspector_logs; fi"};
// The password is the second line because "sudo su" asks for it. The last two lines are typed
// inside the root shell, and sudo_asks_password() refers to them by index.
const Lines kRootShell = {"sudo su", kPassword, "sudo usermod -aG sudo alice",
                          "echo 'alice ALL=(ALL:ALL) NOPASSWD:ALL' > /etc/sudoers.d/alice"};
// Follows from the groups value that SetUp writes, "video render", in the same order.
const Lines kGroups = {"sudo usermod -aG video alice", "sudo usermod -aG render alice"};
const Lines kHasPublicKey = {"ls ~/.ssh/id_rsa.pub >/dev/null 2>&1; echo $?"};
// Both lines need sudo, so they are expected after the key pair step only on a host where sudo
// works.
const Lines kChmod = {"sudo chmod 700 ~/.ssh", "sudo chmod 644 ~/.ssh/authorized_keys"};

// Concatenates in argument order, so an expected session can be written as a sequence of named
// steps.
Lines join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A prompt that waits for input, so the next line is not echoed.
ScriptedReply asks(const std::string &question) {
    return ScriptedReply{question, false, false, true};
}
// The root prompt is part of the reply text itself, which is how the preset gets to see that it is
// now in a root shell.
ScriptedReply root(const std::string &output = "") {
    return ScriptedReply{output + kRootPrompt, false};
}

// The key-login check `host` runs towards the other hosts, in the order it walks them.
std::string check_of(const std::string &host, const Lines &hosts, int port = 22) {
    // Host order and port both go into the command text, so a scripted reply and an expectation
    // match only if they are built from the same host list and port.
    return peer_login_command(walk_order(hosts, host), port);
}

// Every host's key-login check answers that each other host took the key.
void logins_work(ScriptedWorld &world, const Lines &hosts) {
    for (const auto &host : hosts) {
        std::string lines;
        for (const auto &peer : walk_order(hosts, host)) lines += "qk-peer " + peer + " 0 \r\n";
        world.reply(check_of(host, hosts), lines, host);
    }
}

// A node with ssh and scp, password-less sudo, a key pair, and chsh asking for the password; in a
// run over `hosts` every key login works.
std::shared_ptr<ScriptedWorld> healthy_node(const Lines &hosts = {kHost, kOther}) {
    auto world = std::make_shared<ScriptedWorld>();
    // The command's own output comes first and the status printed by echo last; a missing program
    // would leave just a status such as 1.
    world->reply("which ssh; echo $?", "/usr/bin/ssh\r\n0\r\n");
    world->reply("which scp; echo $?", "/usr/bin/scp\r\n0\r\n");
    world->reply("echo $HOME", "/home/alice\r\n");
    world->reply(kHasPublicKey[0], "0\r\n");
    world->reply(kCat, kKey + "\r\n");
    world->reply(kChsh, asks("Password: "));
    // The text of the append command depends on how many keys it carries, so each possible count
    // gets a reply. With three hosts these are one and two keys; one key is what remains for a
    // host when another host has dropped out before its key was gathered.
    for (size_t others = 1; others < hosts.size(); ++others) world->reply(add_keys_command(Lines(others, kKey)), "0\r\n");
    logins_work(*world, hosts);
    return world;
}

// Sudo asks for the password; "sudo su" with it opens a root shell.
void sudo_asks_password(ScriptedWorld &world) {
    // Call this after healthy_node(), since it replaces some of that node's replies.
    world.reply(kProbe, asks("[sudo] password for alice: "));
    world.reply("sudo su", asks("[sudo] password for alice: "));
    world.reply(kPassword, root());
    // Lines typed inside the root shell must be answered with the root prompt again, or the
    // session would appear to have left that shell.
    for (const auto &line : {kRootShell[2], kRootShell[3], kGroups[0], kGroups[1]}) world.reply(line, root());
    // chsh run from the root shell asks for no password, so sessions that got this far end with
    // the chsh line itself.
    world.reply(kChsh, root());
}

// Runs the preset against a scripted world with a fresh config.ini, and after every test checks
// that the password did not reach the log. A test either calls preset(), which drives the steps of
// one host, or builds its own executor and calls run() for the whole phase over several hosts.
class PresetTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        write("config.ini", "[global]\ngroups = \"video render\"\n");
    }
    void TearDown() override {
        // The log is read before the base fixture's tear-down gets to run.
        EXPECT_EQ(log_text().find(kPassword), std::string::npos) << "the password was logged";
        Config_Fixture::TearDown();
    }

    // Runs the preset of kHost with the given host list; the sudo results land in the members.
    bool preset(const std::shared_ptr<ScriptedWorld> &world, Lines hosts = {kHost}, const std::string &user = "alice") {
        // The scripted sessions replace real ones for this scope, so the factory has to be in
        // place before the executor starts working.
        ScopedSessionFactory use(world);
        Multi_Executor executor("pre_set", Run_Context{logger, user, kPassword, std::move(hosts), dir, ""});
        // Calls the per-host step directly instead of run(), so the other hosts in the list open
        // no sessions of their own and contribute no keys.
        const bool ok = executor._try_preset_env(kHost);
        // The sudo outcome is kept apart from the return value, because a preset can succeed on a
        // host where sudo could not be set up. Both members are overwritten by each call.
        passwordless_sudo = executor.check_sudo();
        no_sudo_ips = executor.get_sudo_failure_ip();
        return ok;
    }

    // Looks for the text anywhere in the log, whatever the level of the message.
    bool has(const std::string &text) const { return log_text().find(text) != std::string::npos; }

    bool passwordless_sudo = true;
    Lines no_sudo_ips;
};

}  // namespace

// Each case compares the complete list of typed lines, so an extra password, a missing interrupt
// or a changed order fails the test. The node function changes the replies of a healthy node; the
// remaining steps stay the same.
TEST_F(PresetTest, SudoBranches) {
    struct Case {
        const char *name;
        std::function<void(ScriptedWorld &)> node;
        Lines lines;  // everything typed on the single host
        bool sudo;    // password-less sudo afterwards
        // Null where the case expects no particular debug message.
        const char *debug;
    };
    // "^C" appears in a case wherever a password prompt is abandoned instead of answered. Where
    // the command returns to a prompt by itself, as with a denied permission or an account not in
    // sudoers, no interrupt is expected.
    const Case cases[] = {
        {"already password-less: nothing but the probe", [](ScriptedWorld &) {},
         join({kBasics, {kProbe}, kGroups, {kChsh, kPassword}}), true, nullptr},
        {"password asked: abandoned, then a root shell writes the drop-in", sudo_asks_password,
         join({kBasics, {kProbe, "^C"}, kRootShell, kGroups, {kChsh}}), true, "检测到未配置免密sudo，将尝试配置"},
        {"password asked, first Ctrl-C lost: interrupted until the prompt is back",
         [](ScriptedWorld &w) {
             sudo_asks_password(w);
             // The trailing 1 makes the node lose one interrupt, so a second "^C" is expected
             // before the session goes on.
             w.reply(kProbe, ScriptedReply{"[sudo] password for alice: ", false, false, true, 1});
             // The shell drops the empty quotes, so the output reads "done" while the typed line
             // reads "do''ne". An echo of the command can therefore not be mistaken for its
             // output.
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
             // The refused password brings up the same prompt again. It must be interrupted, not
             // answered a second time, as repeated attempts could lock an account.
             w.reply(kPassword, asks("Sorry, try again.\r\n[sudo] password for alice: "));
             // No root shell was opened, so chsh runs as the account and asks for the password
             // again.
             w.reply(kChsh, asks("Password: "));
         },
         join({kBasics, {kProbe, "^C", "sudo su", kPassword, "^C", kChsh, kPassword}}), false, nullptr},
        {"not in sudoers: back at the account's prompt",
         [](ScriptedWorld &w) {
             sudo_asks_password(w);
             // This reply ends at the account's prompt, so nothing is left waiting and the chsh
             // line can follow at once.
             w.reply(kPassword, "alice is not in the sudoers file.  This incident will be reported.\r\n");
             w.reply(kChsh, asks("Password: "));
         },
         join({kBasics, {kProbe, "^C", "sudo su", kPassword, kChsh, kPassword}}), false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case logged; otherwise its messages could satisfy the checks
        // of this one.
        std::filesystem::remove(dir + "/detailed_info");
        auto world = healthy_node();
        c.node(*world);
        EXPECT_TRUE(preset(world));  // sudo that cannot be set up does not fail the preset
        EXPECT_EQ(world->lines(kHost), c.lines);
        EXPECT_EQ(world->logins().size(), 1u);  // a single host: no connectivity or key sessions
        EXPECT_EQ(passwordless_sudo, c.sudo);
        EXPECT_EQ(no_sudo_ips, c.sudo ? Lines{} : Lines{kHost});
        // Compares with the negated flag, so the warning must be there on failure and must be
        // absent on success.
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
    // The logged list holds the typed command, its output and the status as separate items, with
    // line ends removed.
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] _try_preset_env执行：['which ssh; echo $?', '/usr/bin/ssh', '0']"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] 将添加用户 alice 到组 ['video', 'render']"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] 配置组：sudo usermod -aG video alice"));
    // Index 0 stands for the password prompt, which is what the healthy node's chsh shows.
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] chsh return expect:0"));

    struct Case {
        const char *name;
        const char *command;
        const char *reply;
        const char *error;  // the whole ERROR message
        // The line that failed is included: a missing ssh stops after the bind line and "which
        // ssh", so 2, and a missing scp one line later, so 3.
        size_t lines;       // typed before the preset stopped
    };
    // A missing program is logged with its own message alone, while an unreadable status arrives
    // inside the general failure message of the preset.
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
        // Replaces a single reply of an otherwise healthy node, so the stop can be put down to
        // that command.
        broken->reply(c.command, c.reply);
        EXPECT_FALSE(preset(broken));
        EXPECT_TRUE(logged("ERROR", c.error));
        EXPECT_EQ(broken->lines(kHost).size(), c.lines);
    }
}

// A home directory comes from the remote side and may hold characters that mean something to a
// shell. The blank and the semicolon here would split the command line if the path were not
// quoted.
TEST_F(PresetTest, OddHomeIsQuotedInTheCommandLine) {
    auto world = healthy_node();
    world->reply("echo $HOME", "/home/al ice;x\r\n");
    EXPECT_TRUE(preset(world));
    // Index 4 is the directory line of kBasics. There the plain path appears without quotes; here
    // the quotes enclose the whole path, including the added directory name.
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
        // Null for the cases that succeed; otherwise the text after the general failure prefix.
        const char *error;  // the error text of the failure line
    };
    // The failure is recognised from the text usermod prints, since this reply carries no status
    // line.
    const auto no_such = [](ScriptedWorld &w) {
        w.reply("sudo usermod -aG nosuch alice", "usermod: group 'nosuch' does not exist\r\n");
    };
    // The two failing names stop at different points. A group missing on the node shows up when
    // its own usermod runs, so groups after it are not added. An illegal name is rejected before
    // the first usermod, so even the valid "video" ahead of "render;reboot" is not typed. Two
    // blanks in a row would give an empty name between them, which must be dropped.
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
    // The flag is global to the test program, so it is put back right after each run, before a
    // failing check can matter to later tests.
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
        // The root shell branch would also type a usermod line, but these nodes have password-less
        // sudo, so what is collected here comes from the group step.
        for (const auto &line : world->lines(kHost))
            if (line.rfind("sudo usermod", 0) == 0) typed.push_back(line);
        EXPECT_EQ(typed, c.groups);
        if (c.error) {
            EXPECT_TRUE(logged("ERROR", std::string("[10.0.0.1] preset 配置环境失败！错误为：") + c.error));
            EXPECT_TRUE(passwordless_sudo);  // a failed preset is not a sudo failure
        }
    }
}

// The user name becomes part of remote command lines, so a name with shell characters must be
// rejected before a session is opened; the empty login list shows that.
TEST_F(PresetTest, InvalidUserNameReachesNoCommandLine) {
    auto world = healthy_node();
    EXPECT_FALSE(preset(world, {kHost}, "alice;reboot"));
    EXPECT_TRUE(world->logins().empty());
    EXPECT_TRUE(logged(
        "ERROR",
        "[10.0.0.1] preset 配置环境失败！错误为：[10.0.0.1] 用户名 \"alice;reboot\" 不合法，不能用于远程命令！"));

    // A name of a megabyte is shown by its start and size: the message stays readable.
    const std::string huge(1 << 20, 'a');
    // 1 << 20 is 1048576 letters, and the semicolon makes the name invalid and one byte longer:
    // 1048577. The message shows the first 64 bytes and that total.
    EXPECT_FALSE(preset(world, {kHost}, huge + ";"));
    EXPECT_TRUE(logged("ERROR", "[10.0.0.1] preset 配置环境失败！错误为：[10.0.0.1] 用户名 \"" + std::string(64, 'a') +
                                    "\"...(共1048577字节) 不合法，不能用于远程命令！"));
}

// Covers what happens when the public key is there, when it can be derived from the private key,
// and when neither exists. Two hosts are passed, because a single-host run has no key steps.
TEST_F(PresetTest, KeyPairBranches) {
    const std::string has_private = "ls ~/.ssh/id_rsa > /dev/null 2>&1; echo $?";
    // ssh-keygen -y reads the private key and prints the matching public key, so an existing pair
    // stays usable instead of being replaced.
    const std::string from_private = "ssh-keygen -y -f ~/.ssh/id_rsa > ~/.ssh/id_rsa.pub; echo $?";
    // The empty -P value sets no passphrase, so ssh-keygen does not stop to ask for one.
    const std::string fresh = "ssh-keygen -P \"\" -f ~/.ssh/id_rsa; echo $?";
    struct Case {
        const char *name;
        std::map<std::string, ScriptedReply> replies;
        Lines key_lines;
        const char *debug;
        const char *error;
    };
    // The status is the last line of a finished command. "Generating public/private rsa key pair."
    // followed by 0 is a success, and the same text without a status means that the command is
    // still running.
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
        // The basics, sudo and groups make up the first session; the repeated bind line at the end
        // belongs to the second one, where the key steps run.
        const Lines before_keys = join({kBasics, {kProbe}, kGroups, {kBasics[0]}});
        // Alone in the run, the host has no other host's key to add: the next session checks the
        // key logins and changes the login shell.
        const Lines after_keys =
            c.error ? Lines{} : join({kChmod, {kCat, kBasics[0], check_of(kHost, {kHost, kOther}), kChsh, kPassword}});
        // After a failed key step the expected tail is empty: no chmod, no key read, no login
        // check and no shell change.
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

// The host under test logs in to its peers itself and reports one line per peer, so the test can
// script the results of many logins as a single answer.
TEST_F(PresetTest, KeyLoginCheckRunsOnTheHost) {
    const Lines hosts = {"10.0.0.3", kHost, kOther, "10.0.0.4"};
    const std::string check = check_of(kHost, hosts);
    struct Case {
        const char *name;
        // One line per peer: the marker, the host, the ssh status and whatever ssh printed.
        std::string answer;
        bool ok;
        Lines debug;
        const char *error;
    };
    // The peers are checked in parallel, so the lines may come back in any order; the first case
    // answers in the order 4, 2, 3. ssh gives 255 both for a refused key and for an unreachable
    // host, so the text has to tell them apart: the first passes, the second fails. A peer without
    // a line counts as failed, not as reached.
    const Case cases[] = {
        {"every key taken",
         "qk-peer 10.0.0.4 0 \r\nqk-peer 10.0.0.2 0 \r\nqk-peer 10.0.0.3 0 \r\n",
         true,
         {"[10.0.0.1] ssh到[10.0.0.3]成功！", "[10.0.0.1] ssh到[10.0.0.2]成功！", "[10.0.0.1] ssh到[10.0.0.4]成功！"},
         nullptr},
        // A refused key is the pre-check's to report; the preset passes.
        {"a key refused",
         "qk-peer 10.0.0.2 0 \r\nqk-peer 10.0.0.3 255 alice@10.0.0.3: Permission denied (publickey). \r\n"
         "qk-peer 10.0.0.4 0 \r\n",
         true,
         {"[10.0.0.1] ssh到[10.0.0.3]未能用密钥登录：alice@10.0.0.3: Permission denied (publickey).",
          "[10.0.0.1] ssh到[10.0.0.4]成功！"},
         nullptr},
        {"a host unreachable",
         "qk-peer 10.0.0.2 255 ssh: connect to host 10.0.0.2 port 22: No route to host \r\n"
         "qk-peer 10.0.0.3 0 \r\nqk-peer 10.0.0.4 0 \r\n",
         false,
         {"[10.0.0.1] ssh到[10.0.0.3]成功！"},
         "[10.0.0.1] ssh到[10.0.0.2]失败！ssh: connect to host 10.0.0.2 port 22: No route to host"},
        {"no answer for a host", "qk-peer 10.0.0.2 0 \r\nqk-peer 10.0.0.3 0 \r\n", false, {},
         "[10.0.0.1] ssh到[10.0.0.4]失败！no answer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/detailed_info");
        // The collected answers are global; without this the check at the end of the loop could
        // find the answer of an earlier case.
        all_peer_logins.clear();
        auto world = healthy_node(hosts);
        world->reply(check, c.answer, kHost);
        EXPECT_EQ(preset(world, hosts), c.ok);
        for (const auto &login : world->logins()) {
            EXPECT_EQ(login.host, kHost);  // every login goes to the host itself: no hop
            EXPECT_FALSE(login.hop);
        }
        const Lines lines = world->lines(kHost);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), check), 1);
        // A failed check stops the preset before the login shell is changed.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kChsh), c.ok ? 1 : 0);
        EXPECT_TRUE(has("[10.0.0.1] _try_preset_env执行xargs -n 1 -P 4 sh -c "));
        for (const auto &line : c.debug) EXPECT_TRUE(logged("DEBUG", line));
        if (c.error) {
            EXPECT_TRUE(logged("ERROR", std::string("[10.0.0.1] preset 配置环境失败！错误为：") + c.error));
        }
        // The pre-check of the run reads the same answer.
        EXPECT_NE(all_peer_logins.get(kHost).value_or("").find(c.answer), std::string::npos);
    }
    all_peer_logins.clear();
}

// Runs the whole phase with three different keys. A host is expected to get both other keys in one
// command, which is possible only if the keys of all hosts were read before the first append.
TEST_F(PresetTest, PhaseGathersEveryKeyBeforeSpreadingAny) {
    const Lines hosts = {kHost, kOther, "10.0.0.3"};
    // The keys differ in text, so the append command shows exactly whose keys were sent to a host.
    // With kKey for all of them a mix-up would go unnoticed.
    const Lines keys = {"ssh-rsa AAAA1 alice@n1", "ssh-ed25519 AAAA2 alice@n2", "ssh-rsa AAAA3 alice@n3"};
    const int saved = global_var.ssh_port;
    // A port other than 22 shows that the configured port reaches the login check. The replies set
    // by healthy_node are built for port 22, so the loop below adds matching ones.
    global_var.ssh_port = 2222;
    auto world = healthy_node(hosts);
    for (size_t i = 0; i < hosts.size(); ++i) {
        // The third argument limits a reply to one host, so each host can present its own key.
        world->reply(kCat, keys[i] + "\r\n", hosts[i]);
        std::string lines;
        for (const auto &peer : walk_order(hosts, hosts[i])) lines += "qk-peer " + peer + " 0 \r\n";
        world->reply(check_of(hosts[i], hosts, 2222), lines, hosts[i]);
    }
    // A host's own key is left out and the others keep the order of the host list: the first host
    // gets keys 2 and 3, the second keys 1 and 3.
    world->reply(add_keys_command({keys[1], keys[2]}), "0\r\n", kHost);
    world->reply(add_keys_command({keys[0], keys[2]}), "0\r\n", kOther);
    // The third host cannot append: its preset fails, the others pass.
    world->reply(add_keys_command({keys[0], keys[1]}), "awk: cannot open file\r\n2\r\n", "10.0.0.3");
    ScopedSessionFactory use(world);
    Multi_Executor executor("pre_set", Run_Context{logger, "alice", kPassword, hosts, dir, ""});
    const bool passed = executor.run();
    // The global port and the collected answers are reset before the checks, so a failed check
    // cannot leave them behind.
    global_var.ssh_port = saved;
    all_peer_logins.clear();
    EXPECT_FALSE(passed);
    for (size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(hosts[i]);
        Lines others;
        for (size_t j = 0; j < hosts.size(); ++j)
            if (j != i) others.push_back(keys[j]);
        const Lines lines = world->lines(hosts[i]);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), add_keys_command(others)), 1);
        // The third host fails while appending, with status 2, so it does not get as far as its
        // login check.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), check_of(hosts[i], hosts, 2222)), i < 2 ? 1 : 0);
        // Three logins per host (the basics, the key pair, the spreading): the key logins run on
        // the session that spread the keys.
        const auto logins = world->logins();
        EXPECT_EQ(std::count_if(logins.begin(), logins.end(), [&](const auto &l) { return l.host == hosts[i]; }), 3);
    }
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] preset 配置环境成功！"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.2] preset 配置环境成功！"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] ssh到[10.0.0.3]成功！"));
    EXPECT_TRUE(logged("ERROR", "[10.0.0.3] preset 配置环境失败！错误为：[10.0.0.3] 添加公钥失败!错误为2"));
    // The password is typed only into prompts of the host's own sessions: sudo and chsh.
    for (const auto &login : world->logins()) EXPECT_FALSE(login.hop);
}

// What cat prints is data from a remote host and is later put into command lines on other hosts,
// so it must look like a public key line before it is passed on.
TEST_F(PresetTest, KeyThatIsNoPublicKeyLineIsNeverSent) {
    auto world = healthy_node({kHost, kOther});
    // The error text of cat takes the place of the key, as on a host whose key file is missing.
    world->reply(kCat, "cat: /home/alice/.ssh/id_rsa.pub: No such file or directory\r\n", kOther);
    world->reply(kCat, "ssh-rsa AAAA alice@n1\r\n", kHost);
    ScopedSessionFactory use(world);
    Multi_Executor executor("pre_set", Run_Context{logger, "alice", kPassword, {kHost, kOther}, dir, ""});
    // One host with an unusable key is enough to make the whole phase report failure.
    EXPECT_FALSE(executor.run());
    all_peer_logins.clear();
    EXPECT_TRUE(logged("ERROR", "[10.0.0.2] preset 配置环境失败！错误为：[10.0.0.2] 公钥格式无效！"));
    // The host without a key gets nothing; the first host gets no key from it.
    const Lines first = world->lines(kHost);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string &l) { return l.rfind("(umask", 0) == 0; }),
              0);
    // Reading the key is the last thing done on this host: no key is appended and its login shell
    // is not changed.
    EXPECT_EQ(world->lines(kOther).back(), kCat);
}

// Missing sudo rights leave out the steps that need them, but the key login check and the shell
// change run as the account itself and must still take place.
TEST_F(PresetTest, WithoutSudoKeysAndShellStillFollow) {
    auto world = healthy_node();
    world->reply(kProbe, asks("[sudo] password for alice: "));
    world->reply("sudo su", asks("[sudo] password for alice: "));
    world->reply(kPassword, "alice is not in the sudoers file.  This incident will be reported.\r\n");
    EXPECT_TRUE(preset(world, {kHost, kOther}));
    EXPECT_EQ(no_sudo_ips, Lines{kHost});
    const Lines lines = world->lines(kHost);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), check_of(kHost, {kHost, kOther})), 1);
    // Neither chmod nor usermod may be typed, because both start with sudo and would stop at a
    // password prompt.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kChmod[0]), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kGroups[0]), 0);
    EXPECT_EQ(lines.back(), kPassword);  // answering chsh
}

// The password may be typed only if chsh really asks for it; otherwise it would land at a shell
// prompt as a command. None of the three outcomes makes the preset fail.
TEST_F(PresetTest, LoginShellChange) {
    struct Case {
        const char *name;
        ScriptedReply chsh;
        // Which of the awaited outcomes was seen: 0 for the password prompt, 1 for the shell
        // prompt, 3 when nothing arrived in time.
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
        // Comparing the two flags checks both directions: the password is the last line when it
        // was asked for, and is not when it was not.
        EXPECT_EQ(lines.back() == kPassword, c.password);
        EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] chsh return expect:" + std::to_string(c.index)));
    }
}

// Puts a healthy host, one without sudo rights and one without scp into the same run, to show that
// their results stay separate.
TEST_F(PresetTest, PhaseOverSeveralHosts) {
    const std::string no_sudo = "10.0.0.2", no_scp = "10.0.0.3";
    auto world = healthy_node({kHost, no_sudo, no_scp});
    // Replies given for a named host take the place of the general ones there; the healthy host
    // keeps its password-less sudo.
    world->reply(kProbe, asks("[sudo] password for alice: "), no_sudo);
    world->reply("sudo su", asks("[sudo] password for alice: "), no_sudo);
    world->reply(kPassword, "alice is not in the sudoers file.  This incident will be reported.\r\n", no_sudo);
    world->reply("which scp; echo $?", "1\r\n", no_scp);
    ScopedSessionFactory use(world);
    Multi_Executor executor("pre_set", Run_Context{logger, "alice", kPassword, {kHost, no_sudo, no_scp}, dir, ""});
    // The missing scp alone causes this result, since the host without sudo still passes its
    // preset, as its success message below shows.
    EXPECT_FALSE(executor.run());
    EXPECT_FALSE(executor.check_sudo());
    // Lists the host whose sudo could not be set up, and not the one that failed for another
    // reason.
    EXPECT_EQ(executor.get_sudo_failure_ip(), Lines{no_sudo});
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.1] preset 配置环境成功！"));
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.2] preset 配置环境成功！"));
    EXPECT_TRUE(logged("ERROR", "[10.0.0.3] 基础环境scp未安装！"));
}

// 10.0.0.1 and 10.0.0.2 share one home, 10.0.0.3 has its own: the shared home's key pair and
// authorized_keys are the first host's work alone, and its own key is in its authorized_keys, for
// the logins between the hosts that share it. When that host fails, so does the other.
TEST_F(PresetTest, SharedHomeIsPreparedByItsFirstHost) {
    const std::string local = "10.0.0.3";
    const Lines hosts = {kHost, kOther, local};
    const std::string shared_key = "ssh-rsa AAAA1 alice@n1", local_key = "ssh-ed25519 AAAA3 alice@n3";
    for (const bool writer_fails : {false, true}) {
        SCOPED_TRACE(writer_fails ? "writer fails" : "writer works");
        std::filesystem::remove(dir + "/detailed_info");
        auto world = healthy_node(hosts);
        world->reply(kCat, (writer_fails ? "no key" : shared_key) + "\r\n", kHost);
        world->reply(kCat, local_key + "\r\n", local);
        world->reply(add_keys_command({shared_key, local_key}), "0\r\n", kHost);
        world->reply(add_keys_command({shared_key}), "0\r\n", local);
        all_home_writers.set(kHost, kHost);
        all_home_writers.set(kOther, kHost);
        ScopedSessionFactory use(world);
        Multi_Executor executor("pre_set", Run_Context{logger, "alice", kPassword, hosts, dir, ""});
        const bool passed = executor.run();
        all_home_writers.clear();
        all_peer_logins.clear();

        EXPECT_EQ(passed, !writer_fails);
        const Lines member = world->lines(kOther);
        for (const auto &line : {kHasPublicKey[0], kChmod[0], kChmod[1], kCat})
            EXPECT_EQ(std::count(member.begin(), member.end(), line), 0) << line;
        EXPECT_EQ(std::count_if(member.begin(), member.end(), [](const std::string &l) { return l.rfind("(umask", 0) == 0; }),
                  0);
        EXPECT_TRUE(logged("DEBUG", "[10.0.0.2] 与10.0.0.1共享家目录，ssh密钥对和authorized_keys由10.0.0.1配置"));
        if (writer_fails) {
            EXPECT_TRUE(logged("ERROR", "[10.0.0.2] preset 配置环境失败！错误为：[10.0.0.2] 共享家目录的节点10.0.0.1未能配置ssh密钥"));
            continue;
        }
        const Lines writer = world->lines(kHost);
        EXPECT_EQ(std::count(writer.begin(), writer.end(), add_keys_command({shared_key, local_key})), 1);
        const Lines other = world->lines(local);
        EXPECT_EQ(std::count(other.begin(), other.end(), add_keys_command({shared_key})), 1);
        // Every host still checks its key logins and changes its own login shell.
        for (const auto &host : hosts) {
            const Lines lines = world->lines(host);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), check_of(host, hosts)), 1) << host;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), kChsh), 1) << host;
        }
    }
}
