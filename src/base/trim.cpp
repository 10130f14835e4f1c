/*
 * Finds the outermost characters to keep and returns a view between them, or an empty view when
 * there are none to keep.
 */
#include "base/trim.h"

std::string_view trim(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return trim_end(text.substr(first), chars);
}

std::string_view trim_end(std::string_view text, std::string_view chars) {
    const auto last = text.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}
