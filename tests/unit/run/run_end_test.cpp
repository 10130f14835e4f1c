// The ends of a run other than its last step: after an error nobody caught, and by a signal. Both
// remove the environment blocks where the run wrote them and leave no carriage return in the logs.
#include "run/run_end.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "base/file_io.h"
#include "gated_session.h"
#include "global_var.h"
#include "run/remote_env.h"

namespace {

const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};

// Blocks written on every host of kHosts (the record an abnormal end reads); forgotten again at
// the end of the scope.
struct Written_On_Hosts {
    // Copied before the constructor body runs, so it holds the value from before the change.
    std::string qora_path = global_var.QORA_PATH;
    explicit Written_On_Hosts(Logger &logger, const std::shared_ptr<ScriptedWorld> &world) {
        global_var.QORA_PATH = "/opt/qora";
        world->reply("ls /opt/qora/", "bin\r\n");
        // Lasts only as long as the constructor, so each test chooses its own sessions for the
        // removal.
        ScopedSessionFactory use(world);
        char *buf = nullptr;
        size_t len = 0;
        // Takes the list of variables that set_test_env prints; the text is thrown away.
        std::FILE *out = ::open_memstream(&buf, &len);
        set_test_env(Run_Context{logger, "alice", "pa55word", kHosts, "", ""}, out);
        std::fclose(out);
        ::free(buf);
    }
    ~Written_On_Hosts() {
        global_var.QORA_PATH = qora_path;
        forget_written_blocks(written_blocks().hosts);
        // An end closes the record so that no further block is written. The record is shared by
        // the whole process, so it has to be opened again for the tests that follow.
        close_written_blocks(false);
    }
};

// Searches the directory and everything below it and stops at the first hit, so files other than
// the log itself count too.
bool any_carriage_return(const std::filesystem::path &dir) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && read_file(entry.path().string())->find('\r') != std::string::npos) return true;
    return false;
}

// Collects output that is read while the stream is still open, so text() has to flush first: until
// then buf and len may be out of date. buf and len must stay declared before file, whose
// initializer hands out their addresses; declared after it, they would be reset to null and 0.
struct Captured {
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *file = ::open_memstream(&buf, &len);
    std::string text() {
        std::fflush(file);
        return std::string(buf, len);
    }
    ~Captured() {
        std::fclose(file);
        ::free(buf);
    }
};

}  // namespace

TEST(FatalEnd, AnEscapedErrorEndsInOrder) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    Written_On_Hosts written(log.logger, world);
    world->fail_login("10.0.0.3", "ssh: connect to host 10.0.0.3 port 22: Connection refused");
    // Puts a second file with CR LF line ends, sub_x, beside the log, to show that the whole
    // directory is cleaned.
    ASSERT_TRUE(write_file((log.dir / "sub").string() + "_x", "a\r\nb\r\n"));
    ScopedSessionFactory use(world);

    // True even though one host could not be cleaned; that failure shows in the log and in the
    // record, which keeps 10.0.0.3.
    EXPECT_TRUE(end_after_error(log.logger, log.dir.string(), "Timeout exceeded."));

    for (const auto &host : {"10.0.0.1", "10.0.0.2"})
        EXPECT_EQ(world->lines(host).back(), std::string(CLEAR_ENV_COMMAND)) << host;
    const std::string text = log.text();
    EXPECT_NE(text.find(" - ERROR    - 程序异常结束，错误为：Timeout exceeded.\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" - ERROR    - [10.0.0.3] 删除远程环境变量失败！错误为：ssh: connect to host 10.0.0.3 port 22: "
                        "Connection refused\n"),
              std::string::npos);
    EXPECT_FALSE(any_carriage_return(log.dir));
    EXPECT_EQ(text.find("pa55word"), std::string::npos);
    EXPECT_EQ(written_blocks().hosts, std::vector<std::string>{"10.0.0.3"});
}

TEST(FatalEnd, NothingWrittenMeansNoLogin) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    // With an empty record there is nothing to remove, so no session may be opened.
    EXPECT_TRUE(clean_up_end(log.logger, log.dir.string(), 1));
    EXPECT_TRUE(world->logins().empty());
}

