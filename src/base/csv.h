// The failed-items table's CSV form: UTF-8 with a byte order mark, comma-separated, fields with
// a comma, quote, CR or LF quoted (inner quotes doubled), rows ending in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using CsvRow = std::vector<std::string>;

std::string csv_format_row(const CsvRow &row);
// Appends one row; when the file does not exist yet, writes the byte order mark and the header first.
bool append_csv_row(const std::string &path, const std::pair<std::string, std::string> &header,
                    const CsvRow &row);
// Parses CSV text (a leading byte order mark is skipped; CR LF, LF or CR row ends).
std::vector<CsvRow> csv_parse(std::string_view text);
