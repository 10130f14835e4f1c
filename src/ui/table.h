// Text tables: cells wrapped to their column width, "+-...-+" separators, "| a | b |" lines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/console_text.h"

// Greedy word wrap at `width` characters: tabs and line breaks count as blanks, a hyphenated word
// may break after its hyphen, blanks at both ends of each line are dropped, and a word longer
// than the width is cut to fill the line. A text of blanks gives no line.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// The table as printed: separator, header line, separator, each row's lines, separator. Column
// widths are the longest first wrapped line of the column's cells (header included), capped at
// `max_width`; widths and padding count characters. Headers are not wrapped. A row shorter than
// the header gets empty cells.
std::string format_table(const std::vector<std::string> &headers, const std::vector<std::vector<std::string>> &rows,
                         Align align = Align::left, std::optional<std::size_t> max_width = std::nullopt);

void print_table(const std::vector<std::string> &headers, const std::vector<std::vector<std::string>> &rows,
                 Align align = Align::left, std::optional<std::size_t> max_width = std::nullopt,
                 std::FILE *out = stdout);
