// The RDMA write test over fake nodes whose shells keep the exit status of the last command, run
// background servers and hang until interrupted: commands, waits, files, messages and verdicts.
#include "testcase/ib_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "../support/config_fixture.h"
#include "base/file_io.h"
#include "base/pcre_regex.h"
#include "global_var.h"
#include "remote/session_factory.h"

namespace {

// Drives IB_Write_Test end to end without a network: Fake_Shell sits behind the session factory,
// and the lines sent, the files written and the log are compared with exact text. A test writes
// its settings, logs the device and rate records the run looks up, sets a responder where the
// default reply will not do, then calls execute_test. What a session sends is kept in the shared
// Fake_Nodes; the answer waits in that session's own buffer until wait_prompt or expect takes it
// out. The responder must be set before the run, because sessions call it without a lock.
constexpr const char *kPrompt = "[fake]$ ";
// The shell turns this into ib_write_sync_42, so the answer differs from the echoed command line
// and a search for the answer cannot stop at the echo.
constexpr const char *kSync = "echo ib_write_sync_$((6*7))";
// Kills the current background job and waits until it is gone, with the shell's messages
// discarded. It ends in kSync, so Fake_Shell answers it in its sync branch and the responder never
// sees it.
const std::string kKill = std::string("kill %% 2>/dev/null; wait 2>/dev/null; ") + kSync;

// The status counts only for a foreground line that returns; for a background line or a hanging
// one Fake_Shell ignores it.
struct Node_Reply {
    std::string output;  // CR LF line ends
    int status = 0;
    bool hang = false;  // runs until Ctrl-C (status 130)
};
// What a node answers to a command line; `background` for a line sent with " &".
using Responder = std::function<Node_Reply(const std::string &host, const std::string &line, bool background)>;

// One line as a session sent it; Ctrl-C is kept here too, as "^C".
struct Sent {
    std::string host, line;
    Wait_Timeout wait;  // what the caller waited for its prompt
};

// State shared by all sessions of a test. The mutex guards sent and logins, but not respond, which
// sessions may call at the same time, so a responder should only read what it captures. Tests read
// logins directly once execute_test has returned.
class Fake_Nodes {
  public:
    // By default every command succeeds with status 0 and prints nothing.
    Responder respond = [](const std::string &, const std::string &, bool) { return Node_Reply{}; };

    // Returns where the line is kept, so the session that sent it can note its wait: a host may
    // have several sessions at once, and the host's last line may be another session's.
    std::size_t record(const std::string &host, const std::string &line) {
        std::lock_guard lock(mutex);
        sent.push_back({host, line, std::nullopt});
        // Entries are only ever appended, so an index stays valid even when push_back moves the
        // elements; a pointer or reference would not.
        return sent.size() - 1;
    }
    void record_wait(std::size_t index, Wait_Timeout wait) {
        std::lock_guard lock(mutex);
        sent[index].wait = wait;
    }
    void record_login(const std::string &host) {
        std::lock_guard lock(mutex);
        logins.push_back(host);
    }
    // Lines sent to the host, without the login's own.
    std::vector<std::string> lines(const std::string &host) const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        // Lines of several sessions on one host come out mixed in order of arrival, so comparing
        // the whole list makes sense only where the host has a single session.
        for (const auto &s : sent)
            if (s.host == host && s.line.rfind("bind ", 0) != 0) out.push_back(s.line);
        return out;
    }
    // Searches all hosts and returns the first match, so the line asked for must be unique in the
    // test. An empty result means that the line was never sent or that no limited wait was noted
    // for it.
    Wait_Timeout wait_of(const std::string &line) const {
        std::lock_guard lock(mutex);
        for (const auto &s : sent)
            if (s.line == line) return s.wait;
        return std::nullopt;
    }

    mutable std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<std::string> logins;
};

