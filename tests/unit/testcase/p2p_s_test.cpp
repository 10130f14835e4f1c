// The super-node P2P test over scripted nodes: the script's command from the lowest host, the
// verdict from its JSON result, the fallback to the configured hosts in a diagnosis, and the ends
// through the test's catch-all.
#include "testcase/p2p_s.h"

#include <gtest/gtest.h>

#include "../support/config_fixture.h"
#include "../support/scripted_session.h"
#include "base/file_io.h"
#include "global_var.h"

namespace {

using Lines = std::vector<std::string>;

const std::string A = "10.0.0.1", B = "10.0.0.2", C = "10.0.0.3", D = "10.0.0.4";
const std::string kScript = "/opt/qora/tools/vcoll/inspector/supernode_p2p.sh";
const std::string kCd = "cd /opt/qora/tools/vcoll/inspector";

// The scripted nodes answer by command text, so this must match what the test sends to the
// character. The default limit is "300.0" because a configured 300 is sent with a decimal, and the
// closing echo makes the exit status the last thing in the reply.
std::string command(const std::string &bitmap, const std::string &hosts, const std::string &limit = "300.0") {
    return "OUTPUT_JSON=1 USE_NODE=" + bitmap + " timeout " + limit + " " + kScript + " " + hosts + "; echo $?";
}

// The two flags are inserted as raw JSON, so the caller supplies the quotes: "\"0\"" gives the
// string "0", a bare "0" gives the number. The bandwidths are always strings.
std::string transfer(int src, int dst, const std::string &bw, const std::string &data, const std::string &result) {
    return "{\"srcIndex\":" + std::to_string(src) + ",\"dstIndex\":" + std::to_string(dst) + ",\"bandwidth\":\"" + bw +
           "\",\"thresholdBandwidth\":\"40.0\",\"isDataError\":" + data + ",\"isResultError\":" + result + "}";
}

// The script's reply: a line of its own, then the JSON object with the status digit glued to it.
std::string reply(const Lines &transfers,
                  const std::string &counts = "2,\"resultErrorTransferCount\":0,\"dataErrorTransferCount\":0") {
    // The default counts argument starts with the value of transferCount and carries the two error
    // counts behind it, so one string fills three members. It stays at 2 and zero errors whatever
    // transfers are passed.
    std::string info;
    for (const auto &t : transfers) info += (info.empty() ? "" : ",") + t;
    return "supernode_p2p.sh: 2 hosts, 1 GPUs each\r\n{\"transferCount\":" + counts + ",\"transferInfo\":[" + info +
           "]}0\r\n";
}

class P2PSTest : public Config_Fixture {
  protected:
    // auto_test is a process-wide setting, so it is saved here and put back in TearDown; otherwise
    // a diagnosis set up by one test would leak into the next. The reply to kCd names no host and
    // so serves whichever node turns out to be the lowest.
    void SetUp() override {
        Config_Fixture::SetUp();
        saved_auto_ = global_var.auto_test;
        global_var.auto_test = false;
        set_hosts("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4");
        set_config("test_shell = " + kScript + "\nto_limit = 300\n");
        world->reply(kCd, "");
    }
    void TearDown() override {
        global_var.auto_test = saved_auto_;
        Config_Fixture::TearDown();
    }
    // Rewrites the whole file, so the user name has to be repeated. These are the configured
    // hosts, which are separate from the hosts handed to run().
    void set_hosts(const std::string &hosts) {
        write("config.ini", "[base]\nuser_name = alice\nhosts = " + hosts + "\n");
    }
    void set_config(const std::string &section) { write("advanced_config.ini", "[p2p_s]\n" + section); }
    // Hosts are passed on unsorted, which lets a test prove the sorting. The directory given here
    // is the one under which p2p_s/result is expected.
    Run_Context run(Lines hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }
    // An absent file gives nullopt and an emptied one gives "", so comparing with "" also proves
    // that the file exists.
    std::optional<std::string> result() const { return read_file(dir + "/p2p_s/result"); }
    // Drops the lines that begin with "bind ", which belong to the session's setup, and leaves the
    // commands the test itself sent, in order.
    Lines commands(const std::string &host) const {
        Lines out;
        for (const auto &line : world->lines(host))
            if (line.rfind("bind ", 0) != 0) out.push_back(line);
        return out;
    }

    // Must stay declared above `use`: members are initialised in order of declaration, and the
    // factory is built from this pointer.
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use{world};
    bool saved_auto_ = false;
};

}  // namespace

