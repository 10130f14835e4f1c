// SshSession::login: start the client (or type it into the open session for a hop), answer the
// host-key question and the password prompt, recognise failures, then set the session's prompt.
#include <fmt/format.h>

#include <cstdlib>
#include <random>
#include <system_error>
#include <thread>

#include "base/reply.h"
#include "base/shell_quote.h"
#include "remote/host_keys.h"
#include "remote/ssh_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the client may say while logging in, in the order of the expect list.
enum Event : std::size_t {
    HostKey,
    Password,
    Passphrase,
    Denied,
    Refused,
    Unresolved,
    Dropped,
    Closed,
    Unreachable,
};

const std::vector<const PcreRegex *> &login_patterns() {
    static const PcreRegex host_key("are you sure you want to continue connecting|please type 'yes', 'no'", true);
    // A prompt is the last thing in the output; "\z" keeps MOTD lines about passwords out.
    static const PcreRegex password("password[^\\r\\n]*:[ \\t]*\\z", true);
    static const PcreRegex passphrase("enter passphrase for[^\\r\\n]*:[ \\t]*\\z", true);
    static const PcreRegex denied("permission denied", true);
    static const PcreRegex refused("connection refused", true);
    static const PcreRegex unresolved("could not resolve hostname", true);
    static const PcreRegex dropped("kex_exchange_identification|connection reset", true);
    static const PcreRegex closed("connection closed|closed by remote host", true);
    static const PcreRegex unreachable("connection timed out|no route to host|network is unreachable", true);
    // A refused host key is read from the client's whole output once it has ended (host_key_refused).
    static const std::vector<const PcreRegex *> all = {&host_key,   &password, &passphrase, &denied,     &refused,
                                                       &unresolved, &dropped,  &closed,     &unreachable};
    return all;
}

std::mt19937_64 &random_engine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

std::string random_token() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string token;
    for (int i = 0; i < 10; ++i) token += kAlphabet[pick(random_engine())];
    return token;
}

