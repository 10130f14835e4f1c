// Closing summary of failed items.
#include "ui/summary.h"

#include "base/csv.h"
#include "base/file_io.h"
#include "global_var.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

// Builds the closing text from the recorded table. summarize_test takes the path from global_var,
// format_summary reads and parses the file, and ljust_chars aligns the first two fields, counting
// each byte that is not a UTF-8 continuation byte as one character.
std::string ljust_chars(const std::string &text, size_t width) {
    size_t chars = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

namespace {
std::string summary_table_text(const std::string &table_path) {
    std::error_code ec;
    auto content = std::filesystem::exists(table_path, ec) ? read_file(table_path) : std::nullopt;
    // The table holds something only once something was recorded: a path is named only then (the
    // run claims its table empty at its start).
    if (content && content->empty()) content.reset();
    std::string out = content ? fmt::format("测试结果保存在：{}\n测试总结：\n\n", table_path) : "测试总结：\n\n";
    std::vector<CsvRow> rows;
    if (content) rows = csv_parse(*content);
    if (rows.size() <= 1) return out + "所有测试均成功！\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string first = rows[i].empty() ? "" : rows[i][0];
        const std::string second = rows[i].size() > 1 ? rows[i][1] : "";
        out += ljust_chars(first, i == 0 ? 16 : 20) + ljust_chars(second, 30) + "\n";
    }
    return out;
}

std::string not_checked_lines(const std::vector<std::pair<std::string, std::string>> &not_checked) {
    if (not_checked.empty()) return "";
    std::string out = fmt::format("\n未检查的节点（{}个，已跳过）：\n", not_checked.size());
    for (const auto &[host, reason] : not_checked) out += ljust_chars(host, 20) + reason + "\n";
    return out;
}

}  // namespace

std::string format_summary(const std::string &table_path,
                           const std::vector<std::pair<std::string, std::string>> &not_checked) {
    return summary_table_text(table_path) + not_checked_lines(not_checked);
}

void summarize_test() {
    std::string text = format_summary(global_var.res_table_file, global_var.not_checked);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
