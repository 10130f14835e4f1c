// Work items of a test (host pairs, host groups) run at once, never two that share a host, with
// the log reading as if they had run one after the other.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "log/held_lines.h"
#include "log/logger.h"

struct Side_By_Side_Result {
    std::vector<std::exception_ptr> errors;  // per item; null when it succeeded or never started
    std::size_t started = 0;                 // items 0 .. started - 1 ran

    // The error the caller passes on: an Exit_Request when an item met one (the run must end),
    // otherwise the first item's error in listed order; null when none failed.
    std::exception_ptr passed_on() const;
};

// `work(item, slot, lines)` for one item; `slot` (below the width) is held by one item at a time,
// so state kept per slot (a session) is never shared. It logs only into `lines` and throws to fail.
using Side_By_Side_Work = std::function<void(std::size_t item, std::size_t slot, Held_Lines &lines)>;

// Runs the items whose hosts are `hosts[item]`, at most `width` at once and never two with a host
// in common. Items start in listed order: one whose host is busy waits, and the items after it
// with it. Once an item has failed no further item starts; those running finish. Each item's held
// lines are logged as soon as every item before it has ended; the lines of items after a failed
// one are logged too, after it: they ran, and the log says what ran.
Side_By_Side_Result run_side_by_side(Logger &logger, const std::vector<std::vector<std::string>> &hosts,
                                     std::size_t width, const Side_By_Side_Work &work);

// How many items run at once: `setting` (a whole number; "0" or one too large to read: every
// item) and no more than the run's fan-out allows for items of `sessions_per_item` sessions each;
// at least 1.
std::size_t side_by_side_width(const std::string &setting, std::size_t items, std::size_t sessions_per_item);