TEST_F(P2PSTest, TheScriptRunsFromTheLowestHostOverTheSortedHosts) {
    const std::string cmd = command("01100000", "10.0.0.2,10.0.0.3");
    world->reply(cmd, reply({transfer(0, 1, "48.63", "\"0\"", "\"0\""), transfer(1, 0, "48.64", "\"0\"", "\"0\"")}), B);
    write("p2p_s/result", "p2p_s 测试: 异常 [FAIL]\n");  // an earlier run's verdict goes

    // The hosts are given highest first, so the command on B and the order of its host list can
    // only come out right if they are sorted.
    P2P_Test_S test(run({C, B}));
    EXPECT_TRUE(test.execute_test());

    EXPECT_EQ(commands(B), (Lines{kCd, cmd}));
    // Looks at the raw lines rather than commands(), so even session setup on C would be noticed:
    // one login serves the whole test.
    EXPECT_TRUE(world->lines(C).empty());
    EXPECT_EQ(result(), "p2p_s 测试: 正常 [PASS]\n");
    for (const auto &[level, message] : std::vector<std::pair<std::string, std::string>>{
             {"DEBUG", "排序后的IP地址:"},
             {"DEBUG", "10.0.0.2"},
             {"DEBUG", "10.0.0.3"},
             {"DEBUG", "所有IP地址都是连续的"},
             {"DEBUG", "cmd:" + cmd},
             {"DEBUG", "总览：一共传输2次，带宽过低0次，数据校验错误0次"},
             {"DEBUG", "[从GPU1到GPU0传输] 实际带宽：48.64, 阈值：40.0, 带宽比对结果：0, 数据校验结果：0"},
             {"INFO", "p2p_s 测试: 正常 [PASS]"},
             {"INFO", "p2p_s测试日志路径：" + dir + "/p2p_s"},
         })
        EXPECT_TRUE(logged(level, message)) << message;
    // The loop above only proves that both addresses were logged; comparing positions proves that
    // they were logged in sorted order.
    EXPECT_LT(log_text().find("DEBUG    - 10.0.0.2\n"), log_text().find("DEBUG    - 10.0.0.3\n"));
    // The prompt is awaited beyond the script's own limit, so `timeout` ends it first.
    EXPECT_EQ(world->session_timeouts(), (std::vector<Wait_Timeout>{std::chrono::milliseconds(330000)}));
}

TEST_F(P2PSTest, FailedTransfersAndAFailedScriptFailTheTest) {
    // Transfer 0 -> 1 is too slow, 1 -> 0 fails its data check (the number 0 is no clear flag).
    const std::string cmd = command("11000000", "10.0.0.1,10.0.0.2");
    // The counts in this reply still claim zero errors, so the failure expected below has to come
    // from the flags of the single transfers.
    world->reply(cmd, reply({transfer(0, 1, "12.50", "\"0\"", "\"1\""), transfer(1, 0, "48.64", "0", "\"0\"")}), A);
    P2P_Test_S test(run({A, B}));
    EXPECT_FALSE(test.execute_test());
    const std::string slow = "从GPU0到GPU1传输 带宽过低，阈值：40.0 实际：12.50";
    EXPECT_EQ(result(), slow + "\n从GPU1到GPU0传输 数据校验错误\np2p_s 测试: 异常 [FAIL]\n");
    EXPECT_TRUE(logged("ERROR", slow));
    EXPECT_TRUE(logged("ERROR", "从GPU1到GPU0传输 数据校验错误"));
    EXPECT_TRUE(logged("ERROR", "p2p_s 测试: 异常 [FAIL]"));

    // The script exits 1: its whole reply goes to the result file. A limit in fractions stays so.
    set_config("test_shell = " + kScript + "\nto_limit = 12.5\n");
    // The hosts are D and C, so the third and fourth characters are set and the script runs on C,
    // the lower one.
    const std::string failing = command("00110000", "10.0.0.3,10.0.0.4", "12.5");
    world->reply(failing, "supernode_p2p.sh: cannot reach 10.0.0.4\r\n1\r\n", C);
    P2P_Test_S second(run({D, C}));
    EXPECT_FALSE(second.execute_test());
    // The file holds the command, then the reply with its final line break cut to a plain newline,
    // then the verdict. Nothing of the first run remains, although its test object is still in
    // scope.
    EXPECT_EQ(result(), failing + "\r\nsupernode_p2p.sh: cannot reach 10.0.0.4\r\n1\np2p_s 测试: 异常 [FAIL]\n");
    EXPECT_TRUE(logged("ERROR", "测试没有正常启动，详情请查看日志: " + dir + "/p2p_s/result"));
    EXPECT_TRUE(logged("DEBUG", "fail result: 1"));
}

TEST_F(P2PSTest, AScriptPathAsOperatorsWriteItIsExpandedByTheNodesShell) {
    // The configured value has its own double quotes and a space in the path. The variable must
    // stay expandable on the node, so it is sent in double quotes, while the rest goes in single
    // quotes to keep "super node" in one word.
    set_config("test_shell = \"$QORA_PATH/tools/super node/p2p.sh\"\nto_limit = 300\n");
    const std::string cd = "cd \"$QORA_PATH\"'/tools/super node'";
    const std::string cmd =
        "OUTPUT_JSON=1 USE_NODE=11000000 timeout 300.0 \"$QORA_PATH\"'/tools/super node/p2p.sh' "
        "10.0.0.1,10.0.0.2; echo $?";
    world->reply(cd, "", A);
    world->reply(cmd, reply({transfer(0, 1, "48.63", "\"0\"", "\"0\"")}), A);
    P2P_Test_S test(run({A, B}));
    EXPECT_TRUE(test.execute_test());
    EXPECT_EQ(commands(A), (Lines{cd, cmd}));
}

