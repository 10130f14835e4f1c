// The RDMA write test's device pairs on lanes and its quick sweep, over fake nodes whose clients
// take a while and note when they ran and on which shells: which pairs overlapped, which never
// did, in which order their lines reached the log, and what a sweep tested and reported.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "../support/config_fixture.h"
#include "base/file_io.h"
#include "base/pcre_regex.h"
#include "remote/session_factory.h"
#include "testcase/ib_write.h"

namespace {

// prompt_pattern returns this text escaped for a regex; the two must change together.
constexpr const char *kPrompt = "[lane]$ ";
using Clock = std::chrono::steady_clock;

// One client run: on which host and shell, against which server shell, when.
struct Client_Run {
    // Hosts are kept as the strings used at login and in the client command, so the server's entry
    // can be found by the same address.
    std::string client_host, server_host;
    int port = 0;
    // Shell numbers come from new_shell and start at 1; a 0 means that no shell was recorded.
    int client_shell = 0, server_shell = 0;
    Clock::time_point start, end;
};

// State shared by all fake shells of a test. Shells call in from several worker threads, so the
// methods that touch the containers take the mutex; the tests read logins and runs without it,
// once the run has returned.
class Lane_Nodes {
  public:
    // The first device pair of every host pair takes longer, so later pairs end before it.
    std::chrono::milliseconds pair_time(int port) const { return std::chrono::milliseconds(port == 18516 ? 150 : 50); }

    // The number is the count of logins so far, taken under the same lock as the insertion, so two
    // shells logging in at once cannot get the same one.
    int new_shell(const std::string &host) {
        std::lock_guard lock(mutex_);
        logins.push_back(host);
        return static_cast<int>(logins.size());
    }
    void server_started(const std::string &host, int port, int shell) {
        std::lock_guard lock(mutex_);
        servers_[{host, port}] = shell;
    }
    // The client knows its server's address and port but not its shell, so that is looked up here.
    // With no server started on that address and port, the lookup yields 0.
    void client_ran(Client_Run run) {
        std::lock_guard lock(mutex_);
        run.server_shell = servers_[{run.server_host, run.port}];
        runs.push_back(run);
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, int>, int> servers_;
    std::vector<std::string> logins;
    std::vector<Client_Run> runs;
};

int port_of(const std::string &line) {
    const auto m = PcreRegex("--port=(\\d+)").search(line);
    return m ? std::stoi(std::string(*m->group(1))) : 0;
}

// A session without a network: send_line puts the echo, the canned output and a prompt into
// pending_, and wait_prompt and expect take text from its front, leaving what came before the
// match in before_.
class Lane_Shell : public Session {
  public:
    explicit Lane_Shell(Lane_Nodes &nodes) : nodes_(nodes) {}
    void login(const std::string &host, const std::string &, const std::string &, int, bool, bool) override {
        host_ = host;
        shell_ = nodes_.new_shell(host);
    }
    // The order of the branches matters: a line ending in " &" is a server start and has to be
    // caught before the ib_write_bw test, which would take it for a client. A client run blocks
    // the calling thread, so runs overlap only when they come from different threads.
    void send_line(std::string_view text) override {
        const std::string line(text);
        pending_ += line + "\r\n";
        // The echoed command still holds the unexpanded sum, so "ib_write_sync_42" occurs in the
        // output alone and a reader cannot mistake the echo for the answer.
        if (line.ends_with("echo ib_write_sync_$((6*7))")) {
            pending_ += "ib_write_sync_42\r\n";
        } else if (line.ends_with(" &")) {
            nodes_.server_started(host_, port_of(line), shell_);
            // A background job gives the prompt back at once, so one stands before the waiting
            // text; the one added at the end of send_line is a second.
            pending_ += std::string("[1] 4242\r\n") + kPrompt + "* Waiting for client to connect... *\r\n";
        } else if (line == "echo $?") {
            pending_ += "0\r\n";
        } else if (line.find("ib_write_bw -d") != std::string::npos) {
            // The address is the word before --port, with an optional --use_qora between them. The
            // match is used unchecked, so a client command must have this form.
            const auto address = PcreRegex("(\\S+) (?:--use_qora=\\d+  )?--port=").search(line);
            Client_Run run{host_, std::string(*address->group(1)), port_of(line), shell_, 0, Clock::now(), {}};
            // No lock is held while sleeping; otherwise the clients would run one after the other
            // and no overlap could be seen.
            std::this_thread::sleep_for(nodes_.pair_time(run.port));
            run.end = Clock::now();
            nodes_.client_ran(run);
            pending_ += " 8000000    5          23413.82           23404.46             0.003068\r\n";
        }
        pending_ += kPrompt;
    }
    // Relies on a prompt being in pending_, which holds after a send_line, since each call adds at
    // least one.
    bool wait_prompt(Wait_Timeout) override {
        const auto pos = pending_.find(kPrompt);
        before_ = pending_.substr(0, pos);
        pending_.erase(0, pos + std::string_view(kPrompt).size());
        return true;
    }
    std::string text_before() const override { return before_; }
    // The order of the entries decides, not the position in the text: the first pattern found
    // anywhere wins. Entries of other kinds are passed over. Nothing is waited for, so without a
    // match the timeout error comes at once.
    std::size_t expect(const std::vector<ExpectEntry> &entries, Wait_Timeout) override {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].kind() == ExpectEntry::Kind::Pattern)
                if (auto m = PcreRegex(entries[i].pattern()).search(pending_)) {
                    // Has to be copied before the erase, as the match offsets refer to the text
                    // still in pending_.
                    before_ = pending_.substr(0, m->start());
                    pending_.erase(0, m->end());
                    return i;
                }
        throw Session_Error("Timeout exceeded.");
    }
    void send_control(char) override {}
    void set_transcript(const std::string &) override {}
    std::string prompt_pattern() const override { return "\\[lane\\]\\$ "; }

