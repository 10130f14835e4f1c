// The environment block: its exact text, what a real bash makes of the write and removal
// commands, and set_test_env / clear_test_env over scripted hosts.
#include "run/remote_env.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "gated_session.h"
#include "base/exit_request.h"
#include "base/file_io.h"
#include "executor/host_tables.h"
#include "global_var.h"
#include "platform/process.h"

namespace {

// Only the first export holds the real path; the later lines keep $QORA_PATH and its like as text,
// to be expanded by the shell that reads the file. The first and last lines are the markers the
// removal command searches for. The last one contains the first, but sed looks for the end of a
// range only from the line after its start, so the range closes where it should.
const std::string kBlock =
    "# add for vrn test\n"
    "export QORA_PATH=\"/opt/qora\"\n"
    "export CUDA_PATH=\"$QORA_PATH/tools/xl-bridge\"\n"
    "export QKSHMEM_LIB_PATH=\"$QORA_PATH/qkshmem/\"\n"
    "export LD_LIBRARY_PATH=\"$QKSHMEM_LIB_PATH/lib:$QORA_PATH/qkgdrcopy/lib/:$QORA_PATH/lib:$QORA_PATH/ompi/lib:"
    "$QORA_PATH/ucx/lib:$QORA_PATH/qkgpu_llvm/lib:$LD_LIBRARY_PATH\"\n"
    "export OPAL_PREFIX=\"$QORA_PATH/ompi\"\n"
    "export PATH=\"$CUDA_PATH/bin:$PATH\"\n"
    "# END_# add for vrn test\n";

// With the middle host failing or slow, one host before it and one after it show whether the work
// stopped or went on.
const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};

// Runs a line under bash with HOME pointing at `home`.
RunResult bash_at(const std::filesystem::path &home, const std::string &line) {
    // The commands name ~/.bashrc, which bash resolves through HOME, so they edit the file in the
    // temporary directory and not that of the user running the tests. The fixed PATH also makes
    // the expanded output predictable.
    return run_bash(line, ChildEnv::only({{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}));
}

// Collects what `body` prints to a stream and returns it as a string. An exception from `body`
// passes through after the stream is closed and its buffer freed, so callers can still catch an
// Exit_Request.
std::string captured(const std::function<void(std::FILE *)> &body) {
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = ::open_memstream(&buf, &len);
    try {
        body(out);
    } catch (...) {
        std::fclose(out);
        ::free(buf);
        throw;
    }
    // The memory stream guarantees buf and len only after a flush or close, so it has to be closed
    // before the text is copied.
    std::fclose(out);
    std::string text(buf, len);
    ::free(buf);
    return text;
}

// Puts the process-wide settings and the record of written blocks back at the end of a test. The
// members copy the settings when the object is created, so it must be declared before a test
// changes them.
struct SavedSettings {
    std::string qora_path = global_var.QORA_PATH;
    bool no_qora = global_var.no_qora;
    ~SavedSettings() {
        global_var.QORA_PATH = qora_path;
        global_var.no_qora = no_qora;
        // The record outlives a test as well; hosts left in it would show up in the next test's
        // checks of written_blocks().
        forget_written_blocks(written_blocks().hosts);
    }
};

}  // namespace

TEST(EnvBlock, TextAndCommandAreExact) {
    EXPECT_EQ(build_env_block("/opt/qora"), kBlock);
    // The single quotes keep the shell from expanding $QORA_PATH and the rest while it writes. A
    // quote inside the path would end the quoting early, which is why such paths are refused
    // below.
    EXPECT_EQ(env_block_command("/opt/qora"), "echo '" + kBlock + "' >> ~/.bashrc");
    EXPECT_EQ(std::string(CLEAR_ENV_COMMAND), "sed -i '/# add for vrn test/,/# END_# add for vrn test/d' ~/.bashrc");
}

