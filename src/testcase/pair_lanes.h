// Items of one list run on a few lanes at once: an item starts only when it clashes with no
// running item, the first startable item in list order going first; their ends are reported in
// list order.
#pragma once

#include <cstddef>
#include <functional>

struct Lane_Work {
    std::size_t count = 0;  // items 0 .. count-1
    std::size_t lanes = 1;  // at most this many at once; one lane runs the items in list order
    // True when two items may not run at the same time.
    std::function<bool(std::size_t, std::size_t)> clash;
    // Runs an item on a lane; a lane runs one item at a time, so what it keeps per lane is its own.
    std::function<void(std::size_t item, std::size_t lane)> run;
    // Called on the calling thread for each item that ran, in list order, once the item and every
    // item before it have ended.
    std::function<void(std::size_t item)> ended;
    // True: items start in list order only, an item that clashes waiting with every item after it
    // (a schedule that must read as the one-after-the-other run). False: the first startable
    // item in list order goes first, passing over those that clash.
    bool in_order = false;
};

// Runs the work and returns when every started item has ended. An item that throws lets the
// running items end but starts no others; the first such error in list order is thrown again
// after the ended calls of every item that ran.
void run_in_lanes(const Lane_Work &work);
