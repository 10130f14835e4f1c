/*
 * Runs real child processes and checks what comes back: both output streams, the exit status and
 * the time-out mark. Most cases start bash with a short script, while others start a program
 * directly from an argument list or go through the terminal variant. The environment, signal mask
 * and children belong to the whole test process or its thread, so a test that changes them
 * restores them before it ends.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

using namespace std::chrono_literals;

TEST(Process, CapturesBothStreamsAndStatus) {
    auto r = run_bash("echo out; echo err >&2; exit 3");
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
    // Death by a signal is reported as the negative signal number, which keeps it apart from exit
    // codes.
    EXPECT_EQ(run_bash("kill -TERM $$").status, -SIGTERM);
}

TEST(Process, ReadsOutputLargerThanPipeBuffers) {
    // Both amounts exceed the usual 64 KiB of a Linux pipe. Reading stderr to its end first would
    // hang, as the child would still be blocked writing stdout.
    auto r = run_bash("head -c 1000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2");
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 300000u);
    EXPECT_EQ(r.status, 0);
}

TEST(Process, ArgvReachesProgramWithoutShell) {
    auto r = run_process({"echo", "$HOME; ls", "*"});
    EXPECT_EQ(r.out, "$HOME; ls *\n");
    auto missing = run_process({"qk-no-such-program-here"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("qk-no-such-program-here"), std::string::npos);
}

TEST(Process, EnvironmentIsEmptyOnlyGivenOrInherited) {
    setenv("QK_PROCESS_TEST_MARK", "leaked", 1);
    EXPECT_EQ(run_process({"/usr/bin/env"}).out, "");
    // A blank inside a value and an empty value both arrive unchanged.
    EXPECT_EQ(run_process({"/usr/bin/env"}, ChildEnv::only({{"A", "1 2"}, {"B", ""}})).out, "A=1 2\nB=\n");
    EXPECT_NE(run_process({"/usr/bin/env"}, ChildEnv::inherit()).out.find("QK_PROCESS_TEST_MARK=leaked"),
              std::string::npos);
    unsetenv("QK_PROCESS_TEST_MARK");
}

TEST(Process, ChildGetsNoStrayDescriptorsAndNoBlockedSignals) {
    int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as another thread might leave it
    ASSERT_GE(stray, 3);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    // A signal mask survives exec, so without a reset in the child SIGINT would show up in SigBlk.
    // The old mask returns after both runs.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto fds = run_bash("ls /proc/$$/fd; true");  // bash stays, ls lists its descriptors
    auto mask = run_bash("grep SigBlk /proc/$$/status");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(stray);
    EXPECT_EQ(fds.out, "0\n1\n2\n");
    EXPECT_EQ(mask.out, "SigBlk:\t0000000000000000\n");
}

TEST(Process, StdinIsNullAndThereIsNoTerminal) {
    // With a null stdin cat sees the end at once, and tty then exits with 1.
    auto r = run_bash("cat; tty; echo $?");
    EXPECT_EQ(r.out, "not a tty\n1\n");
}

TEST(Process, TerminalVariantUsesSystemShellAndOurEnvironment) {
    setenv("QK_PROCESS_TEST_MARK", "seen", 1);
    auto r = run_in_terminal("echo $QK_PROCESS_TEST_MARK; echo e >&2; exit 4", TerminalOutput::captured);
    unsetenv("QK_PROCESS_TEST_MARK");
    EXPECT_EQ(r.out, "seen\n");
    EXPECT_EQ(r.err, "e\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(run_in_terminal("exit 5").status, 5);
}

TEST(Process, TimeOutReturnsWhatWasReadAndMarksTheResult) {
    // The time-out is generous so that a loaded machine still starts bash and prints before it.
    auto r = run_bash("echo early; exec sleep 30", {}, 3s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, "early\n");
    EXPECT_EQ(r.status, -SIGKILL);
    // A child that never stops writing is stopped all the same.
    auto chatty = run_bash("while :; do echo x; done", {}, 2s);
    EXPECT_TRUE(chatty.timed_out);
    EXPECT_FALSE(chatty.out.empty());
    // Every child was reaped: none is left as a zombie.
    errno = 0;
    // ECHILD means that this process has no children at all, running or dead.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
