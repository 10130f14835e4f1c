// remove_written_blocks: the removal of the environment blocks at an end that cannot wait for the
// hosts one after another (a fatal error, Ctrl-C, SIGTERM): every host at once, within a limit.
#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/session_factory.h"
#include "run/remote_env.h"

namespace {

// Each recorded host gets a detached thread that logs in, sends the clear command and stores its
// verdict in a shared state under a mutex. The caller waits on the condition variable, then sorts
// the hosts by verdict; an entry still `working` then means its thread has not reported. Threads
// may outlast the call, so they share ownership of the state.
enum class Outcome { working, cleaned, failed };

// Shared with the detached workers, which may outlive the call.
struct Removal_State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    std::vector<std::string> reasons;
    std::size_t done = 0;
};

void remove_on_host(const std::shared_ptr<Removal_State> &state, std::size_t index, const Written_Blocks &blocks,
                    std::chrono::milliseconds wait) {
    Outcome outcome = Outcome::failed;
    // Stands as the reason when wait_prompt returns false; a std::exception replaces it with its
    // own text.
    std::string reason = fmt::format("节点在{}毫秒内没有应答", wait.count());
    try {
        auto session = make_session(wait);
        wrap_login(*session, blocks.hosts[index], blocks.user_name, blocks.passwd);
        session->send_line(CLEAR_ENV_COMMAND);
        if (session->wait_prompt()) outcome = Outcome::cleaned;
    } catch (const std::exception &e) {
        reason = e.what();
    } catch (...) {
        // Nothing may escape a detached thread.
    }
    // Taken only after the remote work, so a slow host holds up neither the other workers nor the
    // waiting caller.
    std::lock_guard lock(state->mutex);
    state->outcomes[index] = outcome;
    state->reasons[index] = reason;
    ++state->done;
    state->changed.notify_all();
}

}  // namespace

Block_Removal remove_written_blocks(std::chrono::milliseconds limit, const std::function<bool()> &stop_requested) {
    const Written_Blocks blocks = written_blocks();
    Block_Removal removal;
    if (blocks.hosts.empty()) return removal;
    auto state = std::make_shared<Removal_State>();
    state->outcomes.assign(blocks.hosts.size(), Outcome::working);
    state->reasons.assign(blocks.hosts.size(), "");
    // std::thread copies its arguments, so the worker's references bind to its own copies and not
    // to this function's locals.
    for (std::size_t i = 0; i < blocks.hosts.size(); ++i)
        std::thread(remove_on_host, state, i, blocks, limit).detach();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(state->mutex);
    while (state->done < blocks.hosts.size()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // The last wait is cut to the time left: with 20 ms to go it lasts 20 ms, not 50.
        const auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), deadline - now);
        if (state->changed.wait_for(lock, step, [&] { return state->done == blocks.hosts.size(); })) break;
        // Workers can report while the callback runs, so `done` is compared again below: a stop
        // that arrives as the last host finishes does not count as stopped.
        lock.unlock();
        const bool stop = stop_requested && stop_requested();
        lock.lock();
        if (stop) {
            removal.stopped = state->done < blocks.hosts.size();
            break;
        }
    }
    // The lock is still held, so no verdict changes during the sorting. A host that finishes later
    // stays in the record.
    for (std::size_t i = 0; i < blocks.hosts.size(); ++i) {
        if (state->outcomes[i] == Outcome::cleaned)
            removal.cleaned.push_back(blocks.hosts[i]);
        else if (state->outcomes[i] == Outcome::failed)
            removal.failed.emplace_back(blocks.hosts[i], state->reasons[i]);
        else
            removal.unfinished.push_back(blocks.hosts[i]);
    }
    lock.unlock();
    forget_written_blocks(removal.cleaned);
    return removal;
}
