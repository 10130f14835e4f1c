// Reader for the INI form of the configuration and inventory files.
//
// Form: "[name]" opens a section (names are case-sensitive); "key = value" or "key: value" is an
// entry (keys are case-insensitive and handed back in lower case; blanks around key and value are
// dropped); lines whose first non-blank character is "#" or ";" are comments; a line indented
// deeper than its key continues the value on a new line; entries of the section DEFAULT are seen
// in every section. Values are interpolated when read: "%%" is one percent sign, "%(key)s" is
// another key of the same section (or DEFAULT), any other percent sign is an error, and so is a
// value whose references expand it beyond 1 MiB. A section or key given twice in one file is an
// error, as is any line that is none of the above.
//
// Several files can be read into one `Ini_Data`; a later file adds sections and overrides the
// keys it repeats.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A configuration file that cannot be read or used. `line` is 0 when no single line is at fault.
class Config_Error : public std::runtime_error {
  public:
    Config_Error(std::string file, int line, std::string reason);

    const std::string &file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    const std::string &reason() const noexcept { return reason_; }

  private:
    std::string file_;
    int line_;
    std::string reason_;
};

using Ini_Items = std::vector<std::pair<std::string, std::string>>;

class Ini_Data {
  public:
    // Parses `text`, the content of `file` (named in errors), and merges it in.
    void read_string(std::string_view text, const std::string &file);
    // Reads and merges a file. A file that does not exist adds nothing; one that exists but
    // cannot be read raises Config_Error.
    void read_file(const std::string &path);

    // DEFAULT is not a section of its own.
    bool has_section(const std::string &section) const;
    // The interpolated value, or nothing when the section or the key is absent.
    std::optional<std::string> get(const std::string &section, std::string_view key) const;
    // DEFAULT entries, then the section's own, interpolated; nothing when the section is absent.
    std::optional<Ini_Items> items(const std::string &section) const;

  private:
    struct Value {
        std::string key;  // lower case
        std::string raw;
        std::size_t file = 0;  // index into files_
        int line = 0;
    };
    struct Section {
        std::string name;
        std::vector<Value> entries;
        std::unordered_map<std::string, std::size_t> index;
        std::size_t header_file = SIZE_MAX;  // last file whose header named the section

        const Value *find(const std::string &key) const;
        // Sets the key's value, keeping its place when it exists; returns the entry's index.
        std::size_t put(Value value);
    };
    class Parser;

    const Section *find_section(const std::string &name) const;
    const Value *lookup(const Section &section, const std::string &key) const;
    std::string interpolate(const Section &section, const Value &value) const;
    void interpolate_into(const Section &section, const Value &origin, std::string_view rest,
                          int depth, std::string &out) const;

    Section defaults_{"DEFAULT", {}, {}, SIZE_MAX};
    std::vector<Section> sections_;  // in the order they were first seen
    std::vector<std::string> files_;  // every file read, in order
};

// Key names match without regard to case (ASCII letters).
std::string to_lower_ascii(std::string_view text);