TEST_F(P2PSTest, ADiagnosisChecksTheConfiguredHostsInstead) {
    global_var.auto_test = true;
    const std::string cmd = command("10100000", "10.0.0.1,10.0.0.3");
    world->reply(cmd, reply({transfer(0, 1, "48.63", "\"0\"", "\"0\"")}), A);
    // The hosts to run on are still the given A and C, as the bitmap 10100000 shows; only the
    // check for gaps moves to the four configured addresses, which have none.
    P2P_Test_S test(run({C, A}));
    EXPECT_TRUE(test.execute_test());
    EXPECT_EQ(commands(A), (Lines{kCd, cmd}));
    EXPECT_FALSE(logged("ERROR", "发现IP地址不连续:"));
}

TEST_F(P2PSTest, ErrorsEndTheTestThroughItsCatchAll) {
    struct Case {
        const char *name;
        Lines hosts;
        bool auto_test;
        std::string configured;
        std::string config;
        std::string script_reply;  // the command's reply on A; "hang": it never returns
        Lines errors;              // logged at ERROR, the catch-all's line last
    };
    const std::string config = "test_shell = " + kScript + "\nto_limit = 300\n";
    const std::string all = "10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4";
    const Case cases[] = {
        {"a single host", {A}, false, all, config, "", {"p2p_s测试失败：测试节点数量需要至少为2"}},
        {"a gap outside a diagnosis",
         {A, C},
         false,
         all,
         config,
         "",
         {"发现IP地址不连续:", "在 10.0.0.1 和 10.0.0.3 之间缺失IP: 10.0.0.2", "p2p_s测试失败：发现IP地址不连续"}},
        {"a gap in a diagnosis whose configured hosts have one too",
         {A, C},
         true,
         "10.0.0.1 10.0.0.3",
         config,
         "",
         {"p2p_s测试失败：发现IP地址不连续"}},
        {"a limit that is no number",
         {A, B},
         false,
         all,
         "test_shell = " + kScript + "\nto_limit = 5min\n",
         "",
         {"p2p_s测试失败：配置项p2p_s->to_limit的值5min不是有效的数字，测试无法进行"}},
        {"no script",
         {A, B},
         false,
         all,
         "to_limit = 300\n",
         "",
         {"p2p_s测试失败：配置项p2p_s->test_shell未设置，测试无法进行"}},
        {"a script path that would run a second command",
         {A, B},
         false,
         all,
         "test_shell = $(id)/run.sh\nto_limit = 300\n",
         "",
         {"p2p_s测试失败：配置项p2p_s->test_shell的值\"$(id)/run.sh\"含有执行其他命令的字符（; | & < > ` $( "
          "换行），测试无法进行"}},
        {"a result that is no JSON",
         {A, B},
         false,
         all,
         config,
         "supernode_p2p.sh: done\r\n{\"transferCount\":2,}0\r\n",
         {"p2p_s测试失败：[json.exception.parse_error.101] parse error at line 1, column 20: syntax error while "
          "parsing "
          "object key - unexpected '}'; expected string literal"}},
        {"a missing member",
         {A, B},
         false,
         all,
         config,
         "{\"transferCount\":2}0\r\n",
         {"p2p_s测试失败：[json.exception.out_of_range.403] key 'resultErrorTransferCount' not found"}},
        {"a script that never returns",
         {A, B},
         false,
         all,
         config,
         "hang",
         {"p2p_s测试失败：节点在0秒内没有应答，命令已中断"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log, so the errors collected below belong to this case alone.
        write("detailed_info", "");
        global_var.auto_test = c.auto_test;
        set_hosts(c.configured);
        set_config(c.config);
        // One command suits the cases that get as far as the script, since those all run on A and
        // B. In the others the reply registered for it goes unused.
        const std::string cmd = command("11000000", "10.0.0.1,10.0.0.2");
        if (c.script_reply == "hang")
            world->reply(cmd, ScriptedReply{"supernode_p2p.sh: 2 hosts\r\n", false}, A);
        else
            world->reply(cmd, c.script_reply, A);

        P2P_Test_S test(run(c.hosts));
        EXPECT_FALSE(test.execute_test());

        // Collects the text after each ERROR mark up to the end of its line. Comparing the
        // complete list, not single messages, makes an additional or reordered error fail the case
        // too.
        Lines errors;
        const std::string text = log_text(), mark = "ERROR    - ";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            errors.push_back(text.substr(at + mark.size(), text.find('\n', at) - at - mark.size()));
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(result(), "");  // emptied, and no verdict
        EXPECT_TRUE(logged("INFO", "p2p_s测试日志路径：" + dir + "/p2p_s"));
    }
    // The world is shared by all cases, so this relies on the hanging one being last: a case added
    // after it that sends commands to A would change the final line.
    EXPECT_EQ(world->lines(A).back(), "^C");  // the hanging script was interrupted
}
