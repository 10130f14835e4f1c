// The seam between per-host operations and the wire: an interactive shell session on a node.
// Operations talk to nodes only through `Session`; the real one drives the local `ssh` client in a
// pseudo-terminal (ssh_session.h), unit tests substitute a scripted fake through the factory
// (session_factory.h).
//
// Reply convention: send a command line, wait for the prompt, read `text_before()`: the echoed
// command line, CR LF, the command's output (stdout and stderr interleaved). See reply.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Logging in failed; the text says why ("password refused" when the password was refused).
// Never contains the password.
class Login_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The login's client refused the host: it offered a key other than the one pinned for it
// (remote/host_keys.h). A login failure like any other; the text names the host and the file.
class Host_Key_Error : public Login_Error {
  public:
    using Login_Error::Login_Error;
};

// A wait ran into a time-out or the end of the session without listing it, or the session broke.
class Session_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One alternative of an expect call: a regular expression, or one of the special entries
// END_OF_SESSION and TIME_OUT.
class ExpectEntry {
  public:
    enum class Kind { Pattern, EndOfSession, TimeOut };

    ExpectEntry(std::string pattern) : kind_(Kind::Pattern), pattern_(std::move(pattern)) {}  // NOLINT: implicit
    ExpectEntry(const char *pattern) : kind_(Kind::Pattern), pattern_(pattern) {}             // NOLINT: implicit
    static ExpectEntry special(Kind kind) { return ExpectEntry(kind); }

    Kind kind() const { return kind_; }
    const std::string &pattern() const { return pattern_; }

  private:
    explicit ExpectEntry(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string pattern_;
};

inline const ExpectEntry END_OF_SESSION = ExpectEntry::special(ExpectEntry::Kind::EndOfSession);
inline const ExpectEntry TIME_OUT = ExpectEntry::special(ExpectEntry::Kind::TimeOut);

// A wait's limit; nothing means the session's default timeout.
using Wait_Timeout = std::optional<std::chrono::milliseconds>;

constexpr std::chrono::seconds DEFAULT_SESSION_TIMEOUT{30};

class Session {
  public:
    virtual ~Session() = default;

    // Logs in and leaves the session at a prompt it recognises. With `hop` the `ssh` command is
    // typed into this already logged-in session, so the host is reached from the current one
    // (same user and port; an empty password means key login only). A host key not yet known is
    // accepted and pinned; a key other than the pinned one is refused (Host_Key_Error, a
    // Login_Error). Throws Login_Error. `sync_first_prompt` is accepted for callers that ask for it;
    // the prompt this session sets is itself the synchronisation point.
    virtual void login(const std::string &host, const std::string &user, const std::string &password, int port = 22,
                       bool sync_first_prompt = true, bool hop = false) = 0;

    // Sends the text and a line end.
    virtual void send_line(std::string_view text) = 0;

    // Waits for the prompt. False when the wait timed out (the text so far is in text_before()).
    // Throws Session_Error when the session ends.
    virtual bool wait_prompt(Wait_Timeout timeout = std::nullopt) = 0;

    // What arrived between the previous match and the last one, as valid UTF-8.
    virtual std::string text_before() const = 0;

    // Index of the entry that matched first (earliest in the output; ties to the lower index).
    // A time-out or end of session that is not listed throws Session_Error.
    virtual std::size_t expect(const std::vector<ExpectEntry> &entries, Wait_Timeout timeout = std::nullopt) = 0;

    // Sends a control character: 'c' is Ctrl-C.
    virtual void send_control(char letter) = 0;

    // Copies everything the session receives (never what it sends) into the file.
    virtual void set_transcript(const std::string &path) = 0;

    // The regular expression of the prompt wait_prompt() waits for (empty before login), so that a
    // wait for a command's other answers can also end as soon as the command has finished.
    virtual std::string prompt_pattern() const = 0;
};
