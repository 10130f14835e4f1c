// Log lines held back by work that runs at once with other work of the same kind (one host pair,
// one group), and logged later in the order the work was listed: the log reads as if the work
// had run one item after the other.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"

class Held_Lines {
  public:
    void log(int level, std::string message) { lines_.emplace_back(level, std::move(message)); }

    template <typename... Args>
    void logf(int level, fmt::format_string<Args...> format, Args &&...args) {
        log(level, fmt::format(format, std::forward<Args>(args)...));
    }

    // Logs the held lines in the order they were held and forgets them.
    void release(Logger &logger) {
        for (const auto &[level, message] : lines_) logger.log(level, message);
        lines_.clear();
    }

    bool empty() const { return lines_.empty(); }

  private:
    std::vector<std::pair<int, std::string>> lines_;
};