// One shell on one host. pending_ holds output not yet read: send_line and send_control append to
// it, wait_prompt and expect cut from its front and leave the text before the match in before_.
// Nothing here really waits, so a timeout shows at once.
class Fake_Shell : public Session {
  public:
    explicit Fake_Shell(Fake_Nodes &nodes) : nodes_(nodes) {}
    void login(const std::string &host, const std::string &, const std::string &, int, bool, bool) override {
        nodes_.record_login(host);
        host_ = host;
    }
    void send_line(std::string_view text) override {
        const std::string line(text);
        last_sent_ = nodes_.record(host_, line);
        // The line is echoed as a terminal would do, which is why expected error files and log
        // messages begin with the command itself.
        pending_ += line + "\r\n";
        // Answered from the status kept by the last foreground command, without asking the
        // responder. After a Ctrl-C the text before the prompt is thus "echo $?", CR LF, "130", CR
        // LF.
        if (line == "echo $?") {
            pending_ += std::to_string(status_) + "\r\n" + kPrompt;
        } else if (line.ends_with(kSync)) {
            // The suffix test catches both the bare kSync and kKill. The kept status stays as it
            // was.
            pending_ += std::string("ib_write_sync_42\r\n") + kPrompt;
        } else if (line.ends_with(" &")) {
            // Only the final " &" is cut off, so a server line ending in two spaces and "&"
            // reaches the responder with one trailing space. The output goes behind the prompt,
            // since the shell is free again while the server prints.
            const auto reply = nodes_.respond(host_, line.substr(0, line.size() - 2), true);
            pending_ += std::string("[1] 4242\r\n") + kPrompt + reply.output;
        } else {
            const auto reply = nodes_.respond(host_, line, false);
            pending_ += reply.output;
            // A hanging command leaves its output without a prompt, so the next wait_prompt fails,
            // and the old status stays until Ctrl-C sets 130.
            hanging_ = reply.hang;
            if (!hanging_) {
                pending_ += kPrompt;
                status_ = reply.status;
            }
        }
    }
    // On failure the output stays in pending_, so a wait after Ctrl-C returns it again together
    // with "^C". The error file of the hanging client depends on that.
    bool wait_prompt(Wait_Timeout timeout) override {
        // A later wait for the same line overwrites the earlier one; only the last is kept.
        if (last_sent_) nodes_.record_wait(*last_sent_, timeout);
        const auto pos = pending_.find(kPrompt);
        if (pos == std::string::npos) {
            before_ = pending_;
            return false;
        }
        before_ = pending_.substr(0, pos);
        pending_.erase(0, pos + std::string_view(kPrompt).size());
        return true;
    }
    std::string text_before() const override { return before_; }
    // Entries are tried in list order, not by where they match: an earlier entry wins even if a
    // later one matches nearer the front. With no match the TimeOut entry's index is returned, and
    // without such an entry the call throws; the output is left unread in both cases.
    std::size_t expect(const std::vector<ExpectEntry> &entries, Wait_Timeout) override {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind() != ExpectEntry::Kind::Pattern) continue;
            if (auto m = PcreRegex(entries[i].pattern()).search(pending_)) {
                before_ = pending_.substr(0, m->start());
                pending_.erase(0, m->end());
                return i;
            }
        }
        before_ = pending_;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].kind() == ExpectEntry::Kind::TimeOut) return i;
        throw Session_Error("Timeout exceeded.");
    }
    void send_control(char) override {
        // Moving last_sent_ to the "^C" entry keeps the wait that follows from overwriting the one
        // noted for the interrupted command.
        last_sent_ = nodes_.record(host_, "^C");
        // With nothing running, the key is recorded but adds neither output nor a prompt.
        if (!hanging_) return;
        hanging_ = false;
        status_ = 130;
        pending_ += std::string("^C\r\n") + kPrompt;
    }
    void set_transcript(const std::string &) override {}
    // Must match kPrompt, here with the regex characters escaped; change the two together.
    std::string prompt_pattern() const override { return "\\[fake\\]\\$ "; }

  private:
    Fake_Nodes &nodes_;
    std::string host_, pending_, before_;
    // Empty until the first line is sent, so a wait before that is not recorded.
    std::optional<std::size_t> last_sent_;
    int status_ = 0;
    bool hanging_ = false;
};

