// The side-by-side runner: a pool of `width` workers fed in listed order by the calling thread,
// which alone tracks busy hosts and free slots and releases the held lines.
#include "testcase/side_by_side.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/exit_request.h"
#include "executor/fan_out.h"
#include "platform/thread_pool.h"

std::exception_ptr Side_By_Side_Result::passed_on() const {
    for (const auto &error : errors) {
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const Exit_Request &) {
            return error;
        } catch (...) {
        }
    }
    for (const auto &error : errors)
        if (error) return error;
    return nullptr;
}

Side_By_Side_Result run_side_by_side(Logger &logger, const std::vector<std::vector<std::string>> &hosts,
                                     std::size_t width, const Side_By_Side_Work &work) {
    const std::size_t count = hosts.size();
    width = std::clamp<std::size_t>(width, 1, std::max<std::size_t>(count, 1));
    Side_By_Side_Result result;
    result.errors.resize(count);
    // Written by an item's worker, read here only after the item came back through `done`.
    std::vector<Held_Lines> lines(count);
    std::vector<char> finished(count, 0);
    std::vector<std::size_t> slot_of(count, 0);
    std::vector<std::size_t> free_slots;
    for (std::size_t slot = width; slot-- > 0;) free_slots.push_back(slot);  // slot 0 first
    std::set<std::string> busy;
    const auto hosts_free = [&](std::size_t item) {
        return std::none_of(hosts[item].begin(), hosts[item].end(), [&](const auto &h) { return busy.count(h) > 0; });
    };
    CompletionQueue<std::size_t> done;
    std::size_t next = 0, running = 0, released = 0;
    bool stopping = false;
    {
        ThreadPool pool(width);
        for (;;) {
            while (!stopping && next < count && !free_slots.empty() && hosts_free(next)) {
                busy.insert(hosts[next].begin(), hosts[next].end());
                slot_of[next] = free_slots.back();
                free_slots.pop_back();
                pool.submit([&, item = next, slot = slot_of[next]] {
                    try {
                        work(item, slot, lines[item]);
                    } catch (...) {
                        result.errors[item] = std::current_exception();
                    }
                    done.push(item);
                });
                ++next;
                ++running;
            }
            if (running == 0) break;
            const std::size_t item = done.pop();
            --running;
            finished[item] = 1;
            for (const auto &host : hosts[item]) busy.erase(host);
            free_slots.push_back(slot_of[item]);
            if (result.errors[item]) stopping = true;
            while (released < count && finished[released]) lines[released++].release(logger);
        }
    }
    result.started = next;
    return result;
}

std::size_t side_by_side_width(const std::string &setting, std::size_t items, std::size_t sessions_per_item) {
    std::size_t wanted = 0;
    const auto [end, error] = std::from_chars(setting.data(), setting.data() + setting.size(), wanted);
    if (error != std::errc() || end != setting.data() + setting.size()) wanted = 0;
    if (wanted == 0 || wanted > items) wanted = items;
    const std::size_t per_item = std::max<std::size_t>(sessions_per_item, 1);
    const std::size_t allowed = run_fan_out_width(items * per_item) / per_item;
    return std::max<std::size_t>(std::min(wanted, allowed), 1);
}
