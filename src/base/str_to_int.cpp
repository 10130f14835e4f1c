// Reading whole numbers in base 8, 10 or 16.
#include "base/str_to_int.h"

#include <charconv>

#include "base/trim.h"

namespace {

// Digits only (no sign, no blanks inside), the whole text consumed.
std::optional<long long> digits(std::string_view text, int base, bool negative) {
    // The caller has already taken one sign, so a second one, as in "+-5", is refused.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr unsigned long long kMax = 9223372036854775807ULL;
    // The negative range reaches one further than the positive one.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    // The smallest value has no positive counterpart in long long, so it is built as -kMax - 1
    // instead of by negation.
    if (negative) return magnitude == kMax + 1 ? (-static_cast<long long>(kMax) - 1) : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

}  // namespace

std::optional<long long> str_to_int(std::string_view text) {
    // Prefixes are tested before trimming: "0x1F " reads as 31, but " 0x1F" goes the decimal way
    // and gives nothing.
    if (text.substr(0, 2) == "0o") return digits(trim_end(text.substr(2)), 8, false);
    if (text.substr(0, 2) == "0x") return digits(trim_end(text.substr(2)), 16, false);
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return digits(text, 10, negative);
}

bool is_whole_number(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
