// CSV writing and reading for the failed-items table.
#include "base/csv.h"

#include "base/file_io.h"

#include <filesystem>

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Returns a field without comma, quote, CR or LF as it is. Otherwise the field is wrapped in
// quotes: a"b becomes "a""b".
std::string quote_field(const std::string &field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}
}  // namespace

std::string csv_format_row(const CsvRow &row) {
    std::string out;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) out += ',';
        out += quote_field(row[i]);
    }
    out += "\r\n";
    return out;
}

bool append_csv_row(const std::string &path, const std::pair<std::string, std::string> &header,
                    const CsvRow &row) {
    std::string text;
    // A table claimed empty by its run (log/log_dir.h) gets its header with its first row.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0) {
        text += kBom;
        text += csv_format_row({header.first, header.second});
    }
    text += csv_format_row(row);
    return append_file(path, text);
}

std::vector<CsvRow> csv_parse(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string field;
    // field_started tells a last field that is present but empty, such as a closing "" with no
    // line end, from having no further row at all.
    bool quoted = false, field_started = false;
    size_t i = 0;
    auto end_row = [&] {
        // A moved-from string or vector has unspecified content, so both are cleared before reuse.
        // A blank line passes through here too and gives a row with one empty field.
        row.push_back(std::move(field));
        field.clear();
        rows.push_back(std::move(row));
        row.clear();
        field_started = false;
    };
    while (i < text.size()) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes, two quotes stand for one and both are consumed; a single one ends
                // the quoted part.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            field_started = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            field_started = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
        } else {
            field += c;
            field_started = true;
        }
        ++i;
    }
    // Ends a last row that has no line end. After a final CR LF all three tests are false, so no
    // extra row appears.
    if (field_started || !row.empty() || !field.empty()) end_row();
    return rows;
}