// The commands as a real bash runs them: every block removed, text around them kept, and the
// block exporting the expanded values to a shell that reads the file.
TEST(EnvBlock, RealShellWritesExpandsAndRemovesEveryBlock) {
    // Used here for its temporary directory, which stands in for the home directory.
    TempLog tmp;
    const auto bashrc = tmp.dir / ".bashrc";
    ASSERT_TRUE(write_file(bashrc.string(), "alias ll='ls -l'\nexport KEEP=1\n"));

    ASSERT_EQ(bash_at(tmp.dir, env_block_command("/srv/qora-2.5")).status, 0);
    // LD_LIBRARY_PATH starts as /x to prove that the block extends the old value: the expected
    // list ends in :/x. The double slash in qkshmem//lib is right too, since QKSHMEM_LIB_PATH ends
    // with a slash and the next line appends /lib.
    const RunResult seen =
        bash_at(tmp.dir,
                "LD_LIBRARY_PATH=/x; . ~/.bashrc; echo \"$QORA_PATH|$CUDA_PATH|$OPAL_PREFIX|$PATH\"; "
                "echo \"$LD_LIBRARY_PATH\"");
    EXPECT_EQ(seen.out,
              "/srv/qora-2.5|/srv/qora-2.5/tools/xl-bridge|/srv/qora-2.5/ompi|/srv/qora-2.5/tools/xl-bridge/bin:"
              "/usr/bin:/bin\n"
              "/srv/qora-2.5/qkshmem//lib:/srv/qora-2.5/qkgdrcopy/lib/:/srv/qora-2.5/lib:/srv/qora-2.5/ompi/lib:"
              "/srv/qora-2.5/ucx/lib:/srv/qora-2.5/qkgpu_llvm/lib:/x\n");

    // A second block (left by an interrupted run) and text after both blocks.
    ASSERT_EQ(bash_at(tmp.dir, env_block_command("/srv/qora-2.5")).status, 0);
    ASSERT_TRUE(append_file(bashrc.string(), "# after the blocks\n"));
    // The extra "\n" after each block comes from echo, which adds its own line end to a text that
    // already has one.
    EXPECT_EQ(*read_file(bashrc.string()), "alias ll='ls -l'\nexport KEEP=1\n" + build_env_block("/srv/qora-2.5") +
                                               "\n" + build_env_block("/srv/qora-2.5") + "\n# after the blocks\n");

    ASSERT_EQ(bash_at(tmp.dir, std::string(CLEAR_ENV_COMMAND)).status, 0);
    // The removal deletes from marker to marker, so the empty line echo left behind each block
    // stays: two blocks leave two empty lines. The user's own lines before and after are
    // untouched.
    EXPECT_EQ(*read_file(bashrc.string()), "alias ll='ls -l'\nexport KEEP=1\n\n\n# after the blocks\n");
}

TEST(EnvBlock, OnlyPlainAbsolutePathsAreAccepted) {
    // A trailing slash and the bare root count as plain paths too.
    for (const char *ok : {"/opt/qora", "/opt/qora/", "/opt/qora-2.5.1/x_y+z", "/"})
        EXPECT_TRUE(is_plain_absolute_path(ok)) << ok;
    // The path ends up inside a quoted echo, then inside a quoted export, and finally in
    // colon-separated lists. Quotes, $, backticks and backslashes could change the quoting or the
    // value, and a colon would split /opt/q:x into two list entries. Relative paths, ~ and
    // non-ASCII letters are refused as well.
    for (const char *bad :
         {"", "opt/qora", "~/qora", "/opt/qo ra", "/opt/'qora", "/opt/\"q", "/opt/$HOME", "/opt/`id`", "/opt/q;rm",
          "/opt/q|x", "/opt/q&", "/opt/q:x", "/opt/q\\x", "/opt/q\nx", "/opt/q*", "/opt/é"})
        EXPECT_FALSE(is_plain_absolute_path(bad)) << bad;

    TempLog log;
    // The refusal is logged as an ERROR before the exception leaves, so the log names the bad
    // path.
    EXPECT_THROW(require_plain_qora_path(log.logger, "/opt/q'x"), Exit_Request);
    EXPECT_NE(log.text().find(" - ERROR    - QORA_PATH:/opt/q'x, 不是有效的绝对路径"), std::string::npos);
}