// A user or host name handed to ssh as one argument (and typed into a shell for a hop, quoted):
// it must not look like an option or carry blanks and control characters.
bool acceptable_name(const std::string &name) {
    if (name.empty() || name.front() == '-') return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

// The last non-empty line of received text, for error messages.
std::string last_line(std::string_view text) {
    const auto lines = split(trim(text), "\n");
    return std::string(trim(lines.back()));
}

// The whole line of client output around the last match, for error messages.
std::string matched_line(const PtyExpect &pty, const std::string &before) {
    const std::string &rest = pty.pending();
    return last_line(before + pty.matched() + rest.substr(0, rest.find('\n')));
}

std::string host_key_reason(const std::string &host, const std::string &known_hosts_file) {
    const std::string where = known_hosts_file.empty() ? std::string() : " in " + known_hosts_file;
    return "host key verification failed: " + host + " offers a key other than the one recorded" + where;
}

std::vector<std::string> client_environment() {
    std::vector<std::string> env = {"TERM=dumb", "LANG=C.UTF-8"};
    for (const char *name : {"HOME", "USER", "LOGNAME", "SSH_AUTH_SOCK", "LD_LIBRARY_PATH"}) {
        if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    const char *path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"));
    return env;
}

}  // namespace

struct SshSession::Attempt {
    std::string host;
    std::string user;
    std::string password;
    int port = 22;
    bool hop = false;
    std::string token;
    bool password_sent = false;
    const PcreRegex *outer_prompt = nullptr;
    bool back_at_outer_prompt = false;
    bool ended_after_authentication = false;
};

std::vector<std::string> SshSession::connection_options(Options::Connection connection,
                                                        const std::string &control_path) {
    switch (connection) {
        case Options::Connection::Master:
            // -N: no shell on the master's own connection; it only carries the shared sessions.
            return {"-o", "ControlMaster=yes", "-o", "ControlPath=" + control_path, "-o", "ControlPersist=no", "-N"};
        case Options::Connection::Shared:
            return {"-o", "ControlMaster=no", "-o", "ControlPath=" + control_path, "-o", "BatchMode=yes"};
        case Options::Connection::Own:
            break;
    }
    // Explicit, so that a ControlMaster setting in the account's ssh_config cannot apply.
    return {"-o", "ControlMaster=no", "-o", "ControlPath=none"};
}

std::vector<std::string> SshSession::client_options(const std::string &auth_token) {
    // LocalCommand runs on the client once authentication has succeeded: its token tells a key
    // login that asked nothing apart from a login still in progress. The quotes keep the echo of
    // a typed hop command from looking like the token itself.
    return {"-e", "none",
            "-o", "ConnectTimeout=10",
            "-o", "ServerAliveInterval=15",
            "-o", "ServerAliveCountMax=3",
            "-o", "NumberOfPasswordPrompts=2",
            "-o", "LogLevel=ERROR",
            "-o", "GSSAPIAuthentication=no",
            "-o", "StrictHostKeyChecking=accept-new",
            "-o", "PermitLocalCommand=yes",
            "-o", "LocalCommand=echo qk-au\"\"th-" + auth_token};
}

// Error texts are a fixed reason plus a line the client printed; the client never prints the
// password (it reads it with echo off), so no text can carry it.
void SshSession::fail(const Attempt &attempt, const std::string &reason, bool host_key) {
    if (attempt.hop) {
        // Leave the inner client if it still waits for input, and get back to the outer shell.
        if (pty_ && !pty_->ended() && !attempt.back_at_outer_prompt) {
            send_control('c');
            raw_expect({attempt.outer_prompt}, std::chrono::seconds(2));
        }
    } else {
        pty_.reset();
    }
    if (host_key) throw Host_Key_Error(reason);
    throw Login_Error(reason);
}

void SshSession::login(const std::string &host, const std::string &user, const std::string &password, int port,
                       bool /*sync_first_prompt*/, bool hop) {
    Attempt attempt;
    attempt.host = host;
    attempt.user = user;
    attempt.password = password;
    attempt.port = port;
    attempt.hop = hop;
    if (!acceptable_name(host)) throw Login_Error("invalid host name '" + host + "'");
    if (!acceptable_name(user)) throw Login_Error("invalid user name '" + user + "'");
    if (hop && (!pty_ || !prompt_)) throw Login_Error("a hop needs a logged-in session");
    if (!hop && pty_) throw Login_Error("the session is already logged in");
    try {
        if (!hop && options_.connection == Options::Connection::Own && options_.shared_connection) {
            const auto control_path = options_.shared_connection(host, user, password, port);
            if (control_path && login_shared(attempt, *control_path)) return;
        }
        run_login(attempt);
    } catch (const Session_Error &e) {  // the terminal broke down while logging in
        if (!hop) pty_.reset();
        throw Login_Error(e.what());
    }
}

void SshSession::start_client(const Attempt &attempt, Options::Connection connection,
                              const std::string &control_path) {
    std::vector<std::string> args(options_.client.begin() + 1, options_.client.end());
    for (auto &option : client_options(attempt.token)) args.push_back(std::move(option));
    for (auto &option : known_hosts_options(options_.known_hosts_file)) args.push_back(std::move(option));
    for (auto &option : connection_options(connection, control_path)) args.push_back(std::move(option));
    for (auto arg : {std::string("-p"), std::to_string(attempt.port), std::string("-l"), attempt.user, attempt.host})
        args.push_back(std::move(arg));
    PtyProcess::Options pty_options;
    pty_options.environment = client_environment();
    pty_options.environment.insert(pty_options.environment.end(), options_.extra_environment.begin(),
                                   options_.extra_environment.end());
    try {
        pty_ = std::make_unique<PtyExpect>(options_.client.front(), args, pty_options);
        if (transcript_) pty_->set_transcript(*transcript_);
    } catch (const std::system_error &e) {
        pty_.reset();
        throw Login_Error(std::string("cannot start the ssh client: ") + e.what());
    }
}

// A session over a master: nothing is asked (BatchMode keeps a client that could not reach the
// master from prompting for anything), so the prompt set-up can be typed at once. False when no
// session came up there: the master refused it (sshd's MaxSessions) or has gone; the caller then
// logs in over a connection of its own. A shell that does not answer in time is the login's
// failure, as it would be over any connection.
bool SshSession::login_shared(Attempt &attempt, const std::string &control_path) {
    attempt.token = random_token();
    start_client(attempt, Options::Connection::Shared, control_path);
    try {
        set_prompt(attempt, Clock::now() + options_.timeout);
        return true;
    } catch (const Login_Error &) {
        if (!attempt.ended_after_authentication) throw;
    }
    pty_.reset();
    attempt.ended_after_authentication = false;
    return false;
}

bool SshSession::connected() {
    if (!pty_) return false;
    pty_->expect({}, std::chrono::milliseconds(0));  // reads what is there and notices an end
    return !pty_->ended();
}

void SshSession::run_login(Attempt &attempt) {
    const std::string &host = attempt.host;
    const std::string &user = attempt.user;
    const int port = attempt.port;
    const bool hop = attempt.hop;

    // The outer prompt stays the session's prompt until the inner one is set.
    attempt.outer_prompt = hop ? prompt_.get() : nullptr;
    for (int round = 0;; ++round) {
        attempt.token = random_token();
        attempt.password_sent = false;
        if (hop) {
            std::string command = "ssh";
            for (const auto &option : client_options(attempt.token)) command += " " + shell_quote(option);
            command += fmt::format(" -p {} -l {} {}", port, shell_quote(user), shell_quote(host));
            send_line(command);
        } else {
            start_client(attempt, options_.connection, options_.control_path);
        }
        const auto deadline = Clock::now() + options_.timeout;
        if (authenticate(attempt, deadline) == Step::Done) {
            // A master holds the connection only; the sessions that share it get the shells.
            if (!hop && options_.connection == Options::Connection::Master) return;
            set_prompt(attempt, deadline);
            return;
        }
        if (round >= options_.login_retries)
            fail(attempt, "connection dropped before authentication: " + matched_line(*pty_, before_));
        if (hop) {
            raw_expect({attempt.outer_prompt}, options_.timeout);
        } else {
            pty_.reset();
        }
        // Jittered, growing pause, so logins dropped together do not come back together.
        std::uniform_real_distribution<double> jitter(0.5, 1.5);
        const double pause_ms = static_cast<double>(options_.retry_pause.count()) * static_cast<double>(1 << round) *
                                jitter(random_engine());
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(pause_ms)));
    }
}