// The reply of the responders to a background line. It begins with CR LF because it lands right
// behind a prompt.
const std::string kWaiting = "\r\n************************************\r\n* Waiting for client to connect... *\r\n";

// A header and one row whose fourth column is the average. It is passed as text, so tests control
// the exact digits. The closing CR LF matters: the result file lacks it, and the comparison cuts
// those two characters off.
std::string result_lines(const std::string &average) {
    return " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]\r\n"
           " 8000000    5          23413.82           " +
           average + "             0.003068\r\n";
}

// Replaces the process-wide session factory for the length of one test. The logger passed in
// Run_Context is also an input: the device and rate records that tests log beforehand are what the
// run finds there.
class IbWriteTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        // Each session gets a shell of its own, but all refer to the same nodes.
        previous_ = set_session_factory([this](Wait_Timeout) { return std::make_unique<Fake_Shell>(nodes); });
    }
    void TearDown() override {
        // The installed factory captures this fixture, so the previous one must be back before the
        // fixture is destroyed.
        set_session_factory(previous_);
        Config_Fixture::TearDown();
    }
    Run_Context run(std::vector<std::string> hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }
    void settings(const std::string &lines) { write("config.ini", "[ib_write]\n" + lines); }
    std::optional<std::string> file(const std::string &name) const { return read_file(dir + "/ib_write/" + name); }
    // Healthy nodes: every command works, servers wait, clients measure `average`.
    void healthy(const std::string &average = "23404.46") {
        // The average is captured by copy because the responder outlives this call. The default of
        // 23404.46 lies above the 17920.0 threshold that a rate record of 200 gives.
        nodes.respond = [average](const std::string &, const std::string &line, bool background) {
            // Has to be tested first: server lines contain "ib_write_bw -d" as well and would
            // otherwise get a measurement.
            if (background) return Node_Reply{kWaiting};
            if (line.find("ib_write_bw -d") != std::string::npos) return Node_Reply{result_lines(average)};
            return Node_Reply{};
        };
    }

    Fake_Nodes nodes;

  private:
    Session_Factory previous_;
};

}  // namespace