  private:
    Lane_Nodes &nodes_;
    std::string host_, pending_, before_;
    int shell_ = 0;
};

const std::vector<std::string> kTwoHosts = {"10.0.0.1", "10.0.0.2"};

class IbWriteLanesTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        // The factory captures this fixture, so TearDown must put the previous one back before the
        // fixture is gone.
        previous_ = set_session_factory([this](Wait_Timeout) { return std::make_unique<Lane_Shell>(nodes); });
    }
    void TearDown() override {
        set_session_factory(previous_);
        Config_Fixture::TearDown();
    }
    // Writes the device records again on each call, because the tests delete the detailed log
    // between settings.
    bool run(const std::vector<std::string> &hosts, const std::string &settings) {
        write("config.ini", "[ib_write]\n" + settings);
        for (const auto &host : hosts) logger.logf(INFO, "[{}] RDMA Active device: mlx5_0, mlx5_1", host);
        logger.log(DEBUG, "[10.0.0.1] RDMA bandwidth:200");
        IB_Write_Test test(Run_Context{logger, "alice", "pa55word", hosts, dir, dir + "/config.ini"}, "ib");
        return test.execute_test();
    }
    std::optional<std::string> file(const std::string &name) const { return read_file(dir + "/ib_write/" + name); }
    // The "{label} Testing" and "{label} Done" lines of the pairs written to `server`, in log order.
    std::vector<std::string> pair_lines(const std::string &server) const {
        std::vector<std::string> out;
        const PcreRegex line(" - DEBUG    - (\\S+==>\\S+ (?:Testing|Done))\n");
        const std::string log = log_text();
        for (const auto &m : line.find_all(log)) {
            const std::string text(*m.group(1));
            if (text.find("==>mlx5_0(" + server + ")") != std::string::npos ||
                text.find("==>mlx5_1(" + server + ")") != std::string::npos)
                out.push_back(text);
        }
        return out;
    }

    Lane_Nodes nodes;

  private:
    Session_Factory previous_;
};

// Runs that merely touch do not overlap: 0 to 150 ms and 150 to 200 ms give false, 0 to 150 and 50
// to 100 give true.
bool overlap(const Client_Run &a, const Client_Run &b) {
    return a.start < b.end && b.start < a.end;
}

}  // namespace

