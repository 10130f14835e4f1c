// The one logger of a run: console line at or above the threshold, every line into the detailed
// log, warnings and worse into the failed-items table.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log_level.h"

// "DEBUG" ... "CRITICAL"; "UNKNOWN" for any other number.
std::string_view level_name(int level);

// True when a message is a phase summary that the failed-items table leaves out.
bool is_redundant_message(std::string_view message);

// True when the message becomes a row of the failed-items table: WARNING or worse, not redundant.
bool is_table_row(int level, std::string_view message);

// One logged message that the run report needs: a failed-items row, or a verdict line or a ping
// pair result (log/line_kinds.h). `when` is seconds since the epoch.
struct Log_Event {
    int level;
    std::string message;
    long long when;
};

// The log line without its line end: CR, "YYYY-mm-dd HH:MM:SS", level padded to 8, message,
// joined by " - ". `when` is seconds since the epoch, formatted in local time.
std::string format_log_line(int level, std::string_view message, long long when);

class Logger {
  public:
    static constexpr int MAX_LEVEL_NAME_WIDTH = 8;

    explicit Logger(int level = INFO);

    // Accepts only the five level numbers; otherwise throws std::invalid_argument("Invalid log level").
    void set_level(int level);
    int level() const;

    // Writes one message: console, detailed log, failed-items table. Safe from any thread.
    void log(int level, std::string_view message);

    template <typename... Args>
    void logf(int level, fmt::format_string<Args...> format, Args &&...args) {
        log(level, fmt::format(format, std::forward<Args>(args)...));
    }

    // Creates the file when missing (never truncates) and logs into it from now on.
    void set_log_file(const std::string &path);
    std::optional<std::string> log_file() const;

    // Appends raw text (no prefix) to the detailed log, under the same lock as log lines.
    void append_raw(std::string_view text);

    // Stops writing the detailed log and the table from now on (the console goes on): at an end
    // that removes the carriage returns from the files, threads still at work must not bring one
    // back.
    void close_files();

    // Where the failed-items table goes; defaults to the run-wide setting when not set.
    void set_table_file(const std::string &path);

    // The recorded events in the order of their log calls (a copy, taken under the lock).
    std::vector<Log_Event> events() const;
    std::size_t event_count() const;

  private:
    mutable std::mutex mutex_;
    int level_;
    std::optional<std::string> log_file_;
    std::optional<std::string> table_file_;
    bool files_closed_ = false;
    std::vector<Log_Event> events_;
};
