// A scripted fake node for unit tests of per-host operations: a table of command line -> reply,
// no SSH. Sessions made by ScriptedWorld::factory() behave like a terminal at a shell prompt:
// each line sent is echoed ("{line}\r\n"), followed by its scripted output and the prompt.
// Everything sent is journaled per host, from any number of threads.
//
//   auto world = std::make_shared<ScriptedWorld>();
//   world->reply("which ssh; echo $?", "/usr/bin/ssh\r\n0\r\n");
//   world->fail_login("10.0.0.2", "connection refused");
//   ScopedSessionFactory use(world);      // make_session() now returns scripted sessions
//   ... run the operation ...
//   EXPECT_EQ(world->lines("10.0.0.1"), ...);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/pcre_regex.h"
#include "remote/session_factory.h"

struct ScriptedReply {
    std::string output;           // what the command prints, with CR LF line ends
    bool prompt = true;           // false: the command does not finish (until Ctrl-C)
    bool end_session = false;     // the session ends after the output
    bool hide_next_echo = false;  // the output is a password prompt: the next line is not echoed
    int lost_interrupts = 0;      // Ctrl-C's that the unfinished command misses before one works
};

class ScriptedWorld {
  public:
    static constexpr const char *PROMPT = "[qkfake]$ ";

    // Reply to an exact command line; host "" applies to every host without a reply of its own.
    void reply(const std::string &command, ScriptedReply reply, const std::string &host = "") {
        std::lock_guard lock(mutex_);
        replies_[{host, command}] = std::move(reply);
    }
    void reply(const std::string &command, const std::string &output, const std::string &host = "") {
        reply(command, ScriptedReply{output}, host);
    }
    // Answers the lines that have no exact reply: a node that works out its answer (nothing: an
    // empty output and the prompt). Called outside the world's lock, from the session's thread.
    using Responder = std::function<std::optional<ScriptedReply>(const std::string &host, const std::string &line)>;
    void respond(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    void fail_login(const std::string &host, const std::string &error_text) {
        std::lock_guard lock(mutex_);
        login_errors_[host] = error_text;
    }
    // Every login to the host meets a key other than the pinned one (Host_Key_Error).
    void refuse_host_key(const std::string &host) {
        std::lock_guard lock(mutex_);
        refused_keys_.insert(host);
    }

    struct Login {
        std::string host, user, password;
        int port;
        bool sync_first_prompt, hop;
    };
    std::vector<Login> logins() const {
        std::lock_guard lock(mutex_);
        return logins_;
    }
    // Lines sent to the host, in order; Ctrl-C shows as "^C".
    std::vector<std::string> lines(const std::string &host) const {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(host);
        return it == lines_.end() ? std::vector<std::string>{} : it->second;
    }
    // The default timeout each session was made with.
    std::vector<Wait_Timeout> session_timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

    Session_Factory factory(std::shared_ptr<ScriptedWorld> self);

    // Used by the sessions.
    bool host_key_refused(const std::string &host) const {
        std::lock_guard lock(mutex_);
        return refused_keys_.count(host) != 0;
    }
    std::optional<std::string> login_error(const std::string &host) const {
        std::lock_guard lock(mutex_);
        auto it = login_errors_.find(host);
        return it == login_errors_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<ScriptedReply> find_reply(const std::string &host, const std::string &command) const {
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            for (const auto &key : {std::pair(host, command), std::pair(std::string(), command)}) {
                auto it = replies_.find(key);
                if (it != replies_.end()) return it->second;
            }
            responder = responder_;
        }
        return responder ? responder(host, command) : std::nullopt;
    }
    void record_login(Login login) {
        std::lock_guard lock(mutex_);
        logins_.push_back(std::move(login));
    }
    void record_line(const std::string &host, const std::string &line) {
        std::lock_guard lock(mutex_);
        lines_[host].push_back(line);
    }
    void record_session(Wait_Timeout timeout) {
        std::lock_guard lock(mutex_);
        timeouts_.push_back(timeout);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, ScriptedReply> replies_;
    std::map<std::string, std::string> login_errors_;
    std::set<std::string> refused_keys_;
    Responder responder_;
    std::vector<Login> logins_;
    std::map<std::string, std::vector<std::string>> lines_;
    std::vector<Wait_Timeout> timeouts_;
};

class ScriptedSession : public Session {
  public:
    explicit ScriptedSession(std::shared_ptr<ScriptedWorld> world) : world_(std::move(world)) {}

    void login(const std::string &host, const std::string &user, const std::string &password, int port,
               bool sync_first_prompt, bool hop) override {
        world_->record_login({host, user, password, port, sync_first_prompt, hop});
        if (world_->host_key_refused(host))
            throw Host_Key_Error("host key verification failed: " + host + " offers a key other than the one recorded");
        if (auto error = world_->login_error(host)) throw Login_Error(*error);
        host_ = host;
        pending_.clear();
    }

    void send_line(std::string_view text) override {
        if (host_.empty()) throw Session_Error("the session is not logged in");
        const std::string line(text);
        world_->record_line(host_, line);
        if (ended_) return;
        if (!hide_echo_) pending_ += line + "\r\n";
        hide_echo_ = false;
        const auto reply = world_->find_reply(host_, line).value_or(ScriptedReply{});
        pending_ += reply.output;
        hide_echo_ = reply.hide_next_echo;
        lost_interrupts_ = reply.lost_interrupts;
        if (reply.end_session) {
            ended_ = true;
        } else if (reply.prompt) {
            pending_ += ScriptedWorld::PROMPT;
        }
    }

    bool wait_prompt(Wait_Timeout) override {
        const auto pos = pending_.find(ScriptedWorld::PROMPT);
        if (pos == std::string::npos) {
            before_ = pending_;
            if (ended_) throw Session_Error("End Of File (EOF): the session has ended");
            return false;
        }
        before_ = pending_.substr(0, pos);
        pending_.erase(0, pos + std::string_view(ScriptedWorld::PROMPT).size());
        return true;
    }

    std::string text_before() const override { return before_; }

    std::size_t expect(const std::vector<ExpectEntry> &entries, Wait_Timeout) override {
        std::optional<std::pair<std::size_t, std::size_t>> best;  // start, end
        std::size_t best_index = 0;
        std::optional<std::size_t> end_index, timeout_index;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind() == ExpectEntry::Kind::EndOfSession && !end_index) end_index = i;
            if (entries[i].kind() == ExpectEntry::Kind::TimeOut && !timeout_index) timeout_index = i;
            if (entries[i].kind() != ExpectEntry::Kind::Pattern) continue;
            auto m = PcreRegex(entries[i].pattern()).search(pending_);
            if (m && (!best || m->start() < best->first)) {
                best = std::pair(m->start(), m->end());
                best_index = i;
            }
        }
        if (best) {
            before_ = pending_.substr(0, best->first);
            pending_.erase(0, best->second);
            return best_index;
        }
        before_ = pending_;
        if (ended_) {
            pending_.clear();
            if (end_index) return *end_index;
            throw Session_Error("End Of File (EOF): the session ended");
        }
        if (timeout_index) return *timeout_index;
        throw Session_Error("Timeout exceeded.");
    }

