// INI reader: line parser, merging of several files, and interpolation of values on read.
#include "base/ini.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/shown_text.h"
#include "base/trim.h"

namespace {

// Also what ends a value that refers to itself: each round goes one level deeper until the limit
// raises an error.
constexpr int kMaxInterpolationDepth = 10;
// References can repeat references within the depth limit: eight per value over ten levels are
// a billion copies from a file of a few hundred bytes. No configuration value comes near this.
constexpr std::size_t kMaxInterpolatedSize = std::size_t{1} << 20;

// Plain character tests: the string_view searches for a set of characters call memchr once per
// character of the text, which dominates parsing.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Gives s.size() when the text is all blanks.
std::size_t first_non_blank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}

// A section or key name as a message shows it (base/shown_text.h).
std::string shown(std::string_view name) {
    return shown_text(name);
}

// Messages never quote the offending text: a line or value may hold the account password.
std::string format_error(const std::string &file, int line, const std::string &reason) {
    if (line > 0) return fmt::format("配置文件{}第{}行有误：{}", file, line, reason);
    return fmt::format("配置文件{}有误：{}", file, reason);
}

}  // namespace

// The base class is initialised before the members, so format_error reads file and reason before
// they are moved from.
Config_Error::Config_Error(std::string file, int line, std::string reason)
    : std::runtime_error(format_error(file, line, reason)), file_(std::move(file)), line_(line),
      reason_(std::move(reason)) {}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact, whatever the
// locale.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The pointer refers into entries and is good only until the next put, which may move or overwrite
// the element.
const Ini_Data::Value *Ini_Data::Section::find(const std::string &key) const {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second];
}

// Keeps index and entries in step: index maps each key to its position in entries, and positions
// never change because nothing is erased. The key is copied into index before value is moved away.
std::size_t Ini_Data::Section::put(Value value) {
    const auto it = index.find(value.key);
    if (it != index.end()) {
        entries[it->second] = std::move(value);
        return it->second;
    }
    const std::size_t at = entries.size();
    index.emplace(value.key, at);
    entries.push_back(std::move(value));
    return at;
}

// One pass over one file's text. Holds the state that lines depend on: the current section, the
// entry that an indented line would continue, and that entry's indentation.
class Ini_Data::Parser {
  public:
    // file_index_ takes the size before the push, which is the position this file then gets in
    // files_. Values store that number, so later interpolation errors can still name their file.
    Parser(Ini_Data &data, const std::string &file) : data_(data), file_(file), file_index_(data.files_.size()) {
        data_.files_.push_back(file);
    }