SshSession::Step SshSession::authenticate(Attempt &attempt, Clock::time_point deadline) {
    const PcreRegex authenticated("qk-auth-" + attempt.token);
    std::vector<const PcreRegex *> patterns = login_patterns();
    const std::size_t authenticated_index = patterns.size();
    patterns.push_back(&authenticated);
    if (attempt.hop) patterns.push_back(attempt.outer_prompt);
    const std::size_t outer_index = authenticated_index + 1;

    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto result = raw_expect(patterns, std::max(left, std::chrono::milliseconds(0)));
        const std::string line = matched_line(*pty_, before_);
        if (result.outcome == PtyExpect::Outcome::TimedOut)
            fail(attempt, fmt::format("login timed out after {} ms", options_.timeout.count()));
        if (result.outcome == PtyExpect::Outcome::Ended) {
            if (!attempt.hop && host_key_refused(before_))
                fail(attempt, host_key_reason(attempt.host, options_.known_hosts_file), true);
            fail(attempt, line.empty() ? std::string("connection closed") : "connection closed: " + line);
        }
        if (result.index == authenticated_index) return Step::Done;
        attempt.back_at_outer_prompt = result.index == outer_index;
        // The node's own client refused the key it has for the host: not the tool's file.
        if (attempt.back_at_outer_prompt && host_key_refused(before_))
            fail(attempt, "the host key of " + attempt.host + " has changed");
        if (attempt.back_at_outer_prompt)
            fail(attempt, line.empty() ? std::string("login from the open session failed")
                                       : "login from the open session failed: " + line);
        switch (result.index) {
            case HostKey:
                send_line("yes");
                break;
            case Password:
                if (attempt.password.empty()) fail(attempt, "a password was asked for but none was given");
                if (attempt.password_sent) fail(attempt, "password refused");
                send_line(attempt.password);
                attempt.password_sent = true;
                break;
            case Passphrase:  // a key locked with a passphrase we do not have: skip it
                send_line("");
                break;
            case Denied:
                fail(attempt, attempt.password_sent ? std::string("password refused") : "permission denied: " + line);
            case Dropped:
                return Step::Retry;
            case Refused:
                fail(attempt, "connection refused: " + line);
            case Unresolved:
                fail(attempt, "could not resolve host name: " + line);
            case Closed:
                fail(attempt, "connection closed: " + line);
            case Unreachable:
                fail(attempt, "host unreachable: " + line);
            default:
                fail(attempt, "unexpected login state");
        }
    }
}

void SshSession::set_prompt(Attempt &attempt, Clock::time_point deadline) {
    // The quotes split the token in the command line, so its echo never matches the prompt; "\$"
    // shows as "$" or "#" in bash and stays as typed in shells without prompt escapes.
    // Without HISTFILE the shell keeps the tool's command lines out of the account's history.
    const std::string command =
        "unset PROMPT_COMMAND HISTFILE; PS2=''; PS1='[qk''" + attempt.token + "]\\$ '; export PAGER=cat";
    auto prompt = std::make_unique<PcreRegex>("\\[qk" + attempt.token + "\\]\\\\?[$#] ");
    std::vector<const PcreRegex *> patterns = {prompt.get()};
    if (attempt.hop) patterns.push_back(attempt.outer_prompt);

    auto wait = [&](std::chrono::milliseconds limit) {
        const auto result = raw_expect(patterns, limit);
        attempt.ended_after_authentication = result.outcome == PtyExpect::Outcome::Ended;
        if (attempt.ended_after_authentication) fail(attempt, "connection closed after authentication");
        attempt.back_at_outer_prompt = result.outcome == PtyExpect::Outcome::Matched && result.index == 1;
        if (attempt.back_at_outer_prompt) fail(attempt, "the shell on " + attempt.host + " ended during login");
        return result.outcome == PtyExpect::Outcome::Matched;
    };
    auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                        std::chrono::milliseconds(0));
    };

    send_line(command);
    if (!wait(std::min(options_.prompt_resend_after, left()))) {
        // Swallowed by a start-up script, or merely slow: send it again, then make sure that a
        // late first answer cannot leave a second prompt behind for the next wait.
        send_line(command);
        if (!wait(left())) fail(attempt, "could not set the shell prompt");
        const PcreRegex synced("qk-sync-" + attempt.token + "\\r?\\n");
        send_line("echo qk-sy''nc-" + attempt.token);
        patterns[0] = &synced;
        if (!wait(left())) fail(attempt, "could not set the shell prompt");
        patterns[0] = prompt.get();
        if (!wait(left())) fail(attempt, "could not set the shell prompt");
    }
    prompt_ = std::move(prompt);
}