// Each of the two devices serves once while the other is the client. The first client finishes;
// the second prints one line and hangs, which must end in Ctrl-C, status 130 and a failed verdict.
TEST_F(IbWriteTest, SingleHostPairsTheLocalDevicesInOneShellAndStopsAClientThatNeverReturns) {
    settings("use_gpu = 0\nport = 18515\n");
    logger.log(INFO, "[127.0.0.1] RDMA Active device: mlx5_0, mlx5_1");
    logger.log(DEBUG, "[127.0.0.1] RDMA bandwidth:200");
    // The number in the name is the server's device: to_0 runs on mlx5_1 and writes to mlx5_0.
    const std::string to_0 = "ib_write_bw -d mlx5_1 -n 5 -s 8000000 127.0.0.1 --port=18515 ";
    const std::string to_1 = "ib_write_bw -d mlx5_0 -n 5 -s 8000000 127.0.0.1 --port=18515 ";
    nodes.respond = [&](const std::string &, const std::string &line, bool background) {
        if (background) return Node_Reply{kWaiting};
        if (line == to_0) return Node_Reply{result_lines("23404.46")};
        if (line == to_1) return Node_Reply{" local address: LID 0000\r\n", 0, true};
        return Node_Reply{};
    };

    IB_Write_Test test(run({"127.0.0.1"}), "ib");
    EXPECT_FALSE(test.execute_test());

    EXPECT_EQ(nodes.logins, std::vector<std::string>{"127.0.0.1"});  // the one local session
    // The full order matters: tool check, server, sync, client, status, kill. Both servers use
    // port 18515 in the same shell, so the first must be gone before the second starts.
    EXPECT_EQ(nodes.lines("127.0.0.1"),
              (std::vector<std::string>{"command -v ib_write_bw >/dev/null 2>&1", "echo $?",
                                        "ib_write_bw -d mlx5_0 -n 5 -s 8000000 --port=18515  &", kSync, to_0, "echo $?",
                                        kKill, "ib_write_bw -d mlx5_1 -n 5 -s 8000000 --port=18515  &", kSync, to_1,
                                        "^C", "echo $?", kKill}));
    // With no to_limit set, the client is given ten minutes before it is interrupted.
    EXPECT_EQ(nodes.wait_of(to_1), std::chrono::milliseconds(600000));
    // The file name reads client to server. It holds both commands, then the echoed client line
    // and its output without the last CR LF, then the Done line.
    EXPECT_EQ(file("127.0.0.1/mlx5_1_to_mlx5_0"),
              "[server_cmd]:ib_write_bw -d mlx5_0 -n 5 -s 8000000 --port=18515 \n[client_cmd]:" + to_0 + "\n" + to_0 +
                  "\r\n" + result_lines("23404.46").substr(0, result_lines("23404.46").size() - 2) +
                  "\n mlx5_1_to_mlx5_0 Done");
    EXPECT_EQ(file("127.0.0.1/mlx5_0_to_mlx5_1.err"), to_1 + "\r\n local address: LID 0000\r\n^C");
    // With a single host the report quotes the error output itself, indented and with plain line
    // ends; the two-host reports below give the path of the error file instead.
    EXPECT_EQ(file("result.txt"),
              "ib_write_bw 测试: 异常 [FAIL]\n127.0.0.1:\n\n    通信异常:mlx5_0,->,mlx5_1 报错内容: \n        " + to_1 +
                  "\n         local address: LID 0000\n        ^C\n");
    EXPECT_TRUE(logged("INFO", "检查IB网卡目标是：['mlx5_0', 'mlx5_1']"));
    EXPECT_TRUE(logged("INFO", "ib EXECUTE DONE on 127.0.0.1"));
    EXPECT_TRUE(logged("ERROR", "[127.0.0.1] 执行 " + to_1 + ", 结果是 echo $?\r\n130"));
    EXPECT_TRUE(logged("ERROR", "mlx5_0_to_mlx5_1 Failed: 130\n可查看日志文件检查原因：\n" + dir +
                                    "/ib_write/127.0.0.1/mlx5_0_to_mlx5_1.err"));
    EXPECT_TRUE(logged("ERROR", "ib_write_bw 测试: 异常 [FAIL]"));
    EXPECT_TRUE(logged("INFO", "ib_write测试日志路径：" + dir + "/ib_write"));
}

