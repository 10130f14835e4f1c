// A scripted host that is slow to answer: its login waits until the test opens the gate. For the
// bounded removal of the environment blocks, whose workers may outlive the call that started them.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "../support/scripted_session.h"

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    int finished = 0;  // sessions destroyed

    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void wait_finished(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished >= count; });
    }
};

class Gated_Session : public ScriptedSession {
  public:
    Gated_Session(std::shared_ptr<ScriptedWorld> world, std::shared_ptr<Gate> gate, std::string slow_host)
        : ScriptedSession(std::move(world)), gate_(std::move(gate)), slow_host_(std::move(slow_host)) {}
    ~Gated_Session() override {
        std::lock_guard lock(gate_->mutex);
        ++gate_->finished;
        gate_->changed.notify_all();
    }
    void login(const std::string &host, const std::string &user, const std::string &password, int port,
               bool sync_first_prompt, bool hop) override {
        if (host == slow_host_) {
            std::unique_lock lock(gate_->mutex);
            gate_->changed.wait(lock, [&] { return gate_->opened; });
        }
        ScriptedSession::login(host, user, password, port, sync_first_prompt, hop);
    }

  private:
    std::shared_ptr<Gate> gate_;
    std::string slow_host_;
};

// Makes make_session() hand out gated sessions of `world` (slow_host waits at its login) for the
// scope's lifetime. The destructor first opens the gate and waits until `sessions` were destroyed.
class Scoped_Gated_Factory {
  public:
    Scoped_Gated_Factory(const std::shared_ptr<ScriptedWorld> &world, std::string slow_host, int sessions)
        : sessions_(sessions) {
        auto gate = gate_;
        previous_ = set_session_factory([world, gate, slow_host](Wait_Timeout) -> std::unique_ptr<Session> {
            return std::make_unique<Gated_Session>(world, gate, slow_host);
        });
    }
    ~Scoped_Gated_Factory() {
        gate_->open();
        gate_->wait_finished(sessions_);
        set_session_factory(std::move(previous_));
    }
    Scoped_Gated_Factory(const Scoped_Gated_Factory &) = delete;
    Scoped_Gated_Factory &operator=(const Scoped_Gated_Factory &) = delete;

  private:
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    int sessions_;
    Session_Factory previous_;
};
