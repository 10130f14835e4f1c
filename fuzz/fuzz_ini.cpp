// The INI reader on arbitrary text: parsing, merging a second file, and interpolation of every
// value on read. A NUL byte in the input separates the first file from the second.
#include <set>

#include "base/ini.h"
#include "base/trim.h"
#include "fuzz_support.h"

namespace {

// Section names and keys as the text spells them, so every value gets read back.
void collect_names(std::string_view text, std::set<std::string> &sections, std::set<std::string> &keys) {
    for (const auto raw : input_lines(text)) {
        const auto line = trim(raw);
        if (line.size() >= 2 && line.front() == '[' && line.find(']') != std::string_view::npos)
            sections.emplace(line.substr(1, line.rfind(']') - 1));
        const auto delim = line.find_first_of("=:");
        if (delim != std::string_view::npos) keys.emplace(trim(line.substr(0, delim)));
        if (sections.size() + keys.size() > 200) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = input_text(data, size);
    const auto nul = text.find('\0');
    const std::string_view first = text.substr(0, nul);
    const std::string_view second = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);

    Ini_Data ini;
    if (!documented<Config_Error>([&] { ini.read_string(first, "a.ini"); })) return 0;
    if (!second.empty() && !documented<Config_Error>([&] { ini.read_string(second, "b.ini"); })) return 0;

    std::set<std::string> sections{"DEFAULT"}, keys;
    collect_names(text, sections, keys);
    for (const auto &section : sections) {
        const bool present = ini.has_section(section);
        documented<Config_Error>([&] {
            const auto items = ini.items(section);
            FUZZ_CHECK(items.has_value() == present);
        });
        for (const auto &key : keys) {
            documented<Config_Error>([&] {
                const auto value = ini.get(section, key);
                FUZZ_CHECK(!value || present);
            });
        }
    }
    return 0;
}