// Each host serves once and both clients fail, one with output and status 1, the other silently
// with 124. The two must be reported differently.
TEST_F(IbWriteTest, RocePairsWriteToTheServersDeviceAddressAndReportFailedAndTimedOutClients) {
    settings("use_gpu = 0\ngrid_index = 3\nto_limit = 60\n");
    for (const char *host : {"10.0.0.1", "10.0.0.2"}) logger.logf(INFO, "[{}] RDMA Active device: mlx5_0", host);
    logger.log(DEBUG, "[10.0.0.1] RDMA bandwidth:200");
    const std::string to_a = "timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 192.168.1.1 --port=18516 ";
    const std::string to_b = "timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 192.168.1.2 --port=18516 ";
    nodes.respond = [&](const std::string &host, const std::string &line, bool background) {
        if (background) return Node_Reply{kWaiting};
        // The address is found in two steps, device to interface and interface to address. Both
        // hosts name the interface ens1f0, so only the host tells the two addresses apart.
        if (line.starts_with("ibdev2netdev")) return Node_Reply{"ens1f0\r\n"};
        if (line.starts_with("ifconfig ens1f0"))
            return Node_Reply{host == "10.0.0.1" ? "192.168.1.1\r\n" : "192.168.1.2\r\n"};
        if (line == to_a) return Node_Reply{" Completion with error at client\r\n Failed status 12\r\n", 1};
        if (line == to_b) return Node_Reply{"", 124};  // stopped by its time limit
        return Node_Reply{};
    };

    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2"}), "roce");
    EXPECT_FALSE(test.execute_test());

    const auto a = nodes.lines("10.0.0.1");
    for (const std::string &line :
         {std::string(R"(ibdev2netdev | awk -v dev_name="mlx5_0" '$1==dev_name {print $5}')"),
          std::string(R"(ifconfig ens1f0 | awk '$1=="inet" {sub(/^addr:/, "", $2); print $2}')"),
          std::string("timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 --port=18516  &"), to_b, kKill})
        EXPECT_NE(std::find(a.begin(), a.end(), line), a.end()) << line;
    // The 60 s limit plus 30 s.
    EXPECT_EQ(nodes.wait_of(to_b), std::chrono::milliseconds(90000));  // beyond the limit, so 124 arrives

    // Directories are nested server first, then client, so this is the failure of to_a.
    const std::string err_a = dir + "/ib_write/10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0.err";
    EXPECT_EQ(read_file(err_a), "\n Completion with error at client\r\n Failed status 12");
    EXPECT_TRUE(logged("ERROR", "[10.0.0.1] 执行 " + to_b + ", 结果是 echo $?\r\n124"));
    EXPECT_TRUE(
        logged("ERROR", "mlx5_0(10.0.0.1)==write_bw==>mlx5_0(10.0.0.2) Failed: 124\n可查看日志文件检查原因：\n" + dir +
                            "/ib_write/10.0.0.2/10.0.0.1/mlx5_0_to_mlx5_0.err"));
    EXPECT_TRUE(logged("INFO", "[10.0.0.2] 检查IB网卡目标是：['mlx5_0']"));
    EXPECT_TRUE(logged("DEBUG", "找到对端10.0.0.1的RDMA Active device为['mlx5_0']"));
    // A client that printed nothing leaves no error file: its pair has no result line.
    EXPECT_EQ(
        file("result.txt"),
        "ib_write_bw 测试: 异常 [FAIL]\n10.0.0.1:\n\n    通信异常:10.0.0.2,mlx5_0,->,10.0.0.1,mlx5_0 报错日志: \n" +
            err_a + "\n\n10.0.0.2:\n\n    通信异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_0: 请手动检查环境!\n");
}

