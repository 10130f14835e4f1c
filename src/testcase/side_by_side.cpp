// The side-by-side runner: items on lanes (testcase/pair_lanes.h) that start in listed order and
// clash when they share a host, their held lines released as each item and those before it end.
#include "testcase/side_by_side.h"

#include <algorithm>
#include <charconv>

#include "base/exit_request.h"
#include "executor/fan_out.h"
#include "testcase/pair_lanes.h"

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
    Side_By_Side_Result result;
    result.errors.resize(count);
    // Written by an item's lane, read here only after the item has ended.
    std::vector<Held_Lines> lines(count);
    const auto share_a_host = [&](std::size_t a, std::size_t b) {
        return std::any_of(hosts[a].begin(), hosts[a].end(), [&](const std::string &host) {
            return std::find(hosts[b].begin(), hosts[b].end(), host) != hosts[b].end();
        });
    };
    try {
        run_in_lanes({count, std::max<std::size_t>(width, 1), share_a_host,
                      [&](std::size_t item, std::size_t lane) {
                          try {
                              work(item, lane, lines[item]);
                          } catch (...) {
                              result.errors[item] = std::current_exception();
                              throw;  // no further item starts
                          }
                      },
                      [&](std::size_t item) {
                          lines[item].release(logger);
                          result.started = item + 1;
                      },
                      true});
    } catch (...) {
        // Every failed item's error is in the result; the caller chooses which one goes on.
    }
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
