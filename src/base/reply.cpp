// Reply readings and the tolerant UTF-8 decoder.
#include "base/reply.h"

#include <charconv>

namespace {

constexpr std::string_view kWhite = " \t\r\n\v\f";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Plain char may be signed; the cast keeps bytes from 0x80 up positive for the range checks.
unsigned byte_at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The UTF-8 sequence at `i`: its length and whether it is valid. An invalid one is its maximal
// well-formed beginning (at least one byte), which becomes one replacement character.
struct Sequence {
    std::size_t length;
    bool valid;
};

// For E2 82 41 the third byte fails, so the result is length 2 and invalid, and decoding goes on
// at 41, giving one replacement character and "A".
Sequence sequence_at(std::string_view s, std::size_t i) {
    const unsigned b0 = byte_at(s, i);
    if (b0 < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall to the last branch together with
    // stray continuation bytes and F5 and above.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        // The text ends inside the sequence; the k bytes present were well formed and count as one
        // invalid unit.
        if (i + k >= s.size()) return {k, false};
        const unsigned b = byte_at(s, i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0U) == 0x80U;
        if (!ok) return {k, false};
    }
    return {len, true};
}

}  // namespace

std::string decode_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Sequence seq = sequence_at(bytes, i);
        if (seq.valid) {
            out.append(bytes.substr(i, seq.length));
        } else {
            out += kReplacement;
        }
        // The length is at least 1 even for invalid input, so the loop always advances.
        i += seq.length;
    }
    return out;
}

// The result has at least one piece, even for empty text; the callers that use back() or erase the
// first piece rely on this. An empty separator would be found at pos again and again without
// moving it.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    for (;;) {
        const auto next = text.find(separator, pos);
        if (next == std::string_view::npos) break;
        pieces.emplace_back(text.substr(pos, next - pos));
        pos = next + separator.size();
    }
    pieces.emplace_back(text.substr(pos));
    return pieces;
}

std::optional<long long> to_int(std::string_view text) {
    text = trim(text);
    // from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits followed by other text, as in "12a", and values outside long long both give nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> to_double(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string reply_last_line(std::string_view reply) {
    // Trimming comes first, because a final CR LF would otherwise make the last piece empty.
    return split(trim(reply), "\r\n").back();
}

bool reply_exit_ok(std::string_view reply) {
    return reply_last_line(reply) == "0";
}

std::optional<long long> reply_exit_status(std::string_view reply) {
    return to_int(reply_last_line(reply));
}

std::vector<std::string> reply_output_lines(std::string_view reply) {
    auto lines = split(trim(reply), "\r\n");
    // The first piece is the echo; when there was no output the list ends up empty.
    lines.erase(lines.begin());
    return lines;
}

std::string reply_whole_output(std::string_view reply) {
    const auto pos = reply.find("\r\n");
    if (pos == std::string_view::npos) return {};
    return std::string(reply.substr(pos + 2));
}

std::string reply_last_token(std::string_view reply) {
    // Line ends do not separate tokens here: "echo x\r\n5" gives "x\r\n5".
    return split(trim(reply), " ").back();
}

std::string reply_last_char(std::string_view reply) {
    const std::string_view s = trim(reply);
    if (s.empty()) return {};
    // Starts at the last byte and steps back over continuation bytes to the lead byte, taking at
    // most four bytes, the longest UTF-8 sequence.
    std::size_t start = s.size() - 1;
    while (start > 0 && (byte_at(s, start) & 0xC0U) == 0x80U && s.size() - start < 4) --start;
    return std::string(s.substr(start));
}

bool reply_contains(std::string_view reply, std::string_view text) {
    return reply.find(text) != std::string_view::npos;
}
