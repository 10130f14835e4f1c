// A logger writing into a private temporary directory, with a reader for its detailed log.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.h"

struct TempLog {
    std::filesystem::path dir;
    Logger logger{CRITICAL};  // keeps the console quiet

    TempLog() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qk-log-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        logger.set_log_file((dir / "detailed_info").string());
        logger.set_table_file((dir / "failed.csv").string());
    }
    ~TempLog() { std::filesystem::remove_all(dir); }

    std::string text() const {
        std::ifstream in(dir / "detailed_info");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // True when a line with this level and exact message was logged.
    bool has(std::string_view level, const std::string &message) const {
        return text().find(fmt::format(" - {:<8} - {}\n", level, message)) != std::string::npos;
    }
    // The messages logged at any of `levels`, in order, as "LEVEL:message".
    std::vector<std::string> messages_at(std::initializer_list<const char *> levels) const {
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            for (const std::string level : levels) {
                const std::string marker = fmt::format(" - {:<8} - ", level);
                const auto pos = line.find(marker);
                if (pos != std::string::npos) out.push_back(level + ":" + line.substr(pos + marker.size()));
            }
        }
        return out;
    }
};
