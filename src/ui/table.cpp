// Word wrap in the manner of a text-wrapping library (chunks of words, blanks and hyphenated
// parts, filled greedily) and the table drawn from it.
#include "ui/table.h"

#include <algorithm>

#include "base/pcre_regex.h"
#include "ui/console.h"

namespace {

constexpr std::string_view kBlanks = "\t\n\v\f\r ";

// A chunk is a run of blanks, a word, or the part of a hyphenated word up to and including its
// hyphen (only between letters: "well-known" breaks, "x86-64" and "-v" do not).
const PcreRegex &chunk_pattern() {
    // Blanks are all plain spaces by now; [^\d\W] is a letter.
    static const PcreRegex pattern(
        R"(( +)"                                                    // a run of blanks
        R"(|(?<=[\w!"'&.,?])-{2,}(?=\w))"                           // a dash of two or more between words
        R"(|[^ ]+?(?:-(?:(?<=[^\d\W]{2}-)|(?<=[^\d\W]-[^\d\W]-)))"  // a word up to a hyphen after letters
        R"((?=[^\d\W]-?[^\d\W]))"                                   //   that letters follow,
        R"(|(?= |\z))"                                              //   or up to a blank or the end,
        R"(|(?<=[\w!"'&.,?])(?=-{2,}\w))))");                       //   or up to a dash
    return pattern;
}

struct Chunk {
    std::string text;
    std::size_t chars;
    bool blank;
};

Chunk make_chunk(std::string text) {
    std::size_t chars = char_count(text);
    bool blank = text.find_first_not_of(' ') == std::string::npos;
    return {std::move(text), chars, blank};
}

// Byte offset of character number `n`.
std::size_t byte_offset(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (; n > 0 && pos < text.size(); --n) pos += utf8_char_size(text, pos);
    return pos;
}

std::vector<Chunk> split_chunks(std::string_view text) {
    std::string flat(text);
    for (char &c : flat)
        if (kBlanks.find(c) != std::string_view::npos) c = ' ';
    std::vector<Chunk> chunks;
    std::size_t pos = 0;
    while (pos < flat.size()) {
        auto m = chunk_pattern().search(flat, pos);
        if (!m || m->end() == m->start()) {
            chunks.push_back(make_chunk(flat.substr(pos)));
            break;
        }
        if (m->start() > pos) chunks.push_back(make_chunk(flat.substr(pos, m->start() - pos)));
        chunks.push_back(make_chunk(flat.substr(m->start(), m->end() - m->start())));
        pos = m->end();
    }
    return chunks;
}

// Cuts the head of a chunk too long for any line to fill the `space` left; prefers to cut after
// a hyphen within that space.
std::string cut_long_chunk(Chunk &chunk, std::size_t space) {
    std::size_t end = space;
    std::size_t head = byte_offset(chunk.text, space);
    std::size_t hyphen = chunk.text.rfind('-', head == 0 ? 0 : head - 1);
    if (hyphen != std::string::npos && hyphen > 0 && hyphen < head && chunk.text.find_first_not_of('-') < hyphen) {
        end = char_count(std::string_view(chunk.text).substr(0, hyphen + 1));
    }
    std::size_t bytes = byte_offset(chunk.text, end);
    std::string piece = chunk.text.substr(0, bytes);
    chunk = make_chunk(chunk.text.substr(bytes));
    return piece;
}

std::string pad(const std::string &text, std::size_t width, Align align) {
    std::size_t n = char_count(text);
    if (n >= width) return text;
    std::size_t fill = width - n;
    switch (align) {
        case Align::right:
            return std::string(fill, ' ') + text;
        case Align::center:
            return std::string(fill / 2, ' ') + text + std::string(fill - fill / 2, ' ');
        case Align::left:
            break;
    }
    return text + std::string(fill, ' ');
}

std::string table_line(const std::vector<std::string> &cells, const std::vector<std::size_t> &widths, Align align) {
    std::string line = "| ";
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) line += " | ";
        line += pad(i < cells.size() ? cells[i] : std::string(), widths[i], align);
    }
    return line + " |\n";
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    std::vector<Chunk> pending = split_chunks(text);
    std::reverse(pending.begin(), pending.end());  // the next chunk is at the back
    std::vector<std::string> lines;
    while (!pending.empty()) {
        if (pending.back().blank) {
            pending.pop_back();
            continue;
        }
        std::vector<Chunk> line;
        std::size_t used = 0;
        while (!pending.empty() && used + pending.back().chars <= width) {
            used += pending.back().chars;
            line.push_back(std::move(pending.back()));
            pending.pop_back();
        }
        if (!pending.empty() && pending.back().chars > width) {
            std::string head = cut_long_chunk(pending.back(), width - used);
            line.push_back(make_chunk(std::move(head)));
        }
        while (!line.empty() && line.back().blank) line.pop_back();
        std::string joined;
        for (const auto &c : line) joined += c.text;
        if (!joined.empty()) lines.push_back(std::move(joined));
    }
    return lines;
}

std::string format_table(const std::vector<std::string> &headers, const std::vector<std::vector<std::string>> &rows,
                         Align align, std::optional<std::size_t> max_width) {
    const std::size_t limit = max_width.value_or(1000);
    auto first_line_chars = [&](const std::string &cell) {
        auto lines = wrap_text(cell, limit);
        return lines.empty() ? std::size_t{0} : char_count(lines.front());
    };
    std::vector<std::size_t> widths;
    for (std::size_t col = 0; col < headers.size(); ++col) {
        std::size_t w = first_line_chars(headers[col]);
        for (const auto &row : rows)
            if (col < row.size()) w = std::max(w, first_line_chars(row[col]));
        widths.push_back(max_width ? std::min(w, *max_width) : w);
    }
    std::string sep = "+-";
    for (std::size_t i = 0; i < widths.size(); ++i) sep += (i > 0 ? "-+-" : "") + std::string(widths[i], '-');
    sep += "-+\n";

    std::string out = sep + table_line(headers, widths, align) + sep;
    for (const auto &row : rows) {
        std::vector<std::vector<std::string>> wrapped;
        std::size_t height = 0;
        for (std::size_t col = 0; col < widths.size(); ++col) {
            wrapped.push_back(col < row.size() ? wrap_text(row[col], widths[col]) : std::vector<std::string>{});
            height = std::max(height, wrapped.back().size());
        }
        for (std::size_t l = 0; l < std::max<std::size_t>(height, 1); ++l) {
            std::vector<std::string> cells;
            cells.reserve(wrapped.size());
            for (const auto &lines : wrapped) cells.push_back(l < lines.size() ? lines[l] : std::string());
            out += table_line(cells, widths, align);
        }
    }
    return out + sep;
}

void print_table(const std::vector<std::string> &headers, const std::vector<std::vector<std::string>> &rows,
                 Align align, std::optional<std::size_t> max_width, std::FILE *out) {
    console_write(out, format_table(headers, rows, align, max_width));
}
