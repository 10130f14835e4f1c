// The real Session: the local `ssh` client in a pseudo-terminal, driven by the expect engine.
//
// Login: answer the host-key question, send the password to the password prompt, recognise
// refusal, a refused host key and connection failures, then set a prompt with a random token
// ("[qkTOKEN]$ ") that no user prompt, banner or echo can imitate. Success of the
// authentication itself is announced by ssh's LocalCommand printing a token as well, so a key
// login that asks nothing is recognised without guessing at the user's own prompt.
// The password travels only through the terminal to the prompt that asked for it: never argv,
// environment, transcript (received bytes only) or error texts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/pcre_regex.h"
#include "platform/pty_expect.h"
#include "remote/session.h"

class SshSession : public Session {
  public:
    struct Options {
        std::chrono::milliseconds timeout = DEFAULT_SESSION_TIMEOUT;
        // Program and leading arguments of the client; the ssh options and the host follow.
        // Tests put a scripted fake peer here.
        std::vector<std::string> client = {"ssh"};
        // Added to the client's environment ("NAME=value"); tests steer fake peers with it.
        std::vector<std::string> extra_environment;
        // The only known-hosts file of the client (remote/host_keys.h); empty: its own defaults.
        std::string known_hosts_file;
        // Start-up scripts can swallow early input: the prompt command is sent once more when
        // the prompt has not appeared by then.
        std::chrono::milliseconds prompt_resend_after = std::chrono::seconds(3);
        // A login dropped before authentication (sshd's MaxStartups) is tried again this often,
        // after a jittered pause that grows from retry_pause.
        int login_retries = 3;
        std::chrono::milliseconds retry_pause = std::chrono::milliseconds(300);
        // The connection this session logs in over.
        //   Own: a connection of its own (the password prompt is answered as usual);
        //   Master: authenticate and hold the connection (no shell) for other sessions to share
        //       through the control socket `control_path`;
        //   Shared: open a terminal and login shell over the master at `control_path`, asking
        //       nothing; login() throws Login_Error when no session could be opened there.
        enum class Connection { Own, Master, Shared };
        Connection connection = Connection::Own;
        std::string control_path;
        // When set, a login (not a hop) asks it for the control socket of a master to the host
        // and opens a Shared session there, falling back to a connection of its own when the
        // master refuses one more session (sshd's MaxSessions) or has gone. Its Login_Error
        // (the master's own login failed) is the login's failure.
        std::function<std::optional<std::string>(const std::string &host, const std::string &user,
                                                  const std::string &password, int port)>
            shared_connection;
    };

    explicit SshSession(Options options);
    ~SshSession() override;

    void login(const std::string &host, const std::string &user, const std::string &password, int port = 22,
               bool sync_first_prompt = true, bool hop = false) override;
    void send_line(std::string_view text) override;
    bool wait_prompt(Wait_Timeout timeout = std::nullopt) override;
    std::string text_before() const override;
    std::size_t expect(const std::vector<ExpectEntry> &entries, Wait_Timeout timeout = std::nullopt) override;
    void send_control(char letter) override;
    void set_transcript(const std::string &path) override;
    std::string prompt_pattern() const override;

    // The client's process id (for tests), or -1 before login.
    pid_t client_pid() const;
    // False once the client has ended (for a Master: its connection is gone).
    bool connected();

    // The ssh options used for every login, before "-p PORT -l USER HOST" (for tests and the hop).
    static std::vector<std::string> client_options(const std::string &auth_token);
    // The options that choose the connection a client uses ("-o ControlPath=none" for its own).
    static std::vector<std::string> connection_options(Options::Connection connection, const std::string &control_path);

  private:
    struct Attempt;
    enum class Step { Done, Retry };

    void run_login(Attempt &attempt);
    bool login_shared(Attempt &attempt, const std::string &control_path);
    void start_client(const Attempt &attempt, Options::Connection connection, const std::string &control_path);
    Step authenticate(Attempt &attempt, std::chrono::steady_clock::time_point deadline);
    void set_prompt(Attempt &attempt, std::chrono::steady_clock::time_point deadline);
    PtyExpect::Result raw_expect(const std::vector<const PcreRegex *> &patterns, std::chrono::milliseconds timeout);
    void send_raw(std::string_view bytes);
    [[noreturn]] void fail(const Attempt &attempt, const std::string &reason, bool host_key = false);

    Options options_;
    std::unique_ptr<PtyExpect> pty_;
    std::unique_ptr<PcreRegex> prompt_;
    std::string before_;
    std::optional<std::string> transcript_;
};
