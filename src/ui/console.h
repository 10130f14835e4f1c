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

// How the console is written: colours (escape codes) and animations (the spinner's frames). A
// terminal gets both; a file or pipe gets neither, and NO_COLOR (set and not empty) turns the
// colours off anywhere.
struct Console_Style {
    bool color = true;
    bool animate = true;
};
Console_Style console_style_for(bool is_terminal, const char *no_color);
// The style of this process's console; a terminal's until the program sets it at start-up.
Console_Style console_style();
void set_console_style(Console_Style style);

// ESC "[" style;fg;bg "m", the text, ESC "[0m" (only the codes given, in that order); the bare text
// when no code is given. No line end.
std::string colored_text(std::string_view text, std::optional<int> fg = std::nullopt,
                         std::optional<int> bg = std::nullopt, std::optional<int> style = std::nullopt);
// colored_text (the bare text when the console takes no colours) and a line end, flushed.
void colored_print(std::string_view text, std::optional<int> fg = std::nullopt, std::optional<int> bg = std::nullopt,
                   std::optional<int> style = std::nullopt, std::FILE *out = stdout);

// The welcome banner printed first in every run (with its colour codes unless told otherwise).
std::string welcome_text(bool color = true);
void print_welcome(std::FILE *out = stdout);

// The last path component of the running executable's absolute path.
std::string get_qk_vorn_name();

// Writes and flushes; the console functions all go through it.
void console_write(std::FILE *out, std::string_view text);
