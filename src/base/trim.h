// The one trimmer: text without the given characters at its ends (white space unless told).
#pragma once

#include <string_view>

// Blank, tab, CR, LF, VT and FF.
inline constexpr std::string_view WHITESPACE = " \t\r\n\v\f";

// `chars` removed at both ends; a view into `text`.
std::string_view trim(std::string_view text, std::string_view chars = WHITESPACE);
// `chars` removed at the end only.
std::string_view trim_end(std::string_view text, std::string_view chars = WHITESPACE);
