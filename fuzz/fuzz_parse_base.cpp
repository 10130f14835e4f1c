// The pure helpers of base/ on arbitrary text: reply readings, the UTF-8 decoder, whole numbers,
// CSV, IPv4 addresses and their gaps, the PCIe tree, the shell quoter and the list helpers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/csv.h"
#include "base/float_text.h"
#include "base/ip_utils.h"
#include "base/list_utils.h"
#include "base/pcie_tree.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "base/str_to_int.h"
#include "base/trim.h"
#include "fuzz_support.h"

namespace {

void replies(std::string_view text) {
    const std::string decoded = decode_utf8(text);
    FUZZ_CHECK(decode_utf8(decoded) == decoded);  // its output is valid UTF-8 already
    for (const std::string_view sep : {"\r\n", " ", ","}) {
        const auto pieces = split(text, sep);
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? std::string(sep) : "") + pieces[i];
        FUZZ_CHECK(joined == text);
    }
    (void)reply_last_line(text);
    (void)reply_exit_ok(text);
    (void)reply_exit_status(text);
    (void)reply_output_lines(text);
    (void)reply_whole_output(text);
    (void)reply_last_token(text);
    const std::string last = reply_last_char(text);
    FUZZ_CHECK(last.size() <= 4 && trim(text).ends_with(last));
    (void)reply_contains(text, "0% packet loss");
}

void numbers(std::string_view line) {
    (void)to_int(line);
    (void)str_to_int(line);
    double value = 0;
    if (line.size() >= sizeof value) {
        std::memcpy(&value, line.data(), sizeof value);
        if (std::isfinite(value)) FUZZ_CHECK(std::strtod(float_text(value).c_str(), nullptr) == value);
    }
}

void csv(std::string_view text) {
    for (const auto &row : csv_parse(text)) {
        if (row.empty() || (row.size() == 1 && row[0].empty())) continue;
        // After a header row, as in the table's file (a leading byte order mark is no text).
        const auto again = csv_parse(csv_format_row({"h"}) + csv_format_row(row));
        FUZZ_CHECK(again.size() == 2 && again[1] == row);
    }
}

void addresses(const std::vector<std::string_view> &lines) {
    std::vector<std::string> ips;
    for (const auto line : lines) {
        const bool valid = is_ipv4(line);
        const bool converted = documented<std::invalid_argument>([&] {
            FUZZ_CHECK(int_to_ip(ip_to_int(line)) == line);
        });
        FUZZ_CHECK(valid == converted);
        if (valid) ips.emplace_back(line);
    }
    if (ips.empty()) return;
    const Ip_Gaps gaps = sort_and_check_ips(ips);
    FUZZ_CHECK(gaps.sorted.size() == ips.size() && gaps.messages.size() < ips.size());
    // A repeated address adds no gap.
    auto twice = ips;
    twice.insert(twice.end(), ips.begin(), ips.end());
    FUZZ_CHECK(sort_and_check_ips(twice).messages == gaps.messages);
}

// A shell word read back as a POSIX shell reads single quotes and plain characters.
std::string unquote(std::string_view word) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (c == '\\' && !quoted && i + 1 < word.size()) {
            out += word[++i];  // an escaped character outside quotes stands for itself
        } else {
            out += c;
        }
    }
    FUZZ_CHECK(!quoted);
    return out;
}

void quoting(std::string_view text) {
    const std::string quoted = shell_quote(text);
    FUZZ_CHECK(unquote(quoted) == text);
    FUZZ_CHECK(quoted == text || quoted.front() == '\'');
}

void tree_and_lists(const std::vector<std::string_view> &lines) {
    Pcie_Tree tree;
    std::size_t keys = 0;
    for (const auto line : lines) {
        const auto path = split(line, "/");
        tree.insert(path);
        keys += path.size();
    }
    FUZZ_CHECK(tree.draw().size() <= keys);
    Host_Group hosts(lines.begin(), lines.end());
    const auto unique = drop_repeats(hosts);
    FUZZ_CHECK(unique.size() <= hosts.size());
    const double chunk = static_cast<double>(lines.front().size() % 7);
    documented<std::invalid_argument>([&] { FUZZ_CHECK(double_array_to_single(split_list(hosts, chunk)) == hosts); });
    (void)format_list(unique);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = input_text(data, size);
    const auto lines = input_lines(text);
    replies(text);
    for (const auto line : lines) numbers(line);
    csv(text);
    addresses(lines);
    quoting(text);
    tree_and_lists(lines);
    return 0;
}
