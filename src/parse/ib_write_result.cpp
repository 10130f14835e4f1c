// Readings of the RDMA write tool's replies and files.
#include "parse/ib_write_result.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/pcre_regex.h"
#include "base/reply.h"
#include "base/trim.h"

namespace {

// The lines of a file as a text reader sees them: CR LF, CR and LF all end a line, and each
// line that was ended keeps one LF.
std::vector<std::string> file_lines(std::string_view text) {
    // Text before the first line end and between line ends gathers in `line`; each line end pushes
    // it with one LF, so "a\r\nb" gives "a\n" and "b".
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // CR LF is taken as one line end. Counted as two it would add an empty line, which would
        // use up places in the windows of five lines that average_bandwidth and error_tail count.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(line + "\n");
        line.clear();
    }
    // A last line without a line end is kept without an LF; a text that ends in a line end adds no
    // empty line.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool is_result_line(std::string_view line) {
    // The length is tested first because `line[1]` is read. Just one blank may stand before the
    // digit: a line indented by two blanks is no result line.
    return line.size() >= 2 && line[0] == ' ' && line[1] >= '0' && line[1] <= '9';
}

// The white-space separated fields of a line.
std::vector<std::string_view> result_fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(WHITESPACE, pos)) != std::string_view::npos) {
        const std::size_t end = line.find_first_of(WHITESPACE, pos);
        out.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        // The last field runs to the end of the line, so there is no position left to go on from.
        if (end == std::string_view::npos) break;
        pos = end;
    }
    return out;
}

double field_number(std::string_view field, std::string_view line) {
    double value = 0;
    // from_chars stops at the first character that is not part of the number, so `end` must be
    // compared with the field's end: "12abc" would otherwise read as 12.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // "nan" compares false with any threshold and would pass: not a figure.
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
        throw std::runtime_error(fmt::format("could not convert string to float: '{}' ({})", field, trim(line)));
    return value;
}

}  // namespace

std::string without_timeout_words(std::string_view reply) {
    static const PcreRegex pattern("timeout.*");
    std::string out;
    std::size_t pos = 0;
    // Copies the gaps between the matches; `pos` is the end of the last match. Without a match the
    // append after the loop copies the whole reply.
    for (const auto &match : pattern.find_all(reply)) {
        out.append(reply.substr(pos, match.start() - pos));
        pos = match.end();
    }
    out.append(reply.substr(pos));
    return out;
}

std::string without_job_notice(std::string_view status_reply) {
    // The pattern starts at the white space before the notice, so the line end after the status
    // goes too; `[\s\S]*` runs across line ends to the end of the text.
    static const PcreRegex pattern(R"(\s*\[\d\]\+[\s\S]*)");
    const auto match = pattern.search(status_reply);
    return std::string(match ? status_reply.substr(0, match->start()) : status_reply);
}

std::optional<long long> status_of(std::string_view status_text) {
    // A job notice behind the status would be the last line here, so without_job_notice has to run
    // first.
    return to_int(reply_last_line(status_text));
}

std::optional<double> average_bandwidth(std::string_view output, std::string_view end_marker) {
    const auto lines = file_lines(output);
    std::set<std::size_t> window;  // indices in file order
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(end_marker) == std::string::npos) continue;
        for (std::size_t k = i >= 5 ? i - 5 : 0; k <= i; ++k) window.insert(k);
    }
    // Where server and client share one shell, the server's row (it posts nothing, so its peak
    // is 0.00) can come first: the client's row is the first with a peak other than zero.
    std::optional<std::size_t> chosen;
    for (std::size_t i : window) {
        if (!is_result_line(lines[i])) continue;
        if (!chosen) chosen = i;
        const auto parts = result_fields(lines[i]);
        double peak = 0;
        if (parts.size() < 3) continue;
        const auto [end, error] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), peak);
        if (error == std::errc() && end == parts[2].data() + parts[2].size() && peak != 0) {
            chosen = i;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    const auto parts = result_fields(lines[*chosen]);
    if (parts.size() < 4)
        throw std::runtime_error(fmt::format("result line without a fourth field: {}", trim(lines[*chosen])));
    return field_number(parts[3], lines[*chosen]);
}

std::string error_tail(std::string_view error_text) {
    const auto lines = file_lines(error_text);
    std::string tail;
    // With 7 lines the loop starts at index 2; with 5 or fewer it starts at 0, since the
    // subtraction would wrap.
    for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) tail += "        " + lines[i];
    return tail;
}
