// Spinner: a busy indicator drawn by a thread of its own ("\r加载中 |", "/", "-", "\\", ...).
// At most one spinner draws at a time in the process; with debug output on, none draws. A console
// that takes no animations (console_style) gets the text once, on a line of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class Spinner {
  public:
    explicit Spinner(std::string message = "加载中",
                     std::chrono::duration<double> delay = std::chrono::duration<double>(0.1), std::FILE *out = stdout);
    ~Spinner();
    Spinner(const Spinner &) = delete;
    Spinner &operator=(const Spinner &) = delete;

    // Starts drawing unless debug mode is on, this spinner already runs, or another one holds the
    // process-wide spinner lock (then this one stays silent and its stop does nothing).
    void start();
    // Stops drawing, clears the line and releases the lock. Does nothing when not running.
    void stop();
    bool running() const { return running_; }

  private:
    void draw();

    std::string message_;
    std::chrono::duration<double> delay_;
    std::FILE *out_;
    bool running_ = false;  // only touched by the owner's start/stop
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
