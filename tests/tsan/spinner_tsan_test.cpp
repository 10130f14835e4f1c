#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/spinner.h"

using namespace std::chrono_literals;

// Spinners started from several threads at once: one draws at a time, and a spinner stopped on
// another thread than the one that started it hands the lock on cleanly.
TEST(SpinnerThreads, OneDrawsAtATimeAcrossThreads) {
    std::FILE *sink = std::fopen("/dev/null", "w");
    std::atomic<int> active{0}, max_active{0}, drawn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i) {
                Spinner spinner("busy", 1ms, sink);
                spinner.start();
                if (!spinner.running()) continue;
                int now = ++active;
                max_active = std::max(max_active.load(), now);
                ++drawn;
                --active;
                std::thread([&spinner] { spinner.stop(); }).join();
            }
        });
    }
    for (auto &t : threads) t.join();
    std::fclose(sink);
    EXPECT_EQ(max_active.load(), 1);
    EXPECT_GT(drawn.load(), 0);
}
