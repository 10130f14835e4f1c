// Scripted sessions that are counted while logged in, so a test sees which work ran at once: the
// most sessions open together, overall and per host. The reply to a line can be made to wait (the
// line itself is sent at once), so that overlap and order do not depend on the scheduler:
//
//   auto meter = std::make_shared<Overlap_Meter>();
//   meter->meet(is_client_line, 2);          // two sessions must be at a client line together
//   meter->after_closed(is_check_on_a, D);   // the reply to A's check waits for D's sessions to close
//   Scoped_Overlap_Sessions use(world, meter);
//
// A wait gives up after a bound (a missed meeting is counted), so a fault fails the test's
// assertions instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_session.h"

class Overlap_Meter {
  public:
    using Match = std::function<bool(const std::string &host, const std::string &line)>;

    // Replies to lines that `match` wait until `count` sessions wait at them together; then all go
    // on.
    void meet(Match match, std::size_t count) {
        std::lock_guard lock(mutex_);
        meetings_.push_back({std::move(match), count});
    }
    // Replies to lines that `match` wait until `host` has had a session and has none open any more.
    void after_closed(Match match, std::string host) {
        std::lock_guard lock(mutex_);
        closings_.push_back({std::move(match), std::move(host)});
    }

    std::size_t most_open() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    std::size_t most_open_on(const std::string &host) const {
        std::lock_guard lock(mutex_);
        auto it = most_on_.find(host);
        return it == most_on_.end() ? 0 : it->second;
    }
    std::size_t missed() const {
        std::lock_guard lock(mutex_);
        return missed_;
    }

    // Used by the sessions.
    void opened(const std::string &host) {
        std::lock_guard lock(mutex_);
        most_ = std::max(most_, ++open_);
        most_on_[host] = std::max(most_on_[host], ++open_on_[host]);
    }
    void closed(const std::string &host) {
        {
            std::lock_guard lock(mutex_);
            --open_;
            --open_on_[host];
        }
        changed_.notify_all();
    }
    void before_reply(const std::string &host, const std::string &line) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + BOUND;
        for (auto &m : meetings_) {
            if (!m.match(host, line)) continue;
            const std::size_t round = m.round;
            if (++m.waiting == m.count) {
                m.waiting = 0;
                ++m.round;
                changed_.notify_all();
            } else if (!changed_.wait_until(lock, deadline, [&] { return m.round != round; })) {
                --m.waiting;
                ++missed_;
            }
        }
        for (const auto &c : closings_) {
            if (!c.match(host, line)) continue;
            const bool ok = changed_.wait_until(lock, deadline, [&] {
                auto it = open_on_.find(c.host);
                return it != open_on_.end() && it->second == 0;
            });
            if (!ok) ++missed_;
        }
    }

  private:
    static constexpr std::chrono::seconds BOUND{10};
    struct Meeting {
        Match match;
        std::size_t count;
        std::size_t waiting = 0, round = 0;
    };
    struct Closing {
        Match match;
        std::string host;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Meeting> meetings_;
    std::vector<Closing> closings_;
    std::size_t open_ = 0, most_ = 0, missed_ = 0;
    std::map<std::string, std::size_t> open_on_, most_on_;
};

class Overlap_Session : public Session {
  public:
    Overlap_Session(std::shared_ptr<ScriptedWorld> world, std::shared_ptr<Overlap_Meter> meter)
        : inner_(std::move(world)), meter_(std::move(meter)) {}
    ~Overlap_Session() override {
        if (!host_.empty()) meter_->closed(host_);
    }

    void login(const std::string &host, const std::string &user, const std::string &password, int port,
               bool sync_first_prompt, bool hop) override {
        inner_.login(host, user, password, port, sync_first_prompt, hop);
        host_ = host;
        meter_->opened(host_);
    }
    void send_line(std::string_view text) override {
        unanswered_ = text;
        inner_.send_line(text);
    }
    bool wait_prompt(Wait_Timeout timeout) override {
        before_reply();
        return inner_.wait_prompt(timeout);
    }
    std::string text_before() const override { return inner_.text_before(); }
    std::size_t expect(const std::vector<ExpectEntry> &entries, Wait_Timeout timeout) override {
        before_reply();
        return inner_.expect(entries, timeout);
    }
    void send_control(char letter) override { inner_.send_control(letter); }
    void set_transcript(const std::string &path) override { inner_.set_transcript(path); }
    std::string prompt_pattern() const override { return inner_.prompt_pattern(); }

  private:
    // The first wait after a line is where its reply is held back.
    void before_reply() {
        if (unanswered_.empty()) return;
        meter_->before_reply(host_, unanswered_);
        unanswered_.clear();
    }

    ScriptedSession inner_;
    std::shared_ptr<Overlap_Meter> meter_;
    std::string host_;
    std::string unanswered_;  // the last line sent, until its reply is waited for
};

// Makes make_session() hand out counted scripted sessions for the scope's lifetime.
class Scoped_Overlap_Sessions {
  public:
    Scoped_Overlap_Sessions(std::shared_ptr<ScriptedWorld> world, std::shared_ptr<Overlap_Meter> meter)
        : previous_(set_session_factory([world, meter](Wait_Timeout timeout) -> std::unique_ptr<Session> {
              world->record_session(timeout);
              return std::make_unique<Overlap_Session>(world, meter);
          })) {}
    ~Scoped_Overlap_Sessions() { set_session_factory(std::move(previous_)); }
    Scoped_Overlap_Sessions(const Scoped_Overlap_Sessions &) = delete;
    Scoped_Overlap_Sessions &operator=(const Scoped_Overlap_Sessions &) = delete;

  private:
    Session_Factory previous_;
};