    void run(std::string_view text) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        int line_no = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            // Line ends as a text-mode reader sees them: LF, CR LF or a lone CR.
            std::size_t end = pos;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
            line(text.substr(pos, end - pos), ++line_no);
            pos = end;
            // CR LF is skipped as one line end, so it counts as one line in error messages.
            if (pos < text.size()) pos += text.substr(pos, 2) == "\r\n" ? 2u : 1u;
        }
        finish_entry();
    }

  private:
    void line(std::string_view raw, int line_no) {
        const std::string_view value = trim(raw);
        const bool comment = !value.empty() && (value[0] == '#' || value[0] == ';');
        // Only the first non-blank character marks a comment. In "a = 1 ; x" the value is "1 ; x".
        if (value.empty() || comment) {
            // A blank line may sit inside a continued value; a comment line is simply skipped.
            if (!comment && entry_) pending_blank_lines_ += 1;
            return;
        }
        const std::size_t indent = first_non_blank(raw);
        // Continuation is tested before anything else, so under an open key an indented "[x]" or
        // "b = 2" is value text, not a header or entry. The comparison is with the key's own
        // indentation, not that of the previous continuation line.
        if (entry_ && indent > indent_) {
            std::string &raw_value = current_value();
            // One newline ends the previous line and one more stands for each blank line between:
            // "a", a blank line, then "b" gives "a\n\nb". Blank lines are held back until now, so
            // those after the last continuation never enter the value.
            raw_value.append(pending_blank_lines_ + 1, '\n');
            raw_value.append(value);
            pending_blank_lines_ = 0;
            return;
        }
        // Must come before the header handling below, because current_value() finds the open entry
        // through section_, which a header changes.
        finish_entry();
        indent_ = indent;
        if (value.size() >= 3 && value.front() == '[') {
            // The last bracket closes the name, so "[a]b]" names the section "a]b", and text after
            // that bracket is ignored. An empty name, "[]", does not count as a header and falls
            // through to the entry handling.
            const std::size_t close = value.rfind(']');
            if (close != std::string_view::npos && close >= 2) {
                section_header(std::string(value.substr(1, close - 1)), line_no);
                return;
            }
        }
        // section_ is null until the first header of this file. Each file gets its own Parser, so
        // a section does not carry over from the file read before.
        if (!section_)
            throw Config_Error(file_, line_no, "节标题之前出现了内容");
        entry_line(value, line_no);
    }

    void section_header(std::string name, int line_no) {
        // DEFAULT returns before the repeat check, so its header may occur several times in one
        // file. Its keys are still checked for repeats in entry_line.
        if (name == "DEFAULT") {
            section_ = &data_.defaults_;
            return;
        }
        section_ = nullptr;
        for (auto &section : data_.sections_)
            if (section.name == name) section_ = &section;
        if (!section_) {
            // The pointer is taken after the push because growth may relocate the sections.
            // SIZE_MAX equals no file index in use, so it means that no header has been recorded.
            data_.sections_.push_back(Section{std::move(name), {}, {}, SIZE_MAX});
            section_ = &data_.sections_.back();
        } else if (section_->header_file == file_index_) {
            throw Config_Error(file_, line_no, fmt::format("节[{}]重复出现", shown(section_->name)));
        }
        // Marks the section as opened by this file. A header with the same name in a later file
        // reopens and extends it; a second one in this file raises the error above.
        section_->header_file = file_index_;
    }

    void entry_line(std::string_view text, int line_no) {
        // The first "=" or ":" splits the line, and later ones belong to the value: "url: a=b"
        // gives the key "url" and the value "a=b".
        const std::size_t delim = text.find_first_of("=:");
        if (delim == std::string_view::npos)
            throw Config_Error(file_, line_no, "既不是节标题、键值对、注释，也不是续行");
        std::string key = to_lower_ascii(trim(text.substr(0, delim)));
        if (key.empty()) throw Config_Error(file_, line_no, "缺少键名");
        const Value *earlier = section_->find(key);
        // Only a repeat within this file is an error. A key from an earlier file is replaced by
        // put, which also records the new file and line for error messages.
        if (earlier && earlier->file == file_index_)
            throw Config_Error(file_, line_no, fmt::format("节[{}]中的键{}重复出现", shown(section_->name), shown(key)));
        entry_ = section_->put(Value{std::move(key), std::string(trim(text.substr(delim + 1))), file_index_, line_no});
    }

    // Call only while entry_ is set; it is dereferenced without a check.
    std::string &current_value() { return section_->entries[*entry_].raw; }

    // Trailing blank lines of a continued value are not part of it.
    void finish_entry() {
        if (entry_) current_value().resize(trim_end(current_value()).size());
        entry_.reset();
        pending_blank_lines_ = 0;
    }

    Ini_Data &data_;
    const std::string &file_;
    Section *section_ = nullptr;  // sections_ grows only at headers, when no entry is open
    std::optional<std::size_t> entry_;
    std::size_t indent_ = 0;
    std::size_t pending_blank_lines_ = 0;
    std::size_t file_index_;
};

// Entries are stored as they are parsed, so when a line raises Config_Error, those before it stay
// merged.
void Ini_Data::read_string(std::string_view text, const std::string &file) { Parser(*this, file).run(text); }

void Ini_Data::read_file(const std::string &path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before ec, because a missing file can also leave an error code set.
    if (status.type() == std::filesystem::file_type::not_found) return;
    if (ec) throw Config_Error(path, 0, fmt::format("无法读取：{}", ec.message()));
    if (std::filesystem::is_directory(status)) throw Config_Error(path, 0, "无法读取：这是一个目录");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Config_Error(path, 0, fmt::format("无法读取：{}", std::strerror(errno)));
    std::string text;
    // The last read comes up short and fails, but gcount still reports its bytes. A file of 20000
    // bytes arrives as 8192, 8192 and 3616, and the next read, with a count of 0, ends the loop.
    char chunk[8192];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // The loop also ends on an I/O error; the bad bit tells that from a normal end of file.
    if (in.bad()) throw Config_Error(path, 0, "无法读取");
    read_string(text, path);
}

