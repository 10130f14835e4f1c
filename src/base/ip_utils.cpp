// IPv4 text and number conversions.
#include "base/ip_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    int fields = 0;
    std::size_t pos = 0;
    while (fields < 4) {
        const std::size_t start = pos;
        unsigned field = 0;
        // Stopping at three digits keeps field at 999 or below, so it cannot overflow. A fourth
        // digit then fails the dot check or, in the last field, the check for the end of the text.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            field = field * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        // A lone "0" passes, while "01" and "256" do not.
        if (digits == 0 || field > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        value = (value << 8) | field;
        if (++fields < 4) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool is_ipv4(std::string_view text) { return parse_ipv4(text).has_value(); }

bool is_host_word(std::string_view text) {
    return !text.empty() && text.size() <= 253 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
               c == ':' || c == '-';
    });
}

bool is_host_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    bool all_digits = true;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        all_digits = true;
        for (char c : label) {
            const bool digit = c >= '0' && c <= '9';
            if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
            all_digits = all_digits && digit;
        }
        start = end + 1;
    }
    return !all_digits;
}

std::uint32_t ip_to_int(std::string_view text) {
    if (auto value = parse_ipv4(text)) return *value;
    throw std::invalid_argument(fmt::format("'{}' 不是IPv4地址", text));
}

std::string int_to_ip(std::uint32_t value) {
    return fmt::format("{}.{}.{}.{}", value >> 24, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu, value & 0xFFu);
}

Ip_Gaps sort_and_check_ips(const std::vector<std::string> &ips) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(ips.size());
    for (const auto &ip : ips) {
        try {
            numbers.push_back(ip_to_int(ip));
        } catch (const std::invalid_argument &e) {
            // Rethrown with a prefix; the inner message already quotes the offending entry.
            throw std::invalid_argument(fmt::format("无效的IP地址格式: {}", e.what()));
        }
    }
    std::sort(numbers.begin(), numbers.end());
    Ip_Gaps out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Repeated addresses stay in the sorted list.
        out.sorted.push_back(int_to_ip(numbers[i]));
        if (i == 0) continue;
        const std::uint32_t a = numbers[i - 1], b = numbers[i];
        if (b - a <= 1) continue;  // neighbours, or a repeated entry (a + 1 wraps at the top)
        const std::uint32_t missing = b - a - 1;
        if (missing == 1)
            out.messages.push_back(fmt::format("在 {} 和 {} 之间缺失IP: {}", int_to_ip(a), int_to_ip(b), int_to_ip(a + 1)));
        else
            out.messages.push_back(fmt::format("在 {} 和 {} 之间缺失 {} 个IP，从 {} 到 {}", int_to_ip(a), int_to_ip(b),
                                               missing, int_to_ip(a + 1), int_to_ip(b - 1)));
    }
    return out;
}
