// The run's log directory below the real user's home, and the end-of-run clean-up of its files.
#pragma once

#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

class Logger;

// The invoking user's home when running under sudo (SUDO_USER), otherwise the current user's.
std::string get_real_home();

// "{real home}/inspector_logs/{prefix}{local time as %Y-%m-%d~%H-%M-%S}{suffix}".
std::string stamped_log_path(const std::string &prefix, const std::string &suffix);

// The clock a stamp is claimed by: the current time, and a wait until the next second begins.
struct Stamp_Clock {
    std::function<std::time_t()> now;
    std::function<void()> wait_next_second;
};
Stamp_Clock system_stamp_clock();

// A stamped path in `dir` that no other run holds: "{dir}/{prefix}{stamp}{suffix}" for the
// current second, created empty (0600, O_EXCL) so that a run started in the same second finds it
// taken and waits for the next second, `tries` stamps in all. Throws Stamp_Taken when each of them
// was taken. Any other failure to create the file leaves it to whoever writes it later.
struct Stamp_Taken : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::string claim_stamped_path(const std::string &dir, const std::string &prefix, const std::string &suffix,
                               int tries = 5, const Stamp_Clock &clock = system_stamp_clock());

// Removes the file this process claimed last when it is still empty (a failed-items table with
// nothing recorded), so that the table exists only once something was recorded. Safe from the
// end-signal thread.
void release_unused_claim();

// Sets the creation mask to 077, creates "{real home}/inspector_logs" and, unless the previous
// run's log is kept (-p), an empty detailed_info. Returns the directory and the detailed log path.
std::pair<std::string, std::string> init_log_dir(Logger &logger);

// Removes every CR byte from one file / from every file below a directory. Failures print
// "处理失败 {path}: {error}" and the walk goes on.
void remove_caret_m(const std::string &path);
void batch_remove_caret_m(const std::string &directory);