TEST(SignalEnd, EachSignalEndsWithItsStatusAndRemovesTheBlocks) {
    struct Case {
        End_Signal signal;
        int status;
        std::string announcement, removing;
        const char *recorded;
    };
    // Two of the statuses follow the shell's rule of 128 plus the signal number: 143 is 128 + 15
    // for SIGTERM, 129 is 128 + 1 for SIGHUP. An interrupt ends with 0, and only its text offers
    // to skip the removal by pressing again.
    const Case cases[] = {
        {End_Signal::interrupt, 0, "\n收到CTRL C, 程序准备退出...\n", "正在删除节点上的环境变量（再次按CTRL C跳过）...\n",
         "收到SIGINT信号，程序退出"},
        {End_Signal::terminate, 143, "\n收到SIGTERM信号, 程序准备退出...\n", "正在删除节点上的环境变量...\n",
         "收到SIGTERM信号，程序退出"},
        {End_Signal::hang_up, 129, "\n收到SIGHUP信号, 程序准备退出...\n", "正在删除节点上的环境变量...\n",
         "收到SIGHUP信号，程序退出"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recorded);
        TempLog log;
        auto world = std::make_shared<ScriptedWorld>();
        Written_On_Hosts written(log.logger, world);
        ScopedSessionFactory use(world);
        Captured out;
        int echo_restored = 0;
        // The first callback counts how often the terminal echo is restored; the second answers
        // whether to skip the removal, here no.
        Signal_End how{out.file, [&] { ++echo_restored; }, [] { return false; }};

        EXPECT_EQ(end_by_signal(c.signal, &log.logger, log.dir.string(), how), c.status);
        EXPECT_EQ(out.text(), c.announcement + c.removing + "程序退出\n");
        EXPECT_EQ(echo_restored, 1);
        EXPECT_TRUE(log.has("DEBUG", c.recorded));
        for (const auto &host : kHosts) EXPECT_EQ(world->lines(host).back(), std::string(CLEAR_ENV_COMMAND));
        EXPECT_TRUE(written_blocks().hosts.empty());
        EXPECT_FALSE(any_carriage_return(log.dir));

        // The run's main thread goes on until the process ends: no block lands after the removal.
        Captured ignored;
        // Stands in for the main thread still at work: the call returns, but the closed record
        // keeps the block from being sent. Other lines may reach the host, so only the block is
        // counted.
        set_test_env(Run_Context{log.logger, "alice", "pa55word", {"10.0.0.9"}, "", ""}, ignored.file);
        const auto late = world->lines("10.0.0.9");
        EXPECT_EQ(std::count(late.begin(), late.end(), env_block_command("/opt/qora")), 0);
        EXPECT_TRUE(written_blocks().hosts.empty());
        // Nor does a line it logs bring a carriage return back into the files.
        log.logger.log(ERROR, "[10.0.0.9] 还在工作的线程");
        EXPECT_FALSE(any_carriage_return(log.dir));
    }
}

// Before any block is written (or before the log exists) the end stays immediate: no login.
TEST(SignalEnd, NothingWrittenNoLogger) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    Captured out;
    log.logger.log(INFO, "a line");
    Signal_End how;
    how.out = out.file;
    // A null logger stands for a signal that arrives before the log is set up; the log directory
    // is still cleaned.
    EXPECT_EQ(end_by_signal(End_Signal::interrupt, nullptr, log.dir.string(), how), 0);
    // No Written_On_Hosts here to do it, so the record is opened again by hand.
    close_written_blocks(false);
    EXPECT_EQ(out.text(), "\n收到CTRL C, 程序准备退出...\n程序退出\n");
    EXPECT_TRUE(world->logins().empty());
    EXPECT_FALSE(any_carriage_return(log.dir));
}

// A second signal while a slow host is being cleaned skips the rest of the removal, saying so.
TEST(SignalEnd, ASecondSignalSkipsTheRemoval) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    Written_On_Hosts written(log.logger, world);
    Captured out;
    {
        Scoped_Gated_Factory gated(world, "10.0.0.2", 3);
        // The skip callback says yes from the start, as if the second signal had already come.
        // With a limit of 30 seconds, ending in under 5 shows that the skip was obeyed and the
        // limit was not awaited.
        Signal_End how{out.file, {}, [] { return true; }, std::chrono::seconds(30)};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(end_by_signal(End_Signal::interrupt, &log.logger, log.dir.string(), how), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    const std::string text = out.text();
    EXPECT_NE(text.find("已跳过删除环境变量，以下节点的~/.bashrc中仍有环境变量：["), std::string::npos) << text;
    EXPECT_NE(text.find("'10.0.0.2'"), std::string::npos);
    // Compares the tail of the text: the closing line must come last, after the list of hosts.
    EXPECT_EQ(text.substr(text.size() - std::string("程序退出\n").size()), "程序退出\n");
}