    void send_control(char letter) override {
        world_->record_line(host_, std::string("^") + static_cast<char>(letter - 'a' + 'A'));
        if (letter == 'c' && lost_interrupts_ > 0) {
            --lost_interrupts_;
            return;
        }
        if (letter == 'c' && !ended_ && pending_.find(ScriptedWorld::PROMPT) == std::string::npos)
            pending_ += std::string("^C\r\n") + ScriptedWorld::PROMPT;
        hide_echo_ = false;
    }

    void set_transcript(const std::string &path) override { transcript_ = path; }

    std::string prompt_pattern() const override { return host_.empty() ? std::string() : "\\[qkfake\\]\\$ "; }

  private:
    std::shared_ptr<ScriptedWorld> world_;
    std::string host_;
    std::string pending_;
    std::string before_;
    std::string transcript_;
    bool ended_ = false;
    bool hide_echo_ = false;
    int lost_interrupts_ = 0;
};

inline Session_Factory ScriptedWorld::factory(std::shared_ptr<ScriptedWorld> self) {
    return [self](Wait_Timeout timeout) -> std::unique_ptr<Session> {
        self->record_session(timeout);
        return std::make_unique<ScriptedSession>(self);
    };
}

// Makes make_session() hand out scripted sessions of `world` for the scope's lifetime.
class ScopedSessionFactory {
  public:
    explicit ScopedSessionFactory(const std::shared_ptr<ScriptedWorld> &world)
        : previous_(set_session_factory(world->factory(world))) {}
    ~ScopedSessionFactory() { set_session_factory(std::move(previous_)); }
    ScopedSessionFactory(const ScopedSessionFactory &) = delete;
    ScopedSessionFactory &operator=(const ScopedSessionFactory &) = delete;

  private:
    Session_Factory previous_;
};