TEST(EnvBlock, SlowHostWarningAboveFiveSeconds) {
    // The limit itself is still acceptable: exactly 5.0 seconds gives no warning, 5.1 does. The
    // time is shown with one decimal, so 12.345 becomes 12.3.
    EXPECT_EQ(slow_host_warning("10.0.0.1", 5.0), std::nullopt);
    EXPECT_EQ(slow_host_warning("10.0.0.1", 5.1), "[10.0.0.1] 设置远程环境变量耗时较长[5.1秒]，请检查原因！");
    EXPECT_EQ(slow_host_warning("10.0.0.1", 12.345), "[10.0.0.1] 设置远程环境变量耗时较长[12.3秒]，请检查原因！");
}

TEST(SetTestEnv, WritesTheBlockOnEveryHostAndListsTheVariables) {
    SavedSettings saved;
    global_var.QORA_PATH = "/opt/qora";
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    // No host is named, so this listing answers on all three.
    world->reply("ls /opt/qora/", "bin  lib  ompi\r\n");
    ScopedSessionFactory use(world);

    const std::string out = captured([&](std::FILE *f) {
        set_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, f);
    });

    // The comparison is exact, so it fixes the order as well: bracketed paste is switched off
    // first, then the directory is checked, and only then is the block written. Nothing may be
    // sent after it.
    for (const auto &host : kHosts)
        EXPECT_EQ(world->lines(host), (std::vector<std::string>{"bind 'set enable-bracketed-paste off'",
                                                                "ls /opt/qora/", env_block_command("/opt/qora")}));
    EXPECT_TRUE(log.has("DEBUG", "已添加环境变量到远程服务器的bashrc文件"));
    EXPECT_TRUE(log.has("INFO", "当前环境变量如下（未设置时使用默认值）"));
    // The list shows the block's exports without the keyword and the quotes, each indented by 33
    // spaces, with references such as $QORA_PATH left unexpanded.
    const std::string pad(33, ' ');
    EXPECT_EQ(out, pad + "QORA_PATH=/opt/qora\n" + pad + "CUDA_PATH=$QORA_PATH/tools/xl-bridge\n" + pad +
                       "QKSHMEM_LIB_PATH=$QORA_PATH/qkshmem/\n" + pad +
                       "LD_LIBRARY_PATH=$QKSHMEM_LIB_PATH/lib:$QORA_PATH/qkgdrcopy/lib/:$QORA_PATH/lib:"
                       "$QORA_PATH/ompi/lib:$QORA_PATH/ucx/lib:$QORA_PATH/qkgpu_llvm/lib:$LD_LIBRARY_PATH\n" +
                       pad + "OPAL_PREFIX=$QORA_PATH/ompi\n" + pad + "PATH=$CUDA_PATH/bin:$PATH\n");
    EXPECT_EQ(log.text().find("QORA_PATH=/opt/qora"), std::string::npos);  // console only
    EXPECT_EQ(log.text().find("设置远程环境变量耗时较长"), std::string::npos);
}

