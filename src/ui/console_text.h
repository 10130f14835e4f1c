// Text measured as the terminal shows it: UTF-8 characters, display columns (a Chinese character
// takes two), padding and cutting to a width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class Align { left, center, right };

// Bytes of the UTF-8 character that starts at `pos`; a stray or truncated byte counts as one.
std::size_t utf8_char_size(std::string_view text, std::size_t pos);
// Number of characters (as utf8_char_size splits them).
std::size_t char_count(std::string_view text);
// 2 for U+4E00..U+9FFF and the full-width marks "，。；：【】！？", 1 for anything else.
std::size_t char_display_width(std::string_view character);
// Sum of char_display_width over the text.
std::size_t str_display_length(std::string_view text);

// The text within `width` columns: longer texts are cut to the characters that fit and returned
// without fill; shorter ones get `fill` repeated up to the width, on the right ("left"), on the
// left ("right") or split with the odd one on the right ("center").
std::string surround_with_padding(std::string_view text, std::size_t width = 100, std::string_view fill = "=",
                                  Align align = Align::center);
