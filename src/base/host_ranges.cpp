// Bracket ranges of host words: parsed and counted first, expanded only within the limit.
#include "base/host_ranges.h"

#include <fmt/format.h>

#include "base/shown_text.h"

namespace {

// Larger bounds than this are no host numbers; the cap keeps every count inside 64 bits.
constexpr unsigned long long kMaxBound = 999'999'999'999'999ULL;

struct Number_Range {
    unsigned long long low, high;
    std::size_t width;  // digits of the first bound as written
};

// A piece of a word: literal text, or one bracket group.
struct Word_Piece {
    std::string_view literal;
    std::vector<Number_Range> ranges;  // empty for literal text
    std::size_t offset = 0;            // where the piece starts in the word, in bytes
    unsigned long long count = 1;      // hosts the piece stands for, at most limit + 1
};

std::size_t characters_before(std::string_view text, std::size_t byte_offset) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < byte_offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) ++count;
    return count;
}

bool is_range_digit(char c) {
    return c >= '0' && c <= '9';
}

// One bound at `pos` of the word: digits up to `end`.
unsigned long long read_bound(std::string_view word, std::size_t pos, std::size_t end) {
    if (pos == end) throw Host_Pattern_Error(word, pos, "范围的界限不是数字");
    unsigned long long value = 0;
    for (std::size_t i = pos; i < end; ++i) {
        if (word[i] == '[') throw Host_Pattern_Error(word, i, "方括号不能嵌套");
        if (!is_range_digit(word[i])) throw Host_Pattern_Error(word, i, "范围的界限不是数字");
        value = value * 10 + static_cast<unsigned>(word[i] - '0');
        if (value > kMaxBound) throw Host_Pattern_Error(word, pos, "范围的界限过大");
    }
    return value;
}

// The group between the brackets at `open` and `close`, each item "N" or "N-M".
Word_Piece read_group(std::string_view word, std::size_t open, std::size_t close, unsigned long long limit) {
    Word_Piece piece;
    piece.offset = open;
    piece.count = 0;
    if (close == open + 1) throw Host_Pattern_Error(word, open, "方括号内为空");
    for (std::size_t item = open + 1; item <= close;) {
        const std::size_t comma = std::min(word.find(',', item), close);
        if (comma == item) throw Host_Pattern_Error(word, item, "方括号内有空项");
        const std::size_t dash = word.find('-', item);
        const std::size_t low_end = dash < comma ? dash : comma;
        Number_Range range{read_bound(word, item, low_end), 0, low_end - item};
        range.high = low_end == comma ? range.low : read_bound(word, low_end + 1, comma);
        if (range.high < range.low)
            throw Host_Pattern_Error(word, item, fmt::format("范围{}由大到小", word.substr(item, comma - item)));
        piece.count = std::min(piece.count + (range.high - range.low + 1), limit + 1);
        piece.ranges.push_back(range);
        item = comma + 1;
    }
    return piece;
}

std::vector<Word_Piece> read_word(std::string_view word, unsigned long long limit) {
    std::vector<Word_Piece> pieces;
    std::size_t pos = 0;
    while (pos < word.size()) {
        const std::size_t open = word.find_first_of("[]", pos);
        if (open == std::string_view::npos) {
            pieces.push_back({word.substr(pos), {}, pos});
            break;
        }
        if (word[open] == ']') throw Host_Pattern_Error(word, open, "右方括号前没有左方括号");
        if (open > pos) pieces.push_back({word.substr(pos, open - pos), {}, pos});
        const std::size_t close = word.find(']', open);
        if (close == std::string_view::npos) throw Host_Pattern_Error(word, open, "方括号没有闭合");
        pieces.push_back(read_group(word, open, close, limit));
        pos = close + 1;
    }
    return pieces;
}

// Appends every host of the pieces, the first group changing slowest.
void expand_pieces(const std::vector<Word_Piece> &pieces, std::size_t at, std::string &prefix,
                   std::vector<std::string> &out) {
    if (at == pieces.size()) {
        out.push_back(prefix);
        return;
    }
    const Word_Piece &piece = pieces[at];
    const std::size_t kept = prefix.size();
    if (piece.ranges.empty()) {
        prefix += piece.literal;
        expand_pieces(pieces, at + 1, prefix, out);
    } else {
        for (const auto &range : piece.ranges) {
            for (unsigned long long n = range.low; n <= range.high; ++n) {
                prefix += fmt::format("{:0{}}", n, range.width);
                expand_pieces(pieces, at + 1, prefix, out);
                prefix.resize(kept);
            }
        }
    }
    prefix.resize(kept);
}

}  // namespace

Host_Pattern_Error::Host_Pattern_Error(std::string_view word, std::size_t byte_offset, const std::string &reason)
    : std::invalid_argument(fmt::format("主机写法\"{}\"第{}个字符处有误：{}", shown_text(word),
                                        characters_before(word, byte_offset) + 1, reason)),
      position_(characters_before(word, byte_offset) + 1) {}

std::vector<std::string> expand_host_words(const std::vector<std::string> &words, std::size_t limit) {
    std::vector<std::vector<Word_Piece>> parsed;
    parsed.reserve(words.size());
    unsigned long long total = 0;
    for (const auto &word : words) {
        parsed.push_back(read_word(word, limit));
        unsigned long long count = 1;
        for (const auto &piece : parsed.back()) {
            // count * piece.count + total > limit, without overflow: every factor is at most limit + 1.
            if (piece.count > (limit - total) / count)
                throw Host_Pattern_Error(word, piece.offset, fmt::format("展开后超过{}个主机", limit));
            count *= piece.count;
        }
        total += count;
    }
    if (total > limit) throw Host_Pattern_Error(words.back(), 0, fmt::format("展开后超过{}个主机", limit));
    std::vector<std::string> out;
    out.reserve(total);
    std::string prefix;
    for (const auto &pieces : parsed) expand_pieces(pieces, 0, prefix, out);
    return out;
}