TEST(SetTestEnv, StopsTheRunWhereAHostCannotTakeTheBlock) {
    struct Case {
        const char *name;
        std::function<void(ScriptedWorld &)> setup;
        std::string error;
        bool block_sent;  // on the failing host
        std::vector<std::string> left_for_removal;  // by the fatal end that follows
    };
    const Case cases[] = {
        {"stack directory missing",
         [](ScriptedWorld &w) {
             w.reply("ls /opt/qora/", "ls: cannot access '/opt/qora/': No such file or directory\r\n", "10.0.0.2");
         },
         "[10.0.0.2] QORA_PATH:/opt/qora, 未找到QORA，请正确设置QORA_PATH", false, {}},
        {"login refused", [](ScriptedWorld &w) { w.fail_login("10.0.0.2", "password refused"); },
         "[10.0.0.2] 设置远程环境变量失败！错误为：password refused", false, {"10.0.0.1"}},
        {"session ends after the block",
         [](ScriptedWorld &w) {
             w.reply(env_block_command("/opt/qora"), ScriptedReply{"", false, true}, "10.0.0.2");
         },
         "[10.0.0.2] 设置远程环境变量失败！错误为：End Of File (EOF): the session has ended", true,
         {"10.0.0.1", "10.0.0.2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SavedSettings saved;
        global_var.QORA_PATH = "/opt/qora";
        TempLog log;
        auto world = std::make_shared<ScriptedWorld>();
        c.setup(*world);
        ScopedSessionFactory use(world);
        try {
            // set_test_env reports a fatal host by throwing, so the failure on the line after the
            // call is reached only if it returned normally.
            captured([&](std::FILE *f) {
                set_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, f);
            });
            ADD_FAILURE() << "the run went on";
        } catch (const Exit_Request &request) {
            EXPECT_EQ(request.status(), 1);
        }
        EXPECT_TRUE(log.has("ERROR", c.error)) << log.text();
        EXPECT_EQ(world->lines("10.0.0.1").back(), env_block_command("/opt/qora"));  // stays written
        // Hosts are handled in order and the first fatal one stops the loop, so the third never
        // receives a line.
        EXPECT_TRUE(world->lines("10.0.0.3").empty());
        const auto failing = world->lines("10.0.0.2");
        EXPECT_EQ(std::count(failing.begin(), failing.end(), env_block_command("/opt/qora")), c.block_sent ? 1 : 0);
        EXPECT_EQ(written_blocks().hosts, c.left_for_removal);
        EXPECT_EQ(log.text().find("pa55word"), std::string::npos);
    }
}

TEST(SetTestEnv, NoQoraTouchesNothing) {
    SavedSettings saved;
    // With this setting the call returns before any login, so neither the hosts, the console nor
    // the log see anything.
    global_var.no_qora = true;
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    const std::string out = captured([&](std::FILE *f) {
        set_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, f);
    });
    EXPECT_TRUE(world->logins().empty());
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.text(), "");
}

TEST(ClearTestEnv, RemovesOnEveryHostEvenWhenOneFails) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    world->fail_login("10.0.0.2", "ssh: connect to host 10.0.0.2 port 22: No route to host");
    ScopedSessionFactory use(world);

    EXPECT_FALSE(clear_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}));
    for (const auto &host : {"10.0.0.1", "10.0.0.3"})
        EXPECT_EQ(world->lines(host),
                  (std::vector<std::string>{"bind 'set enable-bracketed-paste off'", std::string(CLEAR_ENV_COMMAND)}));
    EXPECT_TRUE(log.has(
        "ERROR", "[10.0.0.2] 删除远程环境变量失败！错误为：ssh: connect to host 10.0.0.2 port 22: No route to host"));

    auto healthy = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use_healthy(healthy);
    EXPECT_TRUE(clear_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}));
    // This test wrote no block, so the three logins come from the host list of the run and not
    // from the record.
    EXPECT_EQ(healthy->logins().size(), 3u);
}

