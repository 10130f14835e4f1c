// Console output besides log lines: style codes, coloured lines, the welcome banner and the
// program's own name. Frames, the spinner and tables have headers of their own (frame.h,
// spinner.h, table.h); display widths are in console_text.h.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "ui/console_text.h"

// Terminal attribute numbers.
struct PrintStyle {
    static constexpr int BLACK = 30, RED = 31, GREEN = 32, YELLOW = 33, BLUE = 34, MAGENTA = 35, CYAN = 36, WHITE = 37;
    static constexpr int BG_BLACK = 40, BG_RED = 41, BG_GREEN = 42, BG_YELLOW = 43, BG_BLUE = 44, BG_MAGENTA = 45,
                         BG_CYAN = 46, BG_WHITE = 47;
    static constexpr int NORMAL = 0, BOLD = 1, UNDERLINE = 4, BLINK = 5, REVERSE = 7;
};

// ESC "[" style;fg;bg "m", the text, ESC "[0m" (only the codes given, in that order); the bare text
// when no code is given. No line end.
std::string colored_text(std::string_view text, std::optional<int> fg = std::nullopt,
                         std::optional<int> bg = std::nullopt, std::optional<int> style = std::nullopt);
// colored_text and a line end, flushed.
void colored_print(std::string_view text, std::optional<int> fg = std::nullopt, std::optional<int> bg = std::nullopt,
                   std::optional<int> style = std::nullopt, std::FILE *out = stdout);

// The welcome banner printed first in every run.
std::string welcome_text();
void print_welcome(std::FILE *out = stdout);

// The last path component of the running executable's absolute path.
std::string get_qk_vorn_name();

// Writes and flushes; the console functions all go through it.
void console_write(std::FILE *out, std::string_view text);
