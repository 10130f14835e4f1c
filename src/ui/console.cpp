// Coloured lines, the welcome banner and the program name.
#include "ui/console.h"

#include <fmt/format.h>

#include <filesystem>

void console_write(std::FILE *out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

std::string colored_text(std::string_view text, std::optional<int> fg, std::optional<int> bg,
                         std::optional<int> style) {
    std::string codes;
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
    console_write(out, colored_text(text, fg, bg, style) + "\n");
}

std::string welcome_text() {
    std::string border;
    for (int i = 0; i < 50; ++i) border += "═";
    const std::string lead(24, ' ');
    const std::string gap(15, ' ');
    return fmt::format(
        "\n{lead}\033[{cyan}m\033[{bold}m╔{border}╗\n"
        "{lead}║{gap}欢迎使用集群巡检工具{gap}║\n"
        "{lead}╚{border}╝\033[{reset}m\n"
        "    \n",
        fmt::arg("lead", lead), fmt::arg("gap", gap), fmt::arg("border", border), fmt::arg("cyan", PrintStyle::CYAN),
        fmt::arg("bold", PrintStyle::BOLD), fmt::arg("reset", PrintStyle::NORMAL));
}

void print_welcome(std::FILE *out) {
    console_write(out, welcome_text());
}

std::string get_qk_vorn_name() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "qk-vorn";
    return exe.filename().string();
}
