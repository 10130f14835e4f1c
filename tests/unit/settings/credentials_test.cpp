// Account and host list from config.ini, the login retries, and the account questions.
#include "settings/credentials.h"

#include "../support/config_fixture.h"
#include "base/exit_request.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace {

// A scripted terminal: answers in order, and a transcript of what was written and of echo changes.
struct Fake_Terminal {
    std::deque<Terminal_Io::Read> answers;
    std::vector<std::string> transcript;
    bool echo = true;

    Terminal_Io io() {
        return Terminal_Io{
            [this](std::string_view text) { transcript.push_back("write:" + std::string(text)); },
            [this](int seconds) {
                transcript.push_back(fmt::format("read:{}:{}", seconds, echo ? "echo" : "silent"));
                if (answers.empty()) return Terminal_Io::Read{Terminal_Io::Status::Closed, ""};
                auto read = answers.front();
                answers.pop_front();
                return read;
            },
            [this](bool on) { echo = on; },
        };
    }
};

Terminal_Io::Read line(std::string text) { return {Terminal_Io::Status::Line, std::move(text)}; }
const Terminal_Io::Read kSilence{Terminal_Io::Status::Timed_Out, ""};

std::string current_user() { return getpwuid(geteuid())->pw_name; }

class CheckConfigs : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        global_var.local_test = false;
        write("advanced_config.ini", "[base]\nuser_name = adv\nuser_passwd = adv\nhosts = 10.9.9.9\n");
    }
    Run_Account check(const std::string &base_entries) {
        return check_configs(logger, write("config.ini", "[base]\n" + base_entries), terminal.io(),
                             [this](const std::string &name) -> std::optional<std::string> {
                                 std::lock_guard lock(asked_mutex);
                                 asked.push_back(name);
                                 auto found = addresses.find(name);
                                 if (found == addresses.end()) return std::nullopt;
                                 return found->second;
                             });
    }
    int exit_status(const std::string &base_entries) {
        try {
            check(base_entries);
        } catch (const Exit_Request &e) {
            return e.status();
        }
        return -1;
    }
    Fake_Terminal terminal;
    std::map<std::string, std::string> addresses;  // the resolver's names
    std::mutex asked_mutex;
    std::vector<std::string> asked;  // every name looked up
};

TEST_F(CheckConfigs, HostListRules) {
    const struct {
        const char *hosts_line;  // nullptr: no hosts key at all
        bool local;
        std::vector<std::string> expected;
    } cases[] = {
        {"hosts = 10.0.0.1 10.0.0.2", false, {"10.0.0.1", "10.0.0.2"}},
        {"hosts = \"10.0.0.1 10.0.0.2\"", false, {"10.0.0.1", "10.0.0.2"}},
        {"hosts = 10.0.0.2 10.0.0.1 10.0.0.2", false, {"10.0.0.2", "10.0.0.1"}},
        {"hosts =", false, {"127.0.0.1"}},
        {"hosts = \"\"", false, {"127.0.0.1"}},
        // As typed: runs of blanks and tabs between the hosts and at either end.
        {"hosts =  10.0.0.1 \t 10.0.0.2\t", false, {"10.0.0.1", "10.0.0.2"}},
        {"hosts = \" 10.0.0.1\t\t10.0.0.2 \"", false, {"10.0.0.1", "10.0.0.2"}},
        {"hosts = \" \t \"", false, {"127.0.0.1"}},
        {nullptr, false, {"127.0.0.1"}},
        {"hosts = 10.0.0.1 10.0.0.2", true, {"127.0.0.1"}},
        {"hosts = 10.0.0.1  bad;host", true, {"127.0.0.1"}},
    };
    for (const auto &c : cases) {
        global_var.local_test = c.local;
        const std::string hosts_line = c.hosts_line ? std::string(c.hosts_line) + "\n" : "";
        EXPECT_EQ(check("user_name = bob\nuser_passwd = pw\n" + hosts_line).hosts, c.expected)
            << (c.hosts_line ? c.hosts_line : "<absent>") << " local=" << c.local;
    }
    EXPECT_TRUE(logged("DEBUG", "配置 hosts: ['10.0.0.2', '10.0.0.1', '10.0.0.2']")) << log_text();
    EXPECT_TRUE(logged("DEBUG", "IPv4地址合法: 10.0.0.1"));
}

