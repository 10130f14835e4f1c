// The GPU-direct send bandwidth test over scripted nodes: the ring of pairs, the command lines,
// the host output files, the verdict in `result`, and the ends through the test's catch-all.
#include "testcase/gdr_send_bw.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../support/config_fixture.h"
#include "../support/scripted_session.h"
#include "base/file_io.h"
#include "global_var.h"
#include "report/test_figures.h"

namespace {

using Lines = std::vector<std::string>;

const std::string A = "10.0.0.1", B = "10.0.0.2", C = "10.0.0.3", D = "10.0.0.4";
// The tail prints the exit status of `command -v`, so a scripted "0" means the tool was found and
// "1" that it is missing.
const std::string kCheck = "command -v ib_send_bw > /dev/null 2>&1; echo $?";
// Ends job 1 of the session's shell, which is the server started there with a trailing `&`.
const std::string kKill = "kill %1 > /dev/null 2>&1";
const std::string kWaiting =
    "[1] 4242\r\n\r\n************************************\r\n* Waiting for client to connect... *\r\n";

// Only the peak column varies; the average stays at 23405.20. A run with a low peak can therefore
// fail only if the verdict is taken from the peak.
std::string tool_output(const std::string &peak) {
    return "---------------------------------------------------------------------------------------\r\n"
           " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]\r\n"
           " 8000000    100            " +
           peak +
           "           23405.20             0.003068\r\n"
           "---------------------------------------------------------------------------------------\r\n";
}

class GdrSendBwTest : public Config_Fixture {
  protected:
    // The test takes each host's device and link rate from these log records, so they must be
    // logged before it runs. Of several devices the first is used: "mlx5_0, mlx5_1" gives mlx5_0
    // in the expected commands.
    void SetUp() override {
        Config_Fixture::SetUp();
        write("config.ini", "[base]\nuser_name = alice\n");
        set_config("test_exec = ib_send_bw\n");
        // Link rates of 200 Gb/s: a threshold of 12 x 1024 MB/s.
        for (const auto &[host, devices] :
             {std::pair{A, "mlx5_0, mlx5_1"}, {B, "mlx5_2"}, {C, "mlx5_4, mlx5_5"}, {D, "mlx5_6"}}) {
            logger.log(INFO, "[" + host + "] RDMA Active device: " + devices);
            logger.log(DEBUG, "[" + host + "] RDMA bandwidth:200");
        }
    }
    // Writes the whole file, not one more key: the case with no program configured counts on the
    // `test_exec` from SetUp being gone.
    void set_config(const std::string &section) { write("advanced_config.ini", "[gdr_send_bw]\n" + section); }
    Run_Context run(Lines hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }

    // A pair whose server says it waits and whose client prints `peak` as its peak bandwidth.
    void healthy_pair(const std::string &server, const std::string &server_dev, const std::string &client,
                      const std::string &client_dev, const std::string &peak = "23414.56") {
        // Both replies are tied to one host, so a server started on the wrong node, or a client
        // pointed at the wrong server, gets no scripted answer. The default peak of 23414.56 lies
        // above the threshold of 12288.
        world->reply(server_line(server_dev), kWaiting, server);
        world->reply(client_line(client_dev, server), tool_output(peak), client);
    }
    // The server and client lines differ only in their end: `&` puts the server in the background,
    // while the client names the server's address. The same helpers build the scripted lines and
    // the expected ones, so both must match the test's command text exactly.
    static std::string server_line(const std::string &dev, const std::string &exec = "ib_send_bw") {
        return exec + " -d " + dev + " -n 100 -s 8000000 --use_qora=0 &";
    }
    static std::string client_line(const std::string &dev, const std::string &server,
                                   const std::string &exec = "ib_send_bw") {
        return exec + " -d " + dev + " -n 100 -s 8000000 --use_qora=0 " + server;
    }
    // Leaves out lines starting with "bind ", so expectations list just the check, server, client
    // and kill lines, and the ^C of a client that hangs.
    Lines commands(const std::string &host) const {
        Lines out;
        for (const auto &line : world->lines(host))
            if (line.rfind("bind ", 0) != 0) out.push_back(line);
        return out;
    }
    // The pairs in the order they ran, as "local>peer".
    Lines pair_order() const {
        Lines pairs;
        const std::string text = log_text(), head = "开始测试 ", mid = " 与 ";
        for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
            auto sep = text.find(mid, at), end = text.find(" 之间", at);
            pairs.push_back(text.substr(at + head.size(), sep - at - head.size()) + ">" +
                            text.substr(sep + mid.size(), end - sep - mid.size()));
        }
        return pairs;
    }
    // Empty when the file does not exist, which is how the tests check that no `result` was
    // written.
    std::optional<std::string> output(const std::string &name) const { return read_file(dir + "/gdr_send_bw/" + name); }

