// run_in_lanes: lane threads take the first item that clashes with no running one; the calling
// thread reports ended items in list order.
#include "testcase/pair_lanes.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

enum class Step { waiting, running, ended, never };

constexpr std::size_t NO_ITEM = static_cast<std::size_t>(-1);

class Lane_Board {
  public:
    explicit Lane_Board(const Lane_Work &work) : work_(work), steps_(work.count, Step::waiting), errors_(work.count) {}

    // The first item of each lane, taken before any lane runs: the lanes start full whatever
    // the order their threads get going in (a quick item would otherwise end before the next
    // lane woke, and that lane's item would queue behind it). Nothing for a lane left idle.
    std::vector<std::size_t> claim_first(std::size_t lanes) {
        std::vector<std::size_t> first(lanes, NO_ITEM);
        std::lock_guard lock(mutex_);
        for (auto &slot : first) {
            std::size_t item = 0;
            if (!next_startable(item)) break;
            steps_[item] = Step::running;
            slot = item;
        }
        return first;
    }

    // A lane's loop: take an item (the first one given), run it, mark it; until nothing is
    // left to start.
    void lane(std::size_t lane, std::size_t given) {
        for (;;) {
            std::size_t item = 0;
            if (given != NO_ITEM) {
                item = std::exchange(given, NO_ITEM);
            } else {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return next_startable(item) || nothing_to_start(); });
                if (!next_startable(item)) return;
                steps_[item] = Step::running;
            }
            std::exception_ptr error;
            try {
                work_.run(item, lane);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                steps_[item] = Step::ended;
                errors_[item] = error;
                if (error) stop_starting();
            }
            changed_.notify_all();
        }
    }

    // The calling thread: reports ended items in list order as they come; returns once all
    // lanes are done.
    void report(std::vector<std::thread> &lanes) {
        std::size_t next = 0;
        for (;;) {
            std::vector<std::size_t> ready;
            bool done = false;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return over(next); });
                while (next < steps_.size() && over(next)) {
                    if (steps_[next] == Step::ended) ready.push_back(next);
                    ++next;
                }
                done = next == steps_.size();
            }
            for (const std::size_t item : ready) work_.ended(item);
            if (done) break;
        }
        for (auto &lane : lanes) lane.join();
        for (const auto &error : errors_)
            if (error) std::rethrow_exception(error);
    }

  private:
    // The item has ended or will never start; past the list counts as over.
    bool over(std::size_t item) const {
        return item == steps_.size() || steps_[item] == Step::ended || steps_[item] == Step::never;
    }
    bool next_startable(std::size_t &found) const {
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (steps_[i] != Step::waiting) continue;
            bool free = true;
            for (std::size_t j = 0; j < steps_.size() && free; ++j)
                if (steps_[j] == Step::running && work_.clash(i, j)) free = false;
            if (free) {
                found = i;
                return true;
            }
            if (work_.in_order) return false;
        }
        return false;
    }
    bool nothing_to_start() const {
        for (const auto step : steps_)
            if (step == Step::waiting) return false;
        return true;
    }
    // Items not started yet will not be: the report passes over them.
    void stop_starting() {
        for (auto &step : steps_)
            if (step == Step::waiting) step = Step::never;
    }

    const Lane_Work &work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Step> steps_;
    std::vector<std::exception_ptr> errors_;
};

}  // namespace

void run_in_lanes(const Lane_Work &work) {
    if (work.count == 0) return;
    Lane_Board board(work);
    std::vector<std::thread> lanes;
    const std::size_t count = std::max<std::size_t>(1, std::min(work.lanes, work.count));
    lanes.reserve(count);
    const auto first = board.claim_first(count);
    for (std::size_t lane = 0; lane < count; ++lane)
        lanes.emplace_back([&board, lane, given = first[lane]] { board.lane(lane, given); });
    board.report(lanes);
}
