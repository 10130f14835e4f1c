/*
 * Checks timed line reading, echo switching and the countdown question against real descriptors
 * instead of mocks. Pipes stand in for typed input, so a test decides when bytes arrive and when
 * input ends, and a pseudo-terminal gives the echo test a device with real settings. Code that
 * reads standard input itself is reached by putting a test descriptor in place of descriptor 0 for
 * a scope. The countdown cases run a table of scripted inputs and compare both the answer and the
 * printed text.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Owns both ends of a pipe; -1 marks an end that is not open, so the destructor can run after
// close_write() has already been called.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        close_write();
        if (r >= 0) ::close(r);
    }
    void write(const std::string &text) { ASSERT_EQ(::write(w, text.data(), text.size()), ssize_t(text.size())); }
    void close_write() {
        if (w >= 0) ::close(w);
        // Forgetting the number keeps the destructor from closing it a second time, when it may
        // already belong to another file.
        w = -1;
    }
};

// Puts `fd` in place of standard input for the scope.
struct StdinSwap {
    int saved;
    // Descriptor 0 is duplicated in the initialiser, before dup2 replaces it; the other way round
    // the original input would be lost.
    explicit StdinSwap(int fd) : saved(::dup(0)) { ::dup2(fd, 0); }
    ~StdinSwap() {
        ::dup2(saved, 0);
        ::close(saved);
    }
};
}  // namespace

TEST(LineReader, ReadsWholeLinesAndKeepsPartialOnes) {
    Pipe p;
    LineReader in(p.r);
    EXPECT_EQ(in.poll_line(0ms).status, LineStatus::nothing);
    p.write("first\nsec");
    auto one = in.poll_line(0ms);
    EXPECT_EQ(one.status, LineStatus::line);
    EXPECT_EQ(one.text, "first");
    EXPECT_EQ(in.poll_line(20ms).status, LineStatus::nothing);  // "sec" has no line end yet
    p.write("ond\nrest\n");
    EXPECT_EQ(in.poll_line(0ms).text, "second");
    // Only the line itself was taken: the rest is still there for any other reader.
    char buf[16] = {};
    // Five bytes are "rest\n"; the zeroed buffer supplies the terminator that the string
    // comparison below needs.
    EXPECT_EQ(::read(p.r, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "rest\n");
    p.write("tail");
    p.close_write();
    // Text without a line end counts as a line once the writer is closed; the end of input is
    // reported after it, and again on a repeated call.
    EXPECT_EQ(in.poll_line(0ms).text, "tail");
    EXPECT_EQ(in.poll_line(0ms).status, LineStatus::end_of_input);
    EXPECT_EQ(in.poll_line(0ms).status, LineStatus::end_of_input);
}

TEST(LineReader, ClosedDescriptorIsEndOfInput) {
    int fd = ::open("/dev/null", O_RDONLY);
    ::close(fd);
    // Covers a number that was never a descriptor and one that was valid but has been closed.
    for (int bad : {-1, fd}) {
        LineReader in(bad);
        EXPECT_EQ(in.poll_line(10ms).status, LineStatus::end_of_input) << bad;
    }
}

TEST(PollStdinLine, EndOfInputReturnsAtOnce) {
    Pipe p;
    p.close_write();
    // Declared after the pipe, so standard input is restored before the pipe's read end is closed.
    StdinSwap swap(p.r);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(poll_stdin_line(60s).status, LineStatus::end_of_input);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for the time-out at end of input";
    EXPECT_FALSE(set_terminal_echo(true));  // not a terminal: nothing to do
}

TEST(TerminalEcho, TurnsEchoOffAndOnAgain) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. The slave side can be opened once grantpt and unlockpt have succeeded.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Echo is a setting of the device, not of one descriptor, so a change made through descriptor
    // 0 shows up here through slave.
    auto echo_on = [&] {
        termios t{};
        ::tcgetattr(slave, &t);
        return (t.c_lflag & ECHO) != 0;
    };
    {
        StdinSwap swap(slave);
        EXPECT_TRUE(set_terminal_echo(false));
        EXPECT_FALSE(echo_on());
        EXPECT_TRUE(set_terminal_echo(true));
        EXPECT_TRUE(echo_on());
    }
    ::close(slave);
    ::close(master);
}

namespace {
struct CountdownCase {
    const char *name;
    std::string input;
    bool close_input;
    bool stop_on_invalid;
    CountdownAnswer::Kind kind;
    std::string answer;
    std::vector<std::string> printed;  // in this order
    int prompts;                       // how many prompts were printed
};
}  // namespace

TEST(AskWithCountdown, ScriptedAnswers) {
    const std::string bad = "输入无效，请输入 'y/Y' 或者 'n/N'.\n";
    const std::vector<CountdownCase> cases = {
        {"valid answer", "Y\n", false, false, CountdownAnswer::answered, "Y", {"\r[Q](3s)"}, 1},
        {"blanks trimmed", "  n \n", false, false, CountdownAnswer::answered, "n", {}, 1},
        {"empty line", "\n", false, false, CountdownAnswer::answered, "", {}, 1},
        {"invalid then valid", "maybe\ny\n", false, false, CountdownAnswer::answered, "y", {bad}, 1},
        {"invalid stops", "maybe\ny\n", false, true, CountdownAnswer::invalid, "maybe", {bad}, 1},
        {"no answer", "", false, false, CountdownAnswer::timed_out, "n", {"\r[Q](3s)", "\r[Q](2s)", "\r[Q](1s)"}, 3},
        {"end of input", "", true, false, CountdownAnswer::end_of_input, "", {"\r[Q](3s)"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        p.write(c.input);
        if (c.close_input) p.close_write();
        LineReader in(p.r);
        char *buf = nullptr;
        size_t len = 0;
        std::FILE *out = ::open_memstream(&buf, &len);
        CountdownQuestion q;
        q.prompt = [](int s) { return "[Q](" + std::to_string(s) + "s)"; };
        q.seconds = 3;
        q.invalid_message = "输入无效，请输入 'y/Y' 或者 'n/N'.";
        q.stop_on_invalid = c.stop_on_invalid;
        auto got = ask_with_countdown(q, in, out, 20ms);
        // The stream's buffer and length are sure to be current after the close; the buffer then
        // belongs to the test, which copies and frees it.
        std::fclose(out);
        std::string text(buf, len);
        ::free(buf);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.text, c.answer);
        size_t at = 0;
        // Each search starts where the previous piece was found, so "(2s)" ahead of "(3s)" fails.
        // A missing piece leaves the position at npos and makes the later ones fail too.
        for (const auto &piece : c.printed) {
            at = text.find(piece, at);
            EXPECT_NE(at, std::string::npos) << piece << " missing or out of order in " << text;
        }
        int prompts = 0;
        for (size_t i = text.find("\r[Q]"); i != std::string::npos; i = text.find("\r[Q]", i + 1)) ++prompts;
        EXPECT_EQ(prompts, c.prompts) << text;
    }
}