    // Must stay declared above `use`, which is built from it: members are initialised in
    // declaration order.
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use{world};
};

}  // namespace

TEST_F(GdrSendBwTest, ThreeHostsRunTheRingEvenServersFirst) {
    // Given without a host, this answers the check on every node.
    world->reply(kCheck, "0\r\n");
    healthy_pair(A, "mlx5_0", B, "mlx5_2");
    healthy_pair(C, "mlx5_4", A, "mlx5_0");
    healthy_pair(B, "mlx5_2", C, "mlx5_4");

    GDR_Send_BW_Test test(run({A, B, C}));
    EXPECT_TRUE(test.execute_test());

    // Host i serves host (i + 1) % 3. Round 1 takes servers 0 and 2, giving A>B and C>A; round 2
    // takes server 1, giving B>C.
    EXPECT_EQ(pair_order(), (Lines{A + ">" + B, C + ">" + A, B + ">" + C}));
    // A serves B, then is the client of C; the server is ended once its client is done.
    EXPECT_EQ(commands(A), (Lines{kCheck, server_line("mlx5_0"), kKill, kCheck, client_line("mlx5_0", C)}));
    // The arrow runs from client to server, and the file carries the server's name: A's file holds
    // what B printed while sending to A.
    const std::string label = "mlx5_2(" + B + ")==qora_send_bw==>mlx5_0(" + A + ")";
    EXPECT_EQ(output(A),
              label + "\n" + client_line("mlx5_2", A) + "\r\n" + tool_output("23414.56") + label + " Done\n");
    EXPECT_TRUE(output(B) && output(C));
    EXPECT_EQ(output("result"), "gdr_send_bw 测试: 正常 [PASS]\n");
    EXPECT_TRUE(logged("INFO", "gdr_send_bw 测试: 正常 [PASS]"));
    EXPECT_TRUE(logged("INFO", "gdr_send_bw测试日志路径：" + dir + "/gdr_send_bw"));
    EXPECT_TRUE(logged("DEBUG", "开始 Round 2 GDR ib_send_bw 测试..."));
    EXPECT_EQ(world->logins().size(), 6u);  // two sessions per pair
}

TEST_F(GdrSendBwTest, TwoHostsServeEachOtherAndAProgramPathStaysOneWord) {
    // The space forces quotes in each shell line, while the log message still shows the path as
    // configured.
    const std::string exec = "/opt/perf tools/ib_send_bw", quoted = "'/opt/perf tools/ib_send_bw'";
    set_config("test_exec = " + exec + "\n");
    world->reply("command -v " + quoted + " > /dev/null 2>&1; echo $?", "0\r\n");
    world->reply(server_line("mlx5_0", quoted), kWaiting, A);
    world->reply(server_line("mlx5_2", quoted), kWaiting, B);
    world->reply(client_line("mlx5_2", A, quoted), tool_output("23414.56"), B);
    world->reply(client_line("mlx5_0", B, quoted), tool_output("23414.56"), A);

    GDR_Send_BW_Test test(run({A, B}));
    EXPECT_TRUE(test.execute_test());

    EXPECT_EQ(pair_order(), (Lines{A + ">" + B, B + ">" + A}));
    // Entry 0 is the tool check; B is the client in round 1, so its client line comes next.
    EXPECT_EQ(commands(B)[1], client_line("mlx5_2", A, quoted));
    EXPECT_TRUE(logged("DEBUG", "检查 " + A + " 上 " + exec + " 是否存在..."));
}

