// Readings of the collective performance test's node output and result files.
#include "parse/vcoll_perf.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/ip_utils.h"
#include "base/pcre_regex.h"
#include "base/reply.h"
#include "base/trim.h"

namespace {

// The text as a pattern that matches it literally.
std::string escape_pattern(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
        out += c;
    }
    return out;
}

// Lines without their ends; a final line end gives no empty last line.
std::vector<std::string> output_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(std::move(line));
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(std::move(line));
    return lines;
}

}  // namespace

std::optional<double> read_bandwidth(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

namespace {

std::vector<std::string> row_fields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(WHITESPACE, at);
        if (at == std::string_view::npos) break;
        const auto end = line.find_first_of(WHITESPACE, at);
        fields.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end;
    }
    return fields;
}

// The prefix length of a dotted netmask, or nothing when its ones are not contiguous.
std::optional<int> dotted_prefix(std::string_view mask) {
    if (!is_ipv4(mask)) return std::nullopt;
    const std::uint32_t value = ip_to_int(mask);
    const std::uint32_t hosts = ~value;
    if ((hosts & (hosts + 1U)) != 0) return std::nullopt;  // host bits must be one run at the end
    int prefix = 0;
    for (std::uint32_t bit = 0x80000000U; bit != 0 && (value & bit) != 0; bit >>= 1U) ++prefix;
    return prefix;
}

}  // namespace

std::string without_double_quotes(std::string_view value) {
    return std::string(trim(value, "\""));
}

std::optional<std::string> socket_ifname(std::string_view ip_addr_output, std::string_view address) {
    // An interface block begins "N: NAME: ..." at a line start; its indented lines follow until
    // the "inet ADDRESS" line (the address as a whole word, so 10.0.0.1 is not 10.0.0.10). An
    // indented line is read one way only (blanks and tabs, all of them, then the rest): with line
    // ends or a choice of blanks in the indentation, a block that does not hold the address is
    // retried in exponentially many splits until the search gives up with an error.
    // A VLAN interface is listed as "bond0.529@bond0": its name ends before the "@".
    const PcreRegex pattern("(*LF)(?m)^(\\d+): ([^:@]+)(?:@[^:]*)?:.*?\\n(?:\\h++.*\\n)*?\\h+inet " +
                            escape_pattern(address) + "\\b");
    auto match = pattern.search(ip_addr_output);
    if (!match) return std::nullopt;
    return std::string(*match->group(2));
}

std::string management_network(std::string_view address, std::string_view net_mask) {
    if (!is_ipv4(address)) throw std::invalid_argument(fmt::format("无效的IP地址格式: {}", address));
    std::optional<int> prefix;
    if (!net_mask.empty() && net_mask.size() <= 2 &&
        net_mask.find_first_not_of("0123456789") == std::string_view::npos) {
        const int value = std::stoi(std::string(net_mask));
        if (value <= 32) prefix = value;
    } else {
        prefix = dotted_prefix(net_mask);
    }
    if (!prefix) throw std::invalid_argument(fmt::format("无效的子网掩码: {}", net_mask));
    const std::uint32_t mask = *prefix == 0 ? 0U : 0xFFFFFFFFU << (32 - *prefix);
    return fmt::format("{}/{}", int_to_ip(ip_to_int(address) & mask), *prefix);
}

Vcoll_Group_Reading read_vcoll_group(std::string_view file_text) {
    Vcoll_Group_Reading reading;
    const auto lines = output_lines(file_text);
    if (!lines.empty()) reading.status = std::string(trim(lines.back()));
    for (const auto &line : lines) {
        if (line.find("host_info") != std::string::npos) {
            const auto at = line.find("host_info: ");
            reading.host_info = at == std::string::npos ? "" : line.substr(at + 11);
        }
        if (line.find("1073741824") != std::string::npos) reading.row = line;
        // The table rows are single-blank separated: size, count, type, redop, root, then time,
        // algbw, busbw and #wrong out of place (piece 9), and the same in place.
        if (line.find("wrong") == std::string::npos && line.find("elements") == std::string::npos) {
            const auto pieces = split(line, " ");
            if (pieces.size() == 13 && pieces[8] != "0") reading.data_invalid = true;
        }
    }
    if (reading.row) {
        reading.fields = row_fields(*reading.row);
        if (reading.fields.size() >= 8) reading.bus_bw = read_bandwidth(reading.fields[7]);
    }
    return reading;
}

std::optional<std::string> launcher_refusal(std::string_view file_text) {
    for (const auto &line : output_lines(file_text)) {
        const std::string_view text = trim(line);
        for (const std::string_view launcher : {"mpirun: ", "prterun: "}) {
            if (text.substr(0, launcher.size()) != launcher) continue;
            const std::string_view rest = text.substr(launcher.size());
            if (rest.substr(0, 5) == "Error" || rest.substr(0, 5) == "error" || rest.substr(0, 5) == "ERROR")
                return std::string(text);
        }
    }
    return std::nullopt;
}
