// The operator's terminal: echo on and off, reading a typed line without blocking, and the
// countdown questions ("[INPUT] ...(10s后默认no)? (n/y): ") that fall back to a default.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// True when the stream is a terminal (not a file, pipe or socket).
bool is_terminal(std::FILE *stream);

// Runs "stty echo" (on) or "stty -echo" (off) with stdin the terminal, falling back to termios
// when stty fails. Does nothing and gives false when stdin is not a terminal.
bool set_terminal_echo(bool on);
// set_terminal_echo(true): typed characters are shown again (at exit, also after Ctrl-C during a
// hidden password prompt).
inline bool restore_terminal_echo() {
    return set_terminal_echo(true);
}

enum class LineStatus {
    line,          // a complete line was read (`text` without its line feed)
    end_of_input,  // the input is at end of file or closed; a poll returns this at once
    nothing,       // no complete line within the time-out
};

struct PolledLine {
    LineStatus status = LineStatus::nothing;
    std::string text;
};

// Reads whole lines from one descriptor without ever blocking past a time-out. Bytes are read one
// at a time, so nothing after the line is taken from other readers of the descriptor; a partial
// line is kept for the next call. Safe to call from several threads: a line goes to one caller.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    PolledLine poll_line(std::chrono::milliseconds timeout);

  private:
    int fd_;
    std::mutex mutex_;
    std::string partial_;
};

// The process-wide reader of standard input.
LineReader &stdin_line_reader();

// A line waiting on standard input, end of input, or nothing within `timeout` (0: just look).
PolledLine poll_stdin_line(std::chrono::milliseconds timeout);

// A question asked with a countdown. Each second a carriage return and prompt(seconds left) are
// printed without line end, then the input is polled until that second is over. A trimmed line
// found in `answers` ends the question; any other line prints `invalid_message` with a line end
// and either ends the question (`stop_on_invalid`) or lets the countdown go on.
struct CountdownQuestion {
    std::function<std::string(int)> prompt;
    int seconds = 10;
    std::vector<std::string> answers{"y", "Y", "n", "N", ""};
    std::string invalid_message;
    bool stop_on_invalid = false;
    std::string default_answer = "n";
};

struct CountdownAnswer {
    enum Kind {
        answered,      // `text` is one of the answers
        invalid,       // `text` is the rejected line (only with stop_on_invalid)
        timed_out,     // `text` is the default answer
        end_of_input,  // no terminal or input closed: `text` is empty, returned at once
    };
    Kind kind = timed_out;
    std::string text;
};

// Who answers the run's questions. Under cron or a batch system nobody is there to type: with
// standard input not a terminal every question takes its default at once, and --yes answers
// every question "y" at once. Unset, the operator is asked.
enum class Answer_Mode { operator_asked, defaults, yes };
void set_answer_mode(Answer_Mode mode);
Answer_Mode answer_mode();

// The answer given without asking under the current mode, or nothing when the operator is asked.
struct Unattended_Answer {
    std::string text;
    std::string why;  // for the log line: which rule answered
};
std::optional<Unattended_Answer> unattended_answer(std::string_view default_answer);

// The log line of a question answered without asking: the question as it would have been shown,
// then the answer and why.
std::string unattended_answer_line(std::string_view shown_question, const Unattended_Answer &answer);

// Asks `question` on `out`, reading from `in`; `tick` is the length of one counted second.
CountdownAnswer ask_with_countdown(const CountdownQuestion &question, LineReader &in = stdin_line_reader(),
                                   std::FILE *out = stdout, std::chrono::milliseconds tick = std::chrono::seconds(1));