const Ini_Data::Section *Ini_Data::find_section(const std::string &name) const {
    for (const auto &section : sections_)
        if (section.name == name) return &section;
    return nullptr;
}

bool Ini_Data::has_section(const std::string &section) const { return find_section(section) != nullptr; }

// The section's own entry wins over DEFAULT. Returns null when neither has the key, which must
// already be in lower case.
const Ini_Data::Value *Ini_Data::lookup(const Section &section, const std::string &key) const {
    if (const Value *own = section.find(key)) return own;
    return defaults_.find(key);
}

std::optional<std::string> Ini_Data::get(const std::string &section, std::string_view key) const {
    const Section *found = find_section(section);
    if (!found) return std::nullopt;
    const Value *value = lookup(*found, to_lower_ascii(key));
    if (!value) return std::nullopt;
    // References are resolved from the requested section even when the value came from DEFAULT.
    // With "path = %(dir)s/x" in DEFAULT, each section's own dir is used.
    return interpolate(*found, *value);
}

std::optional<Ini_Items> Ini_Data::items(const std::string &section) const {
    const Section *found = find_section(section);
    if (!found) return std::nullopt;
    Ini_Items out;
    // A DEFAULT key that the section overrides keeps its DEFAULT position but takes the section's
    // value through lookup. The second loop skips such keys, so none is listed twice.
    for (const auto &value : defaults_.entries)
        out.emplace_back(value.key, interpolate(*found, *lookup(*found, value.key)));
    for (const auto &value : found->entries)
        if (!defaults_.find(value.key)) out.emplace_back(value.key, interpolate(*found, value));
    return out;
}

std::string Ini_Data::interpolate(const Section &section, const Value &value) const {
    // Without a percent sign there is nothing to expand or check.
    if (value.raw.find('%') == std::string::npos) return value.raw;
    std::string out;
    interpolate_into(section, value, value.raw, 1, out);
    return out;
}

// Appends the expansion of rest to out, calling itself for referenced values that contain percent
// signs. The whole recursion shares out, so the size limit covers the complete result. origin
// stays the value first asked for, so errors name that key and its line, not the nested one.
void Ini_Data::interpolate_into(const Section &section, const Value &origin, std::string_view rest,
                                int depth, std::string &out) const {
    if (depth > kMaxInterpolationDepth)
        throw Config_Error(files_[origin.file], origin.line,
                           fmt::format("键{}的值引用嵌套超过{}层", shown(origin.key), kMaxInterpolationDepth));
    while (!rest.empty()) {
        if (out.size() > kMaxInterpolatedSize)
            throw Config_Error(files_[origin.file], origin.line,
                               fmt::format("键{}的值展开后超过{}字节", shown(origin.key), kMaxInterpolatedSize));
        const std::size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            out.append(rest);
            return;
        }
        out.append(rest.substr(0, p));
        rest.remove_prefix(p);
        // A percent sign at the very end gives '\0' here and is rejected below.
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '%') {
            out.push_back('%');
            rest.remove_prefix(2);
            continue;
        }
        // Rejects a missing ")", an empty name as in "%()s", and a ")" not followed by "s". The
        // search starts at 2, just past "%(".
        const std::size_t close = next == '(' ? rest.find(')', 2) : std::string_view::npos;
        if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
            throw Config_Error(files_[origin.file], origin.line,
                               fmt::format("键{}的值中'%'后只能是'%'或'(键名)s'", shown(origin.key)));
        const std::string name = to_lower_ascii(rest.substr(2, close - 2));
        // Skips the whole reference: in "%(dir)s/x" close is 5, so 7 characters go and "/x"
        // remains.
        rest.remove_prefix(close + 2);
        const Value *ref = lookup(section, name);
        if (!ref)
            throw Config_Error(files_[origin.file], origin.line,
                               fmt::format("键{}的值引用了节[{}]中不存在的键", shown(origin.key), shown(section.name)));
        // A value without percent signs is copied directly and uses up no nesting level.
        if (ref->raw.find('%') == std::string::npos)
            out.append(ref->raw);
        else
            interpolate_into(section, origin, ref->raw, depth + 1, out);
    }
}
