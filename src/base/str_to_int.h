// Whole numbers written in configuration values and in tool output.
#pragma once

#include <optional>
#include <string_view>

// "0o..." is octal and "0x..." hexadecimal (the prefix belongs to the number); any other text is
// decimal with an optional sign, blanks around it allowed. Nothing when the text does not read or
// does not fit.
std::optional<long long> str_to_int(std::string_view text);

// True when the text is one or more decimal digits and nothing else (no sign, blank or prefix).
bool is_whole_number(std::string_view text);
