// Terminal echo, non-blocking line reads from a descriptor, and the countdown question.
#include "platform/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "base/trim.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

bool set_echo_termios(bool on) {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) return false;
    if (on)
        modes.c_lflag |= ECHO;
    else
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
}

enum class Ready { yes, no, closed };

// A negative descriptor is reported as closed at once, because poll ignores such entries and would
// merely sleep out the time-out.
Ready wait_readable(int fd, int timeout_ms) {
    if (fd < 0) return Ready::closed;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, timeout_ms);
        // A signal handler cutting the wait short is no result; the wait starts again with the
        // full `timeout_ms`.
        if (r < 0 && errno == EINTR) continue;
        // For a descriptor that is not open, poll succeeds and sets POLLNVAL, so checking only for
        // a negative result would miss it.
        if (r < 0 || (p.revents & POLLNVAL)) return Ready::closed;
        // POLLHUP without POLLIN still means a read will return: end of file.
        return r == 0 ? Ready::no : Ready::yes;
    }
}

// Flushes each time because the countdown prompt has no line end and could otherwise stay in the
// buffer.
void write_out(std::FILE *out, const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace

bool is_terminal(std::FILE *stream) {
    return stream && ::isatty(::fileno(stream)) == 1;
}

bool set_terminal_echo(bool on) {
    if (!::isatty(STDIN_FILENO)) return false;
    RunResult r = run_in_terminal(on ? "stty echo" : "stty -echo", TerminalOutput::captured);
    return r.status == 0 || set_echo_termios(on);
}

PolledLine LineReader::poll_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounded up so that a remainder such as 0.4 ms waits 1 ms; rounded down it would become 0
        // and end the call before its deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Never negative, since poll takes a negative time-out as "wait forever".
        int wait = static_cast<int>(std::max<long long>(0, left.count()));
        // Wait without the lock, so other threads asking at the same time are not held up.
        Ready ready = wait_readable(fd_, wait);
        if (ready == Ready::closed) return {LineStatus::end_of_input, {}};
        if (ready == Ready::yes) {
            // `partial_` is shared by all callers: one call may read the start of a line and
            // another, later, its end. The lock is held only while bytes are there to read.
            std::lock_guard lock(mutex_);
            // Another thread may have taken the bytes meanwhile: read only while some are there.
            while (wait_readable(fd_, 0) == Ready::yes) {
                char c = 0;
                ssize_t n = ::read(fd_, &c, 1);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    // Input that ends without a line feed still yields its last line; the next
                    // call finds `partial_` empty and reports the end.
                    if (partial_.empty()) return {LineStatus::end_of_input, {}};
                    return {LineStatus::line, std::exchange(partial_, {})};
                }
                if (c == '\n') return {LineStatus::line, std::exchange(partial_, {})};
                partial_.push_back(c);
            }
        }
        // Tested after the look at the input, so a time-out of 0 still picks up a waiting line.
        if (wait == 0) return {LineStatus::nothing, {}};
    }
}

LineReader &stdin_line_reader() {
    static LineReader reader(STDIN_FILENO);
    return reader;
}

PolledLine poll_stdin_line(std::chrono::milliseconds timeout) {
    return stdin_line_reader().poll_line(timeout);
}

namespace {
std::atomic<Answer_Mode> current_answer_mode{Answer_Mode::operator_asked};
}  // namespace

void set_answer_mode(Answer_Mode mode) {
    current_answer_mode = mode;
}

Answer_Mode answer_mode() {
    return current_answer_mode;
}

std::optional<Unattended_Answer> unattended_answer(std::string_view default_answer) {
    switch (answer_mode()) {
    case Answer_Mode::operator_asked: break;
    case Answer_Mode::defaults: return Unattended_Answer{std::string(default_answer), "标准输入不是终端，按默认回答"};
    case Answer_Mode::yes: return Unattended_Answer{"y", "--yes"};
    }
    return std::nullopt;
}

std::string unattended_answer_line(std::string_view shown_question, const Unattended_Answer &answer) {
    std::string line(shown_question);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + " " + answer.text + "（" + answer.why + "，未等待输入）";
}

CountdownAnswer ask_with_countdown(const CountdownQuestion &question, LineReader &in, std::FILE *out,
                                   std::chrono::milliseconds tick) {
    const auto start = Clock::now();
    for (int left = question.seconds; left >= 1; --left) {
        write_out(out, "\r" + question.prompt(left));
        // Counted from `start`, so delays do not add up: with 10 seconds, `left` 10 ends at start
        // + 1 tick and `left` 1 at start + 10 ticks.
        const auto second_end = start + tick * (question.seconds - left + 1);
        for (;;) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(second_end - Clock::now());
            PolledLine got = in.poll_line(std::max(wait, std::chrono::milliseconds(0)));
            // The second is over. After a rejected line the inner loop instead polls for the rest
            // of the same second.
            if (got.status == LineStatus::nothing) break;
            if (got.status == LineStatus::end_of_input) return {CountdownAnswer::end_of_input, {}};
            std::string answer(trim(got.text));
            const auto &ok = question.answers;
            if (std::find(ok.begin(), ok.end(), answer) != ok.end()) return {CountdownAnswer::answered, answer};
            write_out(out, question.invalid_message + "\n");
            if (question.stop_on_invalid) return {CountdownAnswer::invalid, answer};
        }
    }
    // Also reached at once, without reading, when `seconds` is 0 or less.
    return {CountdownAnswer::timed_out, question.default_answer};
}
