// The run's log directory below the real user's home, and the end-of-run clean-up of its files.
#pragma once

#include <string>
#include <utility>

class Logger;

// The invoking user's home when running under sudo (SUDO_USER), otherwise the current user's.
std::string get_real_home();

// "{real home}/inspector_logs/{prefix}{local time as %Y-%m-%d~%H-%M-%S}{suffix}".
std::string stamped_log_path(const std::string &prefix, const std::string &suffix);

// Sets the creation mask to 077, creates "{real home}/inspector_logs" and, unless the previous
// run's log is kept (-p), an empty detailed_info. Returns the directory and the detailed log path.
std::pair<std::string, std::string> init_log_dir(Logger &logger);

// Removes every CR byte from one file / from every file below a directory. Failures print
// "处理失败 {path}: {error}" and the walk goes on.
void remove_caret_m(const std::string &path);
void batch_remove_caret_m(const std::string &directory);