// Round 1 runs A>B and C>D, round 2 B>C and D>A. Each fault is reported under the serving host, so
// A, B and D fail while C, whose client D is healthy, adds no line to `result`.
TEST_F(GdrSendBwTest, SlowFailingAndHangingClientsFailTheirServersHost) {
    world->reply(kCheck, "0\r\n");
    // A peak equal to the limit already fails; it has to be above 12288.
    healthy_pair(A, "mlx5_0", B, "mlx5_2", "12288.00");  // equal to the threshold
    healthy_pair(C, "mlx5_4", D, "mlx5_6");
    world->reply(server_line("mlx5_2"), kWaiting, B);
    world->reply(client_line("mlx5_4", B), " Completion with error at client\r\n", C);
    world->reply(server_line("mlx5_6"), kWaiting, D);
    world->reply(client_line("mlx5_0", D), ScriptedReply{"", false}, A);  // never returns

    // The figures are global, so pairs recorded by earlier tests would otherwise show up in the
    // list compared below.
    all_test_figures.clear();
    GDR_Send_BW_Test test(run({A, B, C, D}));
    EXPECT_FALSE(test.execute_test());

    EXPECT_EQ(commands(A).back(), "^C");
    // D's server is still killed after its client on A hung and was interrupted.
    EXPECT_EQ(commands(D), (Lines{kCheck, client_line("mlx5_6", C), kCheck, server_line("mlx5_6"), kKill}));
    const std::string slow =
        A + " 带宽异常:mlx5_2(" + B + ")==qora_send_bw==>mlx5_0(" + A + ")\n \t bandwidth: 12288.0 MB";
    const std::string failed = B + " 测试异常:输出中没有带宽结果行";
    const std::string hung = D + " 测试异常:客户端没有正常结束，输出不完整";
    EXPECT_EQ(output("result"), slow + "\n" + failed + "\n" + hung + "\ngdr_send_bw 测试: 异常 [FAIL]\n");
    for (const auto &problem : {slow, failed, hung, std::string("gdr_send_bw 测试: 异常 [FAIL]")})
        EXPECT_TRUE(logged("ERROR", problem)) << problem;
    const std::string label = "mlx5_0(" + A + ")==qora_send_bw==>mlx5_6(" + D + ")";
    // The client printed nothing, so an empty line follows its command, and the timeout note
    // stands where " Done" would.
    EXPECT_EQ(output(D),
              label + "\n" + client_line("mlx5_0", D) + "\r\n\n" + label + " 超时中断：客户端68秒内没有结束\n");
    // For the report each served host is the destination of the next host's send.
    std::vector<std::string> pairs;
    const nlohmann::json figures = all_test_figures.to_json();
    for (const auto &p : figures["pairs"])
        pairs.push_back(p["source"].get<std::string>() + ">" + p["destination"].get<std::string>() + " " +
                        p["verdict"].get<std::string>() + " " + p["figure"].dump());
    // Listed by served host, A to D, although C was served before B. A pair without a result row
    // has a null figure, not 0.
    EXPECT_EQ(pairs, (std::vector<std::string>{B + ">" + A + " FAIL 12288.0", C + ">" + B + " FAIL null",
                                               D + ">" + C + " PASS 23414.56", A + ">" + D + " FAIL null"}));
}

