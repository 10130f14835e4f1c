// The expect engine: a program in a pseudo-terminal whose output is collected in a buffer and
// searched with regular expressions.
//
// Semantics: of all patterns, the match that begins earliest in the buffer wins, ties going to the
// lower index. `before()` is then the bytes from the end of the previous match to the start of this
// one and the buffer keeps what follows the match. A time-out keeps the whole buffer for the next
// wait (`before()` shows it); the end of the session hands out the rest of the buffer in `before()`.
// Only received bytes are ever written to the transcript, never what was sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/pcre_regex.h"
#include "platform/pty_process.h"

class PtyExpect {
  public:
    enum class Outcome { Matched, TimedOut, Ended };
    struct Result {
        Outcome outcome;
        std::size_t index = 0;  // of the matching pattern when outcome is Matched
    };

    // Throws std::system_error when the program cannot be started.
    PtyExpect(const std::string &program, const std::vector<std::string> &args, const PtyProcess::Options &options);
    PtyExpect(const PtyExpect &) = delete;
    PtyExpect &operator=(const PtyExpect &) = delete;
    ~PtyExpect();

    Result expect(const std::vector<const PcreRegex *> &patterns, std::chrono::milliseconds timeout);

    const std::string &before() const { return before_; }
    const std::string &matched() const { return matched_; }
    // Received bytes not yet consumed by a match.
    const std::string &pending() const { return buffer_; }
    bool ended() const { return ended_; }
    pid_t pid() const { return process_.pid(); }

    // Writes the bytes. Like a terminal whose program has gone, an ended session swallows them;
    // false only when the program did not take them within the timeout.
    bool send(std::string_view bytes, std::chrono::milliseconds timeout);

    // Appends everything received from now on to the file (created private to the user).
    // Throws std::system_error when it cannot be opened.
    void set_transcript(const std::string &path);

    // Ends the program and its process group; further waits report the end of the session.
    void close();

  private:
    PtyProcess process_;
    std::string buffer_;
    std::string before_;
    std::string matched_;
    bool ended_ = false;
    int transcript_ = -1;
};