TEST_F(CheckConfigs, HostEntryThatIsNoAddressNorNameEndsTheRun) {
    const struct {
        const char *hosts_line, *error;
    } cases[] = {
        {"hosts = 10.0.0.1 10.0.0.256", "IPv4地址不合法: 10.0.0.256"},
        {"hosts = 10.0.0.1 10.1", "IPv4地址不合法: 10.1"},
        {"hosts = 10.0.0.1 $(reboot)", "主机名不合法: $(reboot)"},
        {"hosts = node_1", "主机名不合法: node_1"},
        {"hosts = node[1-2] gpu[001-064", "主机写法\"gpu[001-064\"第4个字符处有误：方括号没有闭合"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exit_status(std::string("user_name = bob\nuser_passwd = pw\n") + c.hosts_line + "\n"), 1) << c.hosts_line;
        EXPECT_TRUE(logged("ERROR", c.error)) << c.hosts_line;
    }
    EXPECT_TRUE(asked.empty()) << "a list with a bad entry is refused before any name is looked up";

    // A megabyte entry is echoed by its start and size: the log stays readable.
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(exit_status("user_name = bob\nuser_passwd = pw\nhosts = " + huge + "\n"), 1);
    EXPECT_TRUE(logged("ERROR", "主机名不合法: " + std::string(64, 'x') + "...(共1048576字节)"));
    EXPECT_LT(log_text().size(), 16U * 1024U);
}

