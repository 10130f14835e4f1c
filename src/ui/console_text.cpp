// Character and display-width arithmetic on UTF-8 text.
#include "ui/console_text.h"

#include <array>

namespace {
// Full-width punctuation that terminals draw two columns wide.
constexpr std::array<std::string_view, 8> kWideMarks = {"，", "。", "；", "：", "【", "】", "！", "？"};

// Needs one whole, non-empty character as utf8_char_size splits it. The payload bits are joined
// from the lead byte down: E4 B8 AD gives 0x4000 + 0xE00 + 0x2D = U+4E2D. A stray byte takes the
// default branch and keeps its own value, at most 0xFF, so it measures one column.
char32_t decode(std::string_view ch) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(ch[i])); };
    switch (ch.size()) {
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default:
            return b(0);
    }
}

void repeat(std::string &into, std::string_view piece, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) into += piece;
}
}  // namespace

std::size_t utf8_char_size(std::string_view text, std::size_t pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    // A continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above fits no pattern and falls
    // through to 1.
    std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // Must come before the loop below, which indexes up to pos + size - 1 without a check of its
    // own.
    if (pos + size > text.size()) return 1;
    for (std::size_t i = 1; i < size; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return size;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // utf8_char_size returns at least 1, so the loop ends on malformed text too.
    for (std::size_t pos = 0; pos < text.size(); pos += utf8_char_size(text, pos)) ++n;
    return n;
}

std::size_t char_display_width(std::string_view character) {
    char32_t c = decode(character);
    if (c >= 0x4E00 && c <= 0x9FFF) return 2;
    for (auto mark : kWideMarks)
        if (character == mark) return 2;
    return 1;
}

std::size_t str_display_length(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t size = utf8_char_size(text, pos);
        width += char_display_width(text.substr(pos, size));
        pos += size;
    }
    return width;
}

std::string surround_with_padding(std::string_view text, std::size_t width, std::string_view fill, Align align) {
    if (str_display_length(text) > width) {
        // Cut: the characters that fit; one column may stay free before a double-width one.
        std::size_t used = 0, pos = 0;
        while (pos < text.size()) {
            std::size_t size = utf8_char_size(text, pos);
            std::size_t w = char_display_width(text.substr(pos, size));
            if (used + w > width) break;
            used += w;
            pos += size;
        }
        return std::string(text.substr(0, pos));
    }
    // Cannot wrap below zero, because texts wider than `width` have already returned. Each pad
    // column becomes one copy of `fill`, so the result is exact for a one-column fill.
    std::size_t pad = width - str_display_length(text);
    std::string out;
    switch (align) {
        case Align::left:
            out = text;
            repeat(out, fill, pad);
            break;
        case Align::right:
            repeat(out, fill, pad);
            out += text;
            break;
        case Align::center:
            // With 4 columns of text in a width of 9, pad is 5: two copies go left and three
            // right.
            repeat(out, fill, pad / 2);
            out += text;
            repeat(out, fill, pad - pad / 2);
            break;
    }
    return out;
}