// Slowness while the block is written is reported (WARNING, diagnostics) and the run goes on; a
// reply cut off by the time-out is never judged.
TEST(SetTestEnv, SlowHostsAreReportedAndTheRunGoesOn) {
    const std::string block = env_block_command("/opt/qora");
    // Judged as a complete reply, this text would stop the run; the first case sends it without
    // completing the reply, so it must be ignored.
    const std::string missing = "ls: cannot access '/opt/qora/': No such file or directory\r\n";
    struct Case {
        const char *name;
        std::function<void(ScriptedWorld &)> setup;
        bool block_sent;   // on 10.0.0.2
        bool no_answer;    // its shell never came back
        bool diagnostics_fail;
    };
    // The second field of the reply is false throughout: the answer does not complete in time. In
    // the first two cases Ctrl-C brings the shell back, and the block is or was sent. In the third
    // Ctrl-C gets no answer, so the block must not be typed there at all.
    const Case cases[] = {
        {"listing late, its partial text not judged",
         [&](ScriptedWorld &w) { w.reply("ls /opt/qora/", ScriptedReply{missing, false}, "10.0.0.2"); }, true, false,
         false},
        {"block late", [&](ScriptedWorld &w) { w.reply(block, ScriptedReply{"", false}, "10.0.0.2"); }, true, false,
         false},
        {"listing never back, Ctrl-C lost",
         [&](ScriptedWorld &w) { w.reply("ls /opt/qora/", ScriptedReply{"", false, false, false, 1}, "10.0.0.2"); },
         false, true, false},
        {"diagnostics cannot log in",
         [&](ScriptedWorld &w) { w.reply(block, ScriptedReply{"", false}, "10.0.0.2"); }, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SavedSettings saved;
        global_var.QORA_PATH = "/opt/qora";
        TempLog log;
        auto world = std::make_shared<ScriptedWorld>();
        world->reply("ls /opt/qora/", "bin  lib\r\n");
        c.setup(*world);
        ScopedSessionFactory use(world);
        std::vector<std::string> diagnosed;
        const std::string out = captured([&](std::FILE *f) {
            // The callback stands for the gathering of diagnostics: it notes which host it was
            // called for and, in the last case, throws as a refused login would.
            set_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, f, [&](const std::string &host) {
                diagnosed.push_back(host);
                if (c.diagnostics_fail) throw Login_Error("password refused");
            });
        });

        EXPECT_NE(log.text().find(" - WARNING  - [10.0.0.2] 设置远程环境变量耗时较长["), std::string::npos) << log.text();
        EXPECT_EQ(diagnosed, std::vector<std::string>{"10.0.0.2"});
        // This warning comes on top of the one about slowness, and only where the shell stayed
        // silent.
        EXPECT_EQ(log.has("WARNING", "[10.0.0.2] 节点无响应，远程环境变量可能未设置！"), c.no_answer);
        EXPECT_EQ(log.text().find("ERROR"), std::string::npos);
        EXPECT_TRUE(log.has("INFO", "当前环境变量如下（未设置时使用默认值）"));
        // A failure of the diagnostics is told on the console stream only; it neither becomes an
        // ERROR in the log nor stops the run.
        EXPECT_EQ(out.find("诊断信息获取失败：password refused") != std::string::npos, c.diagnostics_fail);
        const auto slow = world->lines("10.0.0.2");
        EXPECT_EQ(std::count(slow.begin(), slow.end(), block), c.block_sent ? 1 : 0);
        EXPECT_EQ(std::count(slow.begin(), slow.end(), "^C"), 1);  // nothing typed into a running command
        EXPECT_EQ(world->lines("10.0.0.3").back(), block);
        // The record of written blocks: what an abnormal end removes.
        const Written_Blocks written = written_blocks();
        // A block that was sent counts as written even if its answer came late, because it may be
        // in the file. Only the host that never got it is left out.
        EXPECT_EQ(written.hosts, c.block_sent ? kHosts : (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
        EXPECT_EQ(written.user_name, "alice");
    }
}

TEST(ClearTestEnv, SlowRemovalIsAWarningAndTheRecordIsDone) {
    SavedSettings saved;
    global_var.QORA_PATH = "/opt/qora";
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("ls /opt/qora/", "bin\r\n");
    // Only the removal on the last host is late; writing the block there works normally.
    world->reply(std::string(CLEAR_ENV_COMMAND), ScriptedReply{"", false}, "10.0.0.3");
    ScopedSessionFactory use(world);
    const Run_Context run{log.logger, "alice", "pa55word", kHosts, "", ""};
    captured([&](std::FILE *f) { set_test_env(run, f); });
    // Without a filled record the final check for an empty one would prove nothing.
    ASSERT_EQ(written_blocks().hosts, kHosts);

    // Lateness, unlike a failed login, does not turn the result false, and the host is struck from
    // the record like the others.
    EXPECT_TRUE(clear_test_env(run));
    EXPECT_NE(log.text().find(" - WARNING  - [10.0.0.3] 删除远程环境变量超时["), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("ERROR"), std::string::npos);
    EXPECT_TRUE(written_blocks().hosts.empty());
}

// 10.0.0.1 and 10.0.0.3 share one home: the block is written and removed there once, by
// 10.0.0.1, while every host's stack directory is still checked; when 10.0.0.1 cannot be reached
// at the end, 10.0.0.3 removes the block in its place.
TEST(SharedHome, OneBlockWrittenAndRemovedPerHome) {
    for (const bool writer_gone : {false, true}) {
        SCOPED_TRACE(writer_gone ? "writer unreachable at the end" : "writer reachable");
        SavedSettings saved;
        global_var.QORA_PATH = "/opt/qora";
        all_home_writers.set("10.0.0.1", "10.0.0.1");
        all_home_writers.set("10.0.0.3", "10.0.0.1");
        TempLog log;
        auto world = std::make_shared<ScriptedWorld>();
        world->reply("ls /opt/qora/", "bin\r\n");
        const Run_Context run{log.logger, "alice", "pa55word", kHosts, "", ""};
        {
            ScopedSessionFactory use(world);
            captured([&](std::FILE *f) { set_test_env(run, f); });
        }
        EXPECT_EQ(world->lines("10.0.0.3"),
                  (std::vector<std::string>{"bind 'set enable-bracketed-paste off'", "ls /opt/qora/"}));
        EXPECT_TRUE(log.has("DEBUG", "[10.0.0.3] 与10.0.0.1共享家目录，环境变量已由10.0.0.1写入"));
        EXPECT_EQ(written_blocks().hosts, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

        auto end = std::make_shared<ScriptedWorld>();
        if (writer_gone) end->fail_login("10.0.0.1", "ssh: connect to host 10.0.0.1 port 22: No route to host");
        ScopedSessionFactory use(end);
        EXPECT_EQ(clear_test_env(run), !writer_gone);
        const std::vector<std::string> removal = {"bind 'set enable-bracketed-paste off'",
                                                  std::string(CLEAR_ENV_COMMAND)};
        EXPECT_EQ(end->lines("10.0.0.2"), removal);
        EXPECT_EQ(end->lines("10.0.0.3"), writer_gone ? removal : std::vector<std::string>{});
        EXPECT_EQ(log.has("DEBUG", "[10.0.0.3] 与10.0.0.1共享家目录，环境变量由10.0.0.1删除"), !writer_gone);
        all_home_writers.clear();
    }
}

// The removal at an abnormal end: every host at once, bounded, stoppable, never throwing.
TEST(RemoveWrittenBlocks, AllAtOnceWithinTheLimit) {
    // The first pass runs into the time limit of 1 second. The second has a limit of 10 seconds
    // but a callback that asks to stop, so finishing within 3 seconds proves that the callback
    // ended it.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "time is up");
        SavedSettings saved;
        global_var.QORA_PATH = "/opt/qora";
        TempLog log;
        auto world = std::make_shared<ScriptedWorld>();
        world->reply("ls /opt/qora/", "bin\r\n");
        {
            ScopedSessionFactory use(world);
            captured([&](std::FILE *f) {
                set_test_env(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, f);
            });
        }
        world->fail_login("10.0.0.3", "ssh: connect to host 10.0.0.3 port 22: No route to host");
        Block_Removal removal;
        {
            // Three sessions are expected, one per host, counting the one whose login fails. The
            // end of this scope opens the gate and waits for all of them, so no worker is still
            // busy during the checks below.
            Scoped_Gated_Factory gated(world, "10.0.0.2", 3);
            const auto start = std::chrono::steady_clock::now();
            removal = remove_written_blocks(std::chrono::milliseconds(stop ? 10000 : 1000), [stop] { return stop; });
            // Measured inside the scope, so the wait for the gated worker is not counted.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        }
        EXPECT_EQ(removal.stopped, stop);
        EXPECT_NE(std::find(removal.unfinished.begin(), removal.unfinished.end(), "10.0.0.2"), removal.unfinished.end());
        if (!stop) {
            EXPECT_EQ(removal.unfinished, std::vector<std::string>{"10.0.0.2"});
            EXPECT_EQ(removal.cleaned, std::vector<std::string>{"10.0.0.1"});
            ASSERT_EQ(removal.failed.size(), 1u);
            EXPECT_EQ(removal.failed[0].first, "10.0.0.3");
            EXPECT_EQ(removal.failed[0].second, "ssh: connect to host 10.0.0.3 port 22: No route to host");
            EXPECT_EQ(world->lines("10.0.0.1").back(), std::string(CLEAR_ENV_COMMAND));
            EXPECT_EQ(written_blocks().hosts, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
        }
    }
}