TEST_F(CheckConfigs, NamesAndRangesBecomeAddressesInTheOrderWritten) {
    addresses = {{"gpu1", "10.0.0.1"}, {"gpu2", "10.0.0.2"}, {"node7", "10.0.0.7"}};
    const Run_Account run = check("user_name = bob\nuser_passwd = pw\nhosts = gpu[1-2] 10.0.0.9 gpu2 node7\n");
    EXPECT_EQ(run.hosts, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.9", "10.0.0.7"}));
    EXPECT_EQ(run.host_names, (std::map<std::string, std::string>{
                                  {"10.0.0.1", "gpu1"}, {"10.0.0.2", "gpu2"}, {"10.0.0.7", "node7"}}));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"gpu1", "gpu2", "node7"}));  // once each, never an address
    EXPECT_TRUE(logged("DEBUG", "配置 hosts: ['gpu[1-2]', '10.0.0.9', 'gpu2', 'node7']")) << log_text();
    EXPECT_TRUE(logged("DEBUG", "主机名gpu2解析为10.0.0.2"));
    EXPECT_TRUE(logged("DEBUG", "主机地址: ['10.0.0.1', '10.0.0.2', '10.0.0.9', '10.0.0.7']"));

    // Addresses only: no names, no lookups.
    asked.clear();
    EXPECT_TRUE(check("user_name = bob\nuser_passwd = pw\nhosts = 10.0.0.[1-3]\n").host_names.empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(CheckConfigs, UnresolvableNamesAndSharedAddressesAreNamedAllAtOnce) {
    addresses = {{"gpu001", "10.0.0.1"}, {"a", "10.0.0.5"}, {"b", "10.0.0.6"}, {"c", "10.0.0.5"},
                 {"e", "10.0.0.5"},      {"odd", "not an address"}};
    const struct {
        const char *hosts;
        std::vector<std::string> errors;
    } cases[] = {
        {"gpu003 10.0.0.1 gpu017 gpu001", {"无法解析的主机名：gpu003, gpu017"}},
        {"gpu001 10.0.0.1", {"主机 gpu001 与 10.0.0.1 解析为同一地址 10.0.0.1"}},
        {"odd", {"无法解析的主机名：odd"}},
        {"a b 10.0.0.6 c missing e",
         {"无法解析的主机名：missing",
          "主机 a、c 与 e 解析为同一地址 10.0.0.5；主机 b 与 10.0.0.6 解析为同一地址 10.0.0.6"}},
    };
    for (const auto &c : cases) {
        asked.clear();
        EXPECT_EQ(exit_status(fmt::format("user_name = bob\nuser_passwd = pw\nhosts = {}\n", c.hosts)), 1) << c.hosts;
        for (const auto &error : c.errors) EXPECT_TRUE(logged("ERROR", error)) << c.hosts << "\n" << log_text();
    }
    EXPECT_EQ(asked.size(), 5U) << "every name of the last list was looked up";
}

TEST_F(CheckConfigs, EmptyUserNameMeansTheCurrentUser) {
    for (const char *entries : {"user_name =\nuser_passwd = pw\n", "user_passwd = pw\n"}) {
        EXPECT_EQ(check(entries).account.user_name, current_user()) << entries;
        EXPECT_TRUE(logged("INFO", "使用系统用户名: " + current_user()));
        EXPECT_TRUE(logged("WARNING", "配置获取用户账号失败，采用当前账号: " + current_user()));
    }
}

TEST_F(CheckConfigs, UserNameThatIsNoAccountNameEndsTheRunBeforeAnyQuestion) {
    for (const char *name : {"Bob", "bob;reboot", "-oProxyCommand=x", "bob smith", "1bob", "a23456789012345678901234567890123"}) {
        EXPECT_EQ(exit_status(fmt::format("user_name = {}\nuser_passwd =\n", name)), 1) << name;
        EXPECT_NE(log_text().find(fmt::format("ERROR    - 用户名\"{}\"不合法", name)), std::string::npos) << name;
    }
    EXPECT_TRUE(terminal.transcript.empty());
    for (const char *name : {"bob", "_svc", "ops-1", "a2345678901234567890123456789012"})
        EXPECT_EQ(check(fmt::format("user_name = {}\nuser_passwd = pw\n", name)).account.user_name, name);
}

TEST_F(CheckConfigs, ConfiguredPasswordIsUsedAndNeverLogged) {
    const Run_Account run = check("user_name = bob\nuser_passwd = Pa%%ss#1\n");
    EXPECT_EQ(run.account.password, "Pa%ss#1");
    EXPECT_TRUE(terminal.transcript.empty());
    EXPECT_EQ(log_text().find("Pa%"), std::string::npos);
}

TEST_F(CheckConfigs, EmptyPasswordIsAskedWithEchoOff) {
    terminal.answers = {kSilence, line("typed secret")};
    const Run_Account run = check("user_name = bob\nuser_passwd =\n");
    EXPECT_EQ(run.account.password, "typed secret");
    EXPECT_TRUE(logged("WARNING", "从配置文件获取用户密码失败！"));
    EXPECT_EQ(terminal.transcript, (std::vector<std::string>{"write:[INPUT] 配置中用户密码不能为空，请输入",
                                                             "read:30:silent", "read:30:silent", "write:\n"}));
    EXPECT_TRUE(terminal.echo);
    EXPECT_EQ(log_text().find("typed secret"), std::string::npos);
}

TEST_F(CheckConfigs, ClosedInputWhenAskingForThePasswordEndsTheRun) {
    EXPECT_EQ(exit_status("user_name = bob\nuser_passwd =\n"), 1);
    EXPECT_TRUE(terminal.echo);
    EXPECT_TRUE(logged("ERROR", "标准输入已关闭，无法读取账户信息"));
}

class CheckCredential : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        login_attempt_counter() = 0;
    }
    // Logins answer from `results` in order; each account asked for is the next of `typed`.
    Account run(std::vector<std::optional<std::string>> results, std::vector<Account> typed) {
        auto login = [this, results](const Account &account, const std::string &host) {
            tried.push_back(account.user_name + "/" + account.password + "@" + host);
            return results.at(tried.size() - 1);
        };
        auto ask = [this, typed] { return typed.at(asked++); };
        return check_credential(logger, {"cfg", "cfgpw"}, "10.0.0.1", login, ask);
    }
    std::vector<std::string> tried;
    std::size_t asked = 0;
};

