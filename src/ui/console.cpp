// Coloured lines, the welcome banner and the program name.
#include "ui/console.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>

namespace {
// Builds terminal text and writes it under two process-wide switches, colour and animation, both
// on until set_console_style replaces them. colored_text and welcome_text only return strings;
// colored_print and print_welcome read the switches and send the result through console_write.
std::atomic<bool> style_color{true};
std::atomic<bool> style_animate{true};
}  // namespace

Console_Style console_style_for(bool is_terminal, const char *no_color) {
    // An empty no_color counts as unset. A terminal with no_color "1" loses colour but keeps
    // animation.
    const bool no_color_set = no_color && *no_color;
    return Console_Style{is_terminal && !no_color_set, is_terminal};
}

Console_Style console_style() {
    return Console_Style{style_color.load(), style_animate.load()};
}

void set_console_style(Console_Style style) {
    style_color = style.color;
    style_animate = style.animate;
}

void console_write(std::FILE *out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    // Flushed on each call so that text without a line end shows at once.
    std::fflush(out);
}

std::string colored_text(std::string_view text, std::optional<int> fg, std::optional<int> bg,
                         std::optional<int> style) {
    std::string codes;
    // Style comes first: style 1 with fg 36 gives the codes "1;36". With none set, the text
    // returns without escapes.
    for (auto code : {style, fg, bg}) {
        if (!code) continue;
        if (!codes.empty()) codes += ';';
        codes += std::to_string(*code);
    }
    if (codes.empty()) return std::string(text);
    return fmt::format("\033[{}m{}\033[0m", codes, text);
}

void colored_print(std::string_view text, std::optional<int> fg, std::optional<int> bg, std::optional<int> style,
                   std::FILE *out) {
    const std::string line = console_style().color ? colored_text(text, fg, bg, style) : std::string(text);
    console_write(out, line + "\n");
}

std::string welcome_text(bool color) {
    std::string border;
    // The border character takes several bytes in UTF-8, so it is appended as a string. Its 50
    // columns match the title row: 15 + 10 double-width characters + 15.
    for (int i = 0; i < 50; ++i) border += "═";
    const std::string lead(24, ' ');
    const std::string gap(15, ' ');
    const std::string on = color ? fmt::format("\033[{}m\033[{}m", PrintStyle::CYAN, PrintStyle::BOLD) : "";
    const std::string off = color ? fmt::format("\033[{}m", PrintStyle::NORMAL) : "";
    return fmt::format(
        "\n{lead}{on}╔{border}╗\n"
        "{lead}║{gap}欢迎使用集群巡检工具{gap}║\n"
        "{lead}╚{border}╝{off}\n"
        "    \n",
        fmt::arg("lead", lead), fmt::arg("gap", gap), fmt::arg("border", border), fmt::arg("on", on),
        fmt::arg("off", off));
}

void print_welcome(std::FILE *out) {
    console_write(out, welcome_text(console_style().color));
}

std::string get_qk_vorn_name() {
    std::error_code ec;
    // The link names the running binary, so a renamed program shows its new name. With ec a failed
    // read gives the fixed name instead of an exception.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "qk-vorn";
    return exe.filename().string();
}