TEST_F(GdrSendBwTest, FailuresEndTheTestThroughItsCatchAll) {
    struct Case {
        const char *name;
        Lines hosts;
        std::string config;
        std::function<void(ScriptedWorld &)> script;
        std::string warning;
        std::optional<std::string> error;  // logged at ERROR before the catch-all
        // Without a value the file is not compared; it does not mean that the file must be absent.
        std::optional<std::string> file_of_a;
    };
    const std::string missing = A + " 或 " + B + " 上未找到 ib_send_bw";
    const std::string no_device = "未找到 10.0.0.9 的RDMA Active device！请检查" + dir +
                                  "/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。";
    const Case cases[] = {
        {"one host",
         {A},
         "test_exec = ib_send_bw\n",
         nullptr,
         "检测到仅 1 个节点，无需执行本测试!",
         std::nullopt,
         std::nullopt},
        {"tool missing on the peer",
         {A, B},
         "test_exec = ib_send_bw\n",
         [](ScriptedWorld &w) { w.reply(kCheck, "1\r\n", B); },
         missing,
         missing,
         missing},
        {"no program configured",
         {A, B},
         "",
         nullptr,
         A + " 或 " + B + " 上未找到 ",
         A + " 或 " + B + " 上未找到 ",
         std::nullopt},
        {"no device record", {A, "10.0.0.9"}, "test_exec = ib_send_bw\n", nullptr, no_device, no_device, no_device},
        {"a number that is none",
         {A, B},
         "test_exec = ib_send_bw\niteration = 1e3\n",
         nullptr,
         "配置项gdr_send_bw->iteration的值1e3不是整数，测试无法进行",
         "配置项gdr_send_bw->iteration的值1e3不是整数，测试无法进行",
         std::nullopt},
        {"a threshold that is no whole number",
         {A, B},
         "test_exec = ib_send_bw\nbw_limit = 20GB\n",
         nullptr,
         "配置项gdr_send_bw->bw_limit的值20GB不是整数，测试无法进行",
         std::nullopt,
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto local_world = std::make_shared<ScriptedWorld>();
        // A fresh world for each case keeps replies and recorded lines from reaching the next one.
        ScopedSessionFactory scope(local_world);
        local_world->reply(kCheck, "0\r\n");
        // With no program configured the quoted name is an empty word, and the check must still be
        // answered.
        local_world->reply("command -v '' > /dev/null 2>&1; echo $?", "1\r\n");
        // Cases without a script hold an empty function, and calling that would throw.
        if (c.script) c.script(*local_world);
        // Files left by the case before could otherwise satisfy or break the checks on A's file
        // and `result`.
        std::filesystem::remove_all(dir + "/gdr_send_bw");
        set_config(c.config);
        // The log grows over all cases; only the text after this offset belongs to the current
        // one.
        const auto before = log_text().size();

        GDR_Send_BW_Test test(run(c.hosts));
        EXPECT_FALSE(test.execute_test());

        const std::string added = log_text().substr(before);
        // Levels are padded to 8 columns, so INFO is followed by four spaces before " - ". The
        // closing line break makes the message match to its end, which matters for the one that
        // ends in an empty program name.
        auto has = [&](const char *level, const std::string &message) {
            return added.find(std::string(level) + std::string(8 - std::string(level).size(), ' ') + " - " + message +
                              "\n") != std::string::npos;
        };
        EXPECT_TRUE(has("WARNING", c.warning));
        EXPECT_TRUE(has("INFO", "GDR Send BW测试异常结束，请检查日志！"));
        // Checks both directions: a case without an expected error must log nothing at ERROR.
        EXPECT_EQ(added.find("ERROR    - ") != std::string::npos, c.error.has_value());
        if (c.error) {
            EXPECT_TRUE(has("ERROR", *c.error));
        }
        if (c.file_of_a) {
            EXPECT_EQ(output(A), c.file_of_a);
        }
        EXPECT_FALSE(output("result"));
        // Server and client lines both contain " -d ", so this shows that no transfer was started
        // on A or B.
        for (const auto &host : {A, B})
            for (const auto &line : local_world->lines(host)) EXPECT_EQ(line.find(" -d "), std::string::npos) << line;
    }
}

TEST_F(GdrSendBwTest, WithoutSudoTheTestIsSkipped) {
    const bool saved = global_var.run_without_sudo;
    global_var.run_without_sudo = true;
    GDR_Send_BW_Test test(run({A, B}));
    EXPECT_TRUE(test.execute_test());
    // Restored before the remaining checks. An ASSERT placed above this line could return early
    // and leave the flag set for later tests.
    global_var.run_without_sudo = saved;
    EXPECT_TRUE(logged("WARNING", "没有sudo权限，未能找到激活的ib网卡，测试跳过"));
    EXPECT_TRUE(world->logins().empty());
}
