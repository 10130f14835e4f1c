/*
 * Works out the pass threshold of a bandwidth test from link rates and an optional configured
 * value, and judges a host's output file against it. gdr_send_bw_problem asks gdr_send_bw_reading
 * for a figure; that one first demands a finished output, then picks the result row, and hands
 * back either the figure or the reason there is none. gdr_send_bw_result_text joins the problems
 * of the hosts and closes with the verdict. Threshold and figure are both in MB/s, and no results
 * are kept between calls.
 */
#include "parse/gdr_send_bw.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/float_text.h"
#include "base/pcre_regex.h"
#include "base/trim.h"

namespace {

// In GB/s. The derived limit starts here and can only fall, so link rates above 640 (640 / 16 =
// 40) do not raise it.
constexpr double DEFAULT_LIMIT_GB = 40;

// A text of decimal digits only, as a number; nothing for anything else.
std::optional<double> whole_number(std::string_view text) {
    // from_chars alone would also take "-5", "1.5" or "1e3" for a double; the digit test keeps
    // those out.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> decimal_number(std::string_view text) {
    // from_chars does not accept a leading plus sign, so one is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "nan" compares false with any threshold and would pass: not a figure.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The lines of a text without their line ends ("\n", and a "\r" before it). A final line end
// does not open another line.
std::vector<std::string_view> report_lines(std::string_view text) {
    // The lines are views into the text and must not outlive its buffer.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> line_fields(std::string_view line) {
    std::vector<std::string_view> out;
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    for (std::size_t at = line.find_first_not_of(BLANKS); at != std::string_view::npos;
         at = line.find_first_not_of(BLANKS, at)) {
        // For the last field find_first_of gives npos, which min turns into the line's length; the
        // next search then finds nothing and the loop ends.
        std::size_t end = std::min(line.find_first_of(BLANKS, at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace

double gdr_send_bw_threshold(const std::vector<std::string> &rate_records,
                             const std::optional<std::string> &configured) {
    // Every record is read, also when a configured value wins.
    double derived = DEFAULT_LIMIT_GB;
    for (const auto &record : rate_records) {
        auto rate = whole_number(record);
        if (!rate) throw std::invalid_argument(fmt::format("RDMA bandwidth记录的值{}不是整数，测试无法进行", record));
        // A rate in Gb/s over 16 is half the link's rate in GB/s: 200 gives 12.5, which floor and
        // the factor 1024 below turn into 12288 MB/s.
        derived = std::min(derived, *rate / 16);
    }
    if (!configured) return std::floor(derived) * 1024;
    auto chosen = whole_number(*configured);
    if (!chosen)
        throw std::invalid_argument(
            fmt::format("配置项gdr_send_bw->bw_limit的值{}不是整数，测试无法进行", *configured));
    // A configured value replaces the derived one even above 40; only 0 falls back to it.
    return std::floor(*chosen == 0 ? derived : *chosen) * 1024;
}

bool is_bandwidth_row(std::string_view line) {
    static const PcreRegex row(R"(^[^a-zA-Z\-]+$)");
    // A blank line holds no letters either, but it is no row of figures.
    return row.contains_match(line) && line.find_first_not_of(" \t\r\f\v") != std::string_view::npos;
}

Gdr_Send_Bw_Reading gdr_send_bw_reading(const std::optional<std::string> &output, std::string_view path) {
    auto none = [](std::string reason) { return Gdr_Send_Bw_Reading{std::nullopt, std::move(reason)}; };
    if (!output) return none(fmt::format("未找到输出文件{}", path));
    const auto lines = report_lines(*output);
    // A finished file needs two lines at least, the label and its repetition with " Done". This
    // test precedes the row search so that figures of a broken-off run are not used.
    if (lines.size() < 2 || lines.back() != std::string(lines.front()) + " Done")
        return none("客户端没有正常结束，输出不完整");
    auto row = std::find_if(lines.begin(), lines.end(), is_bandwidth_row);
    if (row == lines.end()) return none("输出中没有带宽结果行");
    // Starts at the first row itself and moves on to the first one with a readable, non-zero peak.
    // If there is none, row stays on the first, so a lone peak of 0 is still reported as a figure.
    for (auto later = row; later != lines.end(); later = std::find_if(later + 1, lines.end(), is_bandwidth_row)) {
        const auto later_fields = line_fields(*later);
        const auto peak = later_fields.size() >= 3 ? decimal_number(later_fields[2]) : std::nullopt;
        if (peak && *peak != 0) {
            row = later;
            break;
        }
    }
    const auto row_fields = line_fields(*row);
    if (row_fields.size() < 3) return none(fmt::format("带宽结果行不足三列:{}", trim(*row)));
    auto bandwidth = decimal_number(row_fields[2]);
    if (!bandwidth) return none(fmt::format("带宽值{}不是数字", row_fields[2]));
    return {bandwidth, ""};
}

std::optional<std::string> gdr_send_bw_problem(std::string_view ip, const std::optional<std::string> &output,
                                               std::string_view path, double bw_limit) {
    const auto reading = gdr_send_bw_reading(output, path);
    if (!reading.bandwidth) return fmt::format("{} 测试异常:{}", ip, reading.reason);
    // Strictly greater: with a limit of 12288, a figure of 12288 is a problem.
    if (*reading.bandwidth > bw_limit) return std::nullopt;
    // The first line as the file has it, line feed included.
    std::string_view first(*output);
    // A figure was read, so the output is present and not empty, and size() - 1 cannot wrap.
    // Without a line feed the whole text is taken.
    first = first.substr(0, std::min(first.find('\n'), first.size() - 1) + 1);
    return fmt::format("{} 带宽异常:{} \t bandwidth: {} MB", ip, first, float_text(*reading.bandwidth));
}

std::string gdr_send_bw_result_text(const std::vector<std::string> &problems) {
    std::string text;
    for (const auto &problem : problems) text += problem + "\n";
    // An empty list gives the pass line alone.
    return text + (problems.empty() ? GDR_SEND_BW_PASS : GDR_SEND_BW_FAIL) + "\n";
}
