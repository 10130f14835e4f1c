// Items on lanes: ends reported in list order whatever order they ended in, and a failed item
// stopping the start of others and thrown after the items that ran.
#include "testcase/pair_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(PairLanes, EndsComeInListOrderAndAFailedItemStartsNoOthers) {
    std::mutex mutex;
    std::vector<std::size_t> ran, ended;
    auto note = [&](std::size_t item) {
        std::lock_guard lock(mutex);
        ran.push_back(item);
    };
    // Three lanes, no clashes: the first item ends last, yet is reported first.
    run_in_lanes({3, 3, [](std::size_t, std::size_t) { return false; },
                  [&](std::size_t item, std::size_t) {
                      if (item == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      note(item);
                  },
                  [&](std::size_t item) { ended.push_back(item); }});
    EXPECT_EQ(ran.back(), 0u);
    EXPECT_EQ(ended, (std::vector<std::size_t>{0, 1, 2}));

    // One lane: the second item fails, the others never start, the error comes after its end.
    ran.clear();
    ended.clear();
    const Lane_Work failing{4, 1, [](std::size_t, std::size_t) { return false; },
                            [&](std::size_t item, std::size_t) {
                                note(item);
                                if (item == 1) throw std::runtime_error("broken");
                            },
                            [&](std::size_t item) { ended.push_back(item); }};
    EXPECT_THROW(
        {
            try {
                run_in_lanes(failing);
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "broken");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(ended, (std::vector<std::size_t>{0, 1}));
}