// Three hosts have six ordered pairs, but the ring forms only three of them. The missing three
// must not turn the verdict into a failure.
TEST_F(IbWriteTest, GpuRingOnThreeHostsRunsTwoRoundsAndTheAnalysisPassesOverUnformedPairs) {
    settings("use_gpu = 1\ngpu_list = 0\n");
    for (const char *host : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        logger.logf(INFO, "[{}] RDMA Active device: mlx5_0", host);
    logger.log(DEBUG, "[10.0.0.1] RDMA bandwidth:200");
    healthy();

    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2", "10.0.0.3"}), "ib");
    EXPECT_TRUE(test.execute_test());

    // A pair counts as formed if its result file exists. Server and client run over all nine
    // combinations, so a host paired with itself would show up too.
    std::vector<std::string> formed;
    for (const auto &server : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        for (const auto &client : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
            if (file(fmt::format("{}/{}/mlx5_0_gpu0_to_mlx5_0_gpu0", server, client)))
                formed.push_back(fmt::format("{}<{}", server, client));
    EXPECT_EQ(formed, (std::vector<std::string>{"10.0.0.1<10.0.0.2", "10.0.0.2<10.0.0.3", "10.0.0.3<10.0.0.1"}));
    // With "ib" the client is given the server's host address, not a device address as with
    // "roce", and gpu_list 0 appears as --use_qora=0.
    const auto b = nodes.lines("10.0.0.2");
    EXPECT_NE(
        std::find(b.begin(), b.end(), "ib_write_bw -d mlx5_0 -n 5 -s 8000000 10.0.0.1 --use_qora=0  --port=18516 "),
        b.end());
    // From the rate record of 200: 200 × 1024 / 8 is 25600, and 17920 is 70% of that.
    EXPECT_TRUE(logged("DEBUG", "ib_write_bw 带宽阈值为17920.0 MB"));
    EXPECT_TRUE(logged("DEBUG", "开始 Round 2 ib_write_bw 测试..."));
    EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 正常 [PASS]\n");
    EXPECT_TRUE(logged("INFO", "ib_write_bw 测试: 正常 [PASS]"));
}

TEST_F(IbWriteTest, AMissingToolEndsTheTestBeforeAnyPair) {
    // Every host is checked at once; the first one without the tool in host order is the one
    // named, whichever answered first, and the lines of the hosts after it stay out of the log.
    settings("test_exec = \"$QORA_PATH/perf tools/ib_write_bw\"\n");
    for (const char *host : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        logger.logf(INFO, "[{}] RDMA Active device: mlx5_0", host);
    nodes.respond = [](const std::string &host, const std::string &line, bool) {
        // The condition covers both tests, so 1 is returned only for the tool check on the second
        // and third host.
        return Node_Reply{"", line.starts_with("command -v") && host != "10.0.0.1" ? 1 : 0};
    };
    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2", "10.0.0.3"}), "ib");
    EXPECT_FALSE(test.execute_test());

    // The variable stays in double quotes so the shell expands it, while the rest is in single
    // quotes so the space in "perf tools" does not split the path. Nothing follows the check.
    EXPECT_EQ(
        nodes.lines("10.0.0.2"),
        (std::vector<std::string>{"command -v \"$QORA_PATH\"'/perf tools/ib_write_bw' >/dev/null 2>&1", "echo $?"}));
    EXPECT_EQ(file("result.txt"),
              "ib_write_bw 测试: 异常 [FAIL] \n[10.0.0.2] 未找到可执行文件\"$QORA_PATH/perf tools/ib_write_bw\"");
    EXPECT_TRUE(logged("INFO", "可修改配置文件advanced_config.ini中ib_write->test_exec项，指定测试程序路径"));
    // First and last mention are the same, so the record logged above is the only line in the log
    // with that host's tag.
    EXPECT_EQ(log_text().rfind("[10.0.0.3]"), log_text().find("[10.0.0.3] RDMA Active device"));
    EXPECT_EQ(nodes.logins.size(), 3u);
}

// These values would become part of a shell line, so each must be refused with its own message
// before a session opens.
TEST_F(IbWriteTest, SettingsThatCannotBeSentFailTheTestBeforeAnyLogin) {
    // Not only text is refused: the list "0, 1" and the negative -1 fail the integer check too,
    // while bw_limit is checked as a number and has another message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"use_gpu = 1\n", "配置项ib_write->gpu_list未设置，测试无法进行"},
        {"use_gpu = 1\ngpu_list = 0, 1\n", "配置项ib_write->gpu_list的值0, 1不是整数，测试无法进行"},
        {"iteration = 5;reboot\n", "配置项ib_write->iteration的值5;reboot不是整数，测试无法进行"},
        {"to_limit = 1m\n", "配置项ib_write->to_limit的值1m不是整数，测试无法进行"},
        {"grid_index = -1\n", "配置项ib_write->grid_index的值-1不是整数，测试无法进行"},
        {"bw_limit = fast\n", "配置项ib_write->bw_limit的值fast不是数字，测试无法进行"},
        {"test_exec = ib_write_bw;reboot\n",
         "配置项ib_write->test_exec的值\"ib_write_bw;reboot\"含有执行其他命令的字符（; | & < > ` $( "
         "换行），测试无法进行"},
    };
    for (const auto &[config, error] : cases) {
        settings(config);
        IB_Write_Test test(run({"10.0.0.1", "10.0.0.2"}), "roce");
        EXPECT_THROW(test.execute_test(), Test_Error) << config;
        EXPECT_TRUE(logged("ERROR", error)) << error;
    }
    EXPECT_TRUE(nodes.logins.empty());
}

// The cases share one log and must stay in this order: the rate record logged by the third is
// still there for the fourth and fifth. That is why "bw_limit = 0" gives 0.0 in the first case but
// 17920.0 in the fourth. A configured 20 wins over the record and gives 20 × 1024 = 20480.
TEST_F(IbWriteTest, ThresholdAndTheSkipOfASingleHost) {
    struct Case {
        std::string config, rate_record, threshold;
        bool warned;
    };
    const std::string warning = "未找到 10.0.0.1 的RDMA bandwidth记录，无法得出带宽阈值，阈值按0处理";
    // Without a rate record a configured 0 stays 0 in silence; only an absent value is warned of.
    const std::vector<Case> cases = {
        {"bw_limit = 0\n", "", "0.0", false},
        {"", "", "0.0", true},
        {"", "[10.0.0.1] RDMA bandwidth:200", "17920.0", false},
        {"bw_limit = 0\n", "", "17920.0", false},  // the record now there derives it
        {"bw_limit = 20\n", "", "20480.0", false},
    };
    for (const auto &c : cases) {
        if (!c.rate_record.empty()) logger.log(DEBUG, c.rate_record);
        settings(c.config);
        // The log keeps the warning of an earlier case, so the expectation below has to allow for
        // one that was already there.
        const bool warned_before = logged("WARNING", warning);
        IB_Write_Test test(run({"10.0.0.1"}), "ib");
        EXPECT_TRUE(test.execute_test());
        EXPECT_EQ(logged("WARNING", warning), warned_before || c.warned) << c.config << c.rate_record;
        EXPECT_TRUE(logged("DEBUG", "ib_write_bw 带宽阈值为" + c.threshold + " MB")) << c.threshold;
        EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 跳过 [SKIP]\n");
    }
    EXPECT_TRUE(logged("INFO", "测试节点数小于2，无需测试"));
    // Five runs, each sending the tool check and its "echo $?".
    EXPECT_EQ(nodes.lines("10.0.0.1").size(), 10u);  // only the tool check, once per run
}

TEST_F(IbWriteTest, WithoutSudoTheTestIsSkippedWithoutAVerdict) {
    // The flag is global to the process, so it is put back before the checks to keep later tests
    // unaffected.
    const bool saved = global_var.run_without_sudo;
    global_var.run_without_sudo = true;
    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2"}), "roce");
    EXPECT_TRUE(test.execute_test());
    global_var.run_without_sudo = saved;
    // The run returns true and still writes a SKIP report, but has_verdict keeps it apart from a
    // real pass.
    EXPECT_FALSE(test.has_verdict());
    EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 跳过 [SKIP]\n");
    EXPECT_TRUE(logged("INFO", "没有sudo权限，未能找到激活的ib网卡，测试跳过"));
    EXPECT_TRUE(nodes.logins.empty());
}

// Passing true runs both memory kinds although use_gpu is 0, and the GPU part uses gpu0 although
// gpu_list is not set.
TEST_F(IbWriteTest, DiagnosisRunsHostThenGpuMemoryAndKeepsTheDirectory) {
    settings("use_gpu = 0\n");
    for (const char *host : {"10.0.0.1", "10.0.0.2"}) logger.logf(INFO, "[{}] RDMA Active device: mlx5_0", host);
    logger.log(DEBUG, "[10.0.0.1] RDMA bandwidth:200");
    // A file from elsewhere under ib_write, to show that this mode does not clear the directory
    // first.
    write("ib_write/other_group/kept", "x");
    healthy();

    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2"}), "ib");
    EXPECT_TRUE(test.execute_test(true));

    EXPECT_TRUE(file("other_group/kept"));
    EXPECT_TRUE(file("10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0"));
    EXPECT_TRUE(file("10.0.0.2/10.0.0.1/mlx5_0_gpu0_to_mlx5_0_gpu0"));
    EXPECT_TRUE(logged("INFO", "开始host memory测试"));
    EXPECT_TRUE(logged("INFO", "开始device memory测试"));
    EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 正常 [PASS]\n");
}

// One host lacking its record is enough to skip the whole test: an error is logged, yet
// execute_test returns true.
TEST_F(IbWriteTest, AHostWithoutDeviceRecordSkipsTheVerdict) {
    logger.log(INFO, "[10.0.0.1] RDMA Active device: mlx5_0");
    settings("");
    healthy();
    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2"}), "ib");
    EXPECT_TRUE(test.execute_test());
    EXPECT_TRUE(logged("ERROR", "未找到 10.0.0.2 的RDMA Active device！请检查" + dir +
                                    "/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。"));
    EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 跳过 [SKIP]\n");
}

TEST_F(IbWriteTest, AServerDeviceWithoutAddressFailsItsOwnPairsOnly) {
    settings("use_gpu = 0\n");
    for (const char *host : {"10.0.0.1", "10.0.0.2"})
        logger.logf(INFO, "[{}] RDMA Active device: mlx5_0, mlx5_1", host);
    // 10.0.0.2's mlx5_0 has no interface address; every other device has one.
    nodes.respond = [](const std::string &host, const std::string &line, bool background) {
        if (background) return Node_Reply{kWaiting};
        // mlx5_0 maps to ens1f0 and mlx5_1 to ens1f1, so the next line can take the address from
        // exactly one device.
        if (line.starts_with("ibdev2netdev"))
            return Node_Reply{line.find("\"mlx5_0\"") != std::string::npos ? "ens1f0\r\n" : "ens1f1\r\n"};
        // Empty output with status 0: the missing address has to be noticed from the text, not
        // from the status. This line must stay before the general ifconfig answer.
        if (line.starts_with("ifconfig ens1f0") && host == "10.0.0.2") return Node_Reply{};
        if (line.starts_with("ifconfig")) return Node_Reply{"192.168.1.1\r\n"};
        if (line.find("ib_write_bw -d") != std::string::npos) return Node_Reply{result_lines("23404.46")};
        return Node_Reply{};
    };
    IB_Write_Test test(run({"10.0.0.1", "10.0.0.2"}), "roce");
    EXPECT_FALSE(test.execute_test());

    // The two pairs writing to 10.0.0.2's mlx5_0 fail; its pairs writing to mlx5_1 still ran.
    const std::string pairs = dir + "/ib_write/10.0.0.2/10.0.0.1/";
    // The error file holds the lookup failure itself, as there is no client output to put there.
    for (const char *name : {"mlx5_0_to_mlx5_0", "mlx5_1_to_mlx5_0"})
        EXPECT_EQ(read_file(pairs + name + ".err"), "[10.0.0.2] 未找到mlx5_0的IP地址") << name;
    for (const char *name : {"mlx5_0_to_mlx5_1", "mlx5_1_to_mlx5_1"}) {
        EXPECT_FALSE(read_file(pairs + name + ".err")) << name;
        // A missing file is read as empty text, so it fails this check instead of breaking the
        // test.
        EXPECT_NE(read_file(pairs + name).value_or("").find(" Done"), std::string::npos) << name;
    }
    EXPECT_TRUE(logged("ERROR", "[10.0.0.2] 未找到mlx5_0的IP地址"));
    // The failure belongs to its pairs and must not also be logged as a failure of a whole node.
    EXPECT_FALSE(logged("WARNING", "有节点运行ib_write测试失败，错误原因：[10.0.0.2] 未找到mlx5_0的IP地址 请检查日志"));
    EXPECT_EQ(
        file("result.txt"),
        "ib_write_bw 测试: 异常 [FAIL]\n10.0.0.2:\n\n    通信异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_0 报错日志: \n" +
            pairs + "mlx5_0_to_mlx5_0.err\n\n    通信异常:10.0.0.1,mlx5_1,->,10.0.0.2,mlx5_0 报错日志: \n" + pairs +
            "mlx5_1_to_mlx5_0.err\n\n");
}
