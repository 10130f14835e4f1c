// Logger: line format, levels and the three outputs of each message.
#include "log/logger.h"

#include "base/csv.h"
#include "base/file_io.h"
#include "global_var.h"
#include "log/line_kinds.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {
// Formats each message once and passes it to the console, the detailed log, the failed-items table
// and an in-memory event list, each with its own condition. Classification happens before the
// mutex is taken and all output under it, so lines from several threads do not mix and events keep
// the order of table rows. The setters use the same mutex. Messages containing one of these texts
// stay out of the table but still reach the log.
constexpr std::array<std::string_view, 4> kRedundantTexts = {"有节点失败", "有节点运行", "测试: 异常",
                                                             "有节点dmesg"};
}

std::string_view level_name(int level) {
    switch (level) {
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    default: return "UNKNOWN";
    }
}

bool is_redundant_message(std::string_view message) {
    for (auto text : kRedundantTexts)
        if (message.find(text) != std::string_view::npos) return true;
    return false;
}

bool is_table_row(int level, std::string_view message) {
    return level >= WARNING && !is_redundant_message(message);
}

std::string format_log_line(int level, std::string_view message, long long when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The leading CR moves the terminal cursor to column 0, so the line starts over whatever
    // unfinished text is there. The nested braces take the width from the argument after the level
    // name: "INFO" gets four spaces.
    return fmt::format("\r{} - {:<{}} - {}", stamp, level_name(level), Logger::MAX_LEVEL_NAME_WIDTH,
                       message);
}

Logger::Logger(int level) : level_(level) {}

void Logger::set_level(int level) {
    // Checked before the lock, so a rejected level leaves the old one in force.
    if (level < DEBUG || level > CRITICAL) throw std::invalid_argument("Invalid log level");
    std::lock_guard lock(mutex_);
    level_ = level;
}

int Logger::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void Logger::set_log_file(const std::string &path) {
    // The file is prepared before its path is published; until then other threads go on logging to
    // the previous one.
    touch_private(path);
    std::lock_guard lock(mutex_);
    log_file_ = path;
}

std::optional<std::string> Logger::log_file() const {
    std::lock_guard lock(mutex_);
    return log_file_;
}

void Logger::set_table_file(const std::string &path) {
    std::lock_guard lock(mutex_);
    table_file_ = path;
}

void Logger::append_raw(std::string_view text) {
    std::lock_guard lock(mutex_);
    // Without a log file, or after close_files, the text is dropped silently.
    if (log_file_ && !files_closed_) append_file(*log_file_, text);
}

std::vector<Log_Event> Logger::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t Logger::event_count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

void Logger::close_files() {
    std::lock_guard lock(mutex_);
    files_closed_ = true;
}

void Logger::log(int level, std::string_view message) {
    const auto when = static_cast<long long>(std::time(nullptr));
    std::string line = format_log_line(level, message, when);
    // These depend on the message alone, so the pattern matching need not hold up other threads. A
    // verdict counts at any level, a ping pair only from INFO up.
    const bool table_row = is_table_row(level, message);
    const bool verdict = verdict_line(message).has_value();
    const bool pair = level >= INFO && ping_pair_line(message).has_value();
    std::lock_guard lock(mutex_);
    // The threshold governs the console only: at INFO, a DEBUG line still goes to the detailed
    // log.
    if (level >= level_) {
        std::string out = line + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    // Tested under the lock, so no file write is in progress once close_files has returned. Events
    // are no longer recorded either.
    if (files_closed_) return;
    if (log_file_) append_file(*log_file_, line + "\n");
    if (table_row) {
        // The default path is read for each row, so a later change to the global setting takes
        // effect unless set_table_file was called.
        const std::string table = table_file_ ? *table_file_ : global_var.res_table_file;
        append_csv_row(table, {global_var.res_table_header.first, global_var.res_table_header.second},
                       {std::string(level_name(level)), std::string(message)});
    }
    // For the run report, in the order of the table's rows.
    if (table_row || verdict || pair) events_.push_back({level, std::string(message), when});
}