// Takes the overlaps from the recorded times and maps each port back to its device pair, so the
// rules on sharing are checked on what really ran together.
TEST_F(IbWriteLanesTest, PairsWithoutASharedDeviceOrGpuRunAtOnceOnShellsOfTheirOwnAndLogInPairOrder) {
    struct Case {
        std::string settings;
        std::vector<std::string> gpus;  // empty: host memory
        bool at_once;
        // Two lanes give 2 + 2 workers * 2 lanes * 2 shells = 10, one lane gives 2 + 2 * 1 * 2 =
        // 6. Asking for five lanes still gives 10, as two devices a side allow two disjoint pairs
        // at most.
        std::size_t logins;  // the two tool checks, then two per lane of each of the two workers
    };
    const std::vector<Case> cases = {
        {"use_gpu = 0\n", {}, true, 10},
        {"use_gpu = 0\nparallel_pairs = 1\n", {}, false, 6},
        {"use_gpu = 1\ngpu_list = 0,1\nparallel_pairs = 5\n", {"0", "1"}, true, 10},
        {"use_gpu = 1\ngpu_list = 0\n", {"0"}, false, 6},  // every pair uses GPU 0 on both sides
    };
    for (const auto &c : cases) {
        nodes.runs.clear();
        // Also starts the shell numbers again at 1.
        nodes.logins.clear();
        EXPECT_TRUE(run(kTwoHosts, c.settings)) << c.settings;
        EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 正常 [PASS]\n") << c.settings;

        // The position in this list is the port minus 18516, for either direction: port 18518 is
        // pairs[2].
        const auto pairs = host_pair_device_pairs({"mlx5_0", "mlx5_1"}, {"mlx5_0", "mlx5_1"}, c.gpus);
        ASSERT_EQ(nodes.runs.size(), 2 * pairs.size()) << c.settings;
        bool any_overlap = false;
        for (const auto &a : nodes.runs)
            for (const auto &b : nodes.runs) {
                // The two workers serve different hosts and may run together, so only runs towards
                // the same server are compared.
                if (&a == &b || a.server_host != b.server_host || !overlap(a, b)) continue;
                any_overlap = true;
                // Pairs that overlap share no device or GPU and no shell on either host.
                const auto &p = pairs[a.port - 18516], &q = pairs[b.port - 18516];
                EXPECT_NE(p.client_device, q.client_device) << a.port << " " << b.port;
                EXPECT_NE(p.server_device, q.server_device) << a.port << " " << b.port;
                if (!c.gpus.empty()) {
                    EXPECT_NE(p.client_gpu, q.client_gpu) << a.port << " " << b.port;
                    EXPECT_NE(p.server_gpu, q.server_gpu) << a.port << " " << b.port;
                }
                EXPECT_NE(a.client_shell, b.client_shell);
                EXPECT_NE(a.server_shell, b.server_shell);
            }
        // Checked both ways: the settings with one lane must show no overlap at all.
        EXPECT_EQ(any_overlap, c.at_once) << c.settings;
        EXPECT_EQ(nodes.logins.size(), c.logins) << c.settings;

        // Each worker's lines read as if its pairs had run one after the other.
        for (const auto &server : kTwoHosts) {
            const std::string client = server == kTwoHosts[0] ? kTwoHosts[1] : kTwoHosts[0];
            std::vector<std::string> expected;
            for (const auto &pair : pairs)
                for (const char *end : {" Testing", " Done"})
                    expected.push_back(pair_label(pair, client, server) + end);
            EXPECT_EQ(pair_lines(server), expected) << c.settings << server;
        }
        // Otherwise pair_lines would also find the lines of the settings before.
        std::filesystem::remove(dir + "/detailed_info");
    }
}

// Four hosts have three shifts and 4 * 3 = 12 ordered host pairs; one shift covers four of them.
TEST_F(IbWriteLanesTest, AQuickSweepRunsFarShiftsOnlyAndCountsTheHostPairsItTested) {
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    EXPECT_TRUE(run(hosts, "use_gpu = 0\nshifts = 1\n"));

    // One shift of three, the far one (2): host k serves host k + 2 only.
    for (std::size_t s = 0; s < hosts.size(); ++s)
        for (std::size_t c = 0; c < hosts.size(); ++c) {
            if (s == c) continue;
            // The server's directory comes first. Host 0 has a file for host 2 and host 3 for host
            // 1, since (3 + 2) % 4 is 1; the other pairs must have none.
            EXPECT_EQ(file(hosts[s] + "/" + hosts[c] + "/mlx5_0_to_mlx5_0").has_value(), (s + 2) % 4 == c) << s << c;
        }
    EXPECT_EQ(file("result.txt"), "ib_write_bw 测试: 正常 [PASS]\nib_write_bw 已测主机对: 4/12\n");
    EXPECT_TRUE(logged("INFO", "ib_write_bw 已测主机对: 4/12"));
    EXPECT_TRUE(logged("DEBUG", "ib_write_bw 抽测的主机位移为2"));

    // "all", a count beyond the shifts and the GPU ring test every pair they plan, without the count.
    for (const std::string settings :
         {"use_gpu = 0\nshifts = all\n", "use_gpu = 0\nshifts = 3\n", "use_gpu = 1\ngpu_list = 0\nshifts = 1\n"}) {
        std::filesystem::remove(dir + "/detailed_info");
        EXPECT_TRUE(run(hosts, settings));
        // A number of shifts brings the count line even when it covers everything, hence 12/12 for
        // 3. "all" and the GPU setting expect the verdict alone.
        EXPECT_EQ(file("result.txt"), settings.find("shifts = 3") == std::string::npos
                                          ? "ib_write_bw 测试: 正常 [PASS]\n"
                                          : "ib_write_bw 测试: 正常 [PASS]\nib_write_bw 已测主机对: 12/12\n")
            << settings;
    }
}

// No device records are logged here, as the bad value has to stop the test earlier.
TEST_F(IbWriteLanesTest, CountsThatAreNotWholeNumbersFailTheTestBeforeAnyLogin) {
    for (const std::string key : {"shifts", "parallel_pairs"}) {
        write("config.ini", "[ib_write]\n" + key + " = some\n");
        IB_Write_Test test(Run_Context{logger, "alice", "pa55word", kTwoHosts, dir, dir + "/config.ini"}, "ib");
        EXPECT_THROW(test.execute_test(), Test_Error) << key;
        EXPECT_TRUE(logged("ERROR", "配置项ib_write->" + key + "的值some不是整数，测试无法进行")) << key;
    }
    // Checked once after both keys; the fake shells note each login, so an empty list means no
    // host was reached.
    EXPECT_TRUE(nodes.logins.empty());
}