TEST_F(CheckCredential, WorkingAccountIsReturnedWithoutQuestions) {
    const Account account = run({std::nullopt}, {});
    EXPECT_EQ(account.user_name + "/" + account.password, "cfg/cfgpw");
    EXPECT_EQ(asked, 0u);
}

TEST_F(CheckCredential, RefusedPasswordAsksAgainAndTheTypedAccountIsKept) {
    const Account account = run({"Permission denied: password refused", std::nullopt}, {{"ops", "good"}});
    EXPECT_EQ(tried, (std::vector<std::string>{"cfg/cfgpw@10.0.0.1", "ops/good@10.0.0.1"}));
    EXPECT_EQ(account.user_name + "/" + account.password, "ops/good");
    EXPECT_TRUE(logged("ERROR", "配置文件中账户密码错误，请重新输入"));
}

TEST_F(CheckCredential, ThreeRefusalsEndTheRunWithoutAThirdQuestion) {
    const std::string refused = "password refused";
    try {
        run({refused, refused, refused}, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
        FAIL() << "no exit";
    } catch (const Exit_Request &e) {
        EXPECT_EQ(e.status(), 1);
    }
    EXPECT_EQ(tried.size(), 3u);
    EXPECT_EQ(asked, 2u);
    const std::string log = log_text();
    const auto first = log.find("配置文件中账户密码错误，请重新输入");
    const auto second = log.find("输入账户密码错误，请重新输入", first + 1);
    const auto third = log.find("三次尝试密码均错误", second);
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && third != std::string::npos) << log;
}

TEST_F(CheckCredential, OtherLoginFailureEndsTheRunAtOnce) {
    EXPECT_THROW(run({"connection refused"}, {{"a", "1"}}), Exit_Request);
    EXPECT_EQ(asked, 0u);
    EXPECT_TRUE(logged("ERROR", "ssh连接失败，失败原因：connection refused"));
}

using CredentialInput = Config_Fixture;

TEST_F(CredentialInput, AsksAgainAfterSilenceEmptyOrInvalidAnswers) {
    Fake_Terminal terminal;
    terminal.answers = {kSilence, line("  "), line("Bad;Name"), line(" ops \r"), kSilence, line(""), line(" s3cret ")};
    const Account account = get_credential_from_input(logger, terminal.io());
    EXPECT_EQ(account.user_name, "ops");
    EXPECT_EQ(account.password, "s3cret");
    const std::string user_prompt = "write:\r[INPUT] 请输入测试账号用户名： ";
    const std::string password_prompt = "write:[INPUT] 请输入测试账号密码： \n";
    EXPECT_EQ(terminal.transcript, (std::vector<std::string>{
                                       user_prompt, "read:30:echo", user_prompt, "read:30:echo", user_prompt,
                                       "read:30:echo", user_prompt, "read:30:echo",
                                       password_prompt, "read:30:silent", password_prompt, "read:30:silent",
                                       password_prompt, "read:30:silent",
                                   }));
    EXPECT_TRUE(terminal.echo);
    EXPECT_TRUE(logged("ERROR", "用户名不能为空，请重新输入！"));
    EXPECT_TRUE(logged("ERROR", "密码不能为空，请重新输入！"));
    EXPECT_TRUE(logged("DEBUG", "用户输入的用户名为：ops"));
    EXPECT_TRUE(logged("INFO", "账户密码已输入"));
    EXPECT_EQ(log_text().find("s3cret"), std::string::npos);
}

TEST_F(CredentialInput, ClosedInputEndsTheRunWithEchoRestored) {
    for (const auto &answers : {std::deque<Terminal_Io::Read>{}, std::deque<Terminal_Io::Read>{line("ops")}}) {
        Fake_Terminal terminal;
        terminal.answers = answers;
        EXPECT_THROW(get_credential_from_input(logger, terminal.io()), Exit_Request);
        EXPECT_TRUE(terminal.echo);
    }
    EXPECT_TRUE(logged("ERROR", "标准输入已关闭，无法读取账户信息"));
}

}  // namespace
