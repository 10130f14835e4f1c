// Small file helpers: every write opens, writes and closes, so a line is on disk when the call
// returns. Files are created with the process's creation mask (077 once the log is prepared).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Appends text; creates the file when missing. Returns false when the file cannot be written.
bool append_file(const std::string &path, std::string_view text);
// Replaces the file's content. Returns false on failure.
bool write_file(const std::string &path, std::string_view text);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string &path);
// Creates an empty file when none exists; never truncates.
void touch_private(const std::string &path);
