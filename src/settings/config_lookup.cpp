// Configuration lookups: the chain given file, config.ini, advanced_config.ini, and locating the
// two files at start.
#include "settings/config_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/exit_request.h"
#include "base/host_ranges.h"
#include "base/list_utils.h"
#include "base/trim.h"
#include "global_var.h"
#include "log/logger.h"

namespace {

// Values of this section come from the given file alone in get_config: a host list missing there
// must not be filled in from another configuration.
constexpr const char *kBaseSection = "base";

// The files after the given one, in the order they are consulted.
std::vector<std::string> fallback_files() {
    // Read from global_var at each call, so the paths set by get_config_file apply to every later
    // lookup.
    return {global_var.DFT_CFG_FILE, global_var.DFT_ADVANCED_CFG_FILE};
}

// Absolute, with symbolic links followed as far as the path exists.
std::string resolve_dir(const std::string &dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty directory stands for the current one.
    fs::path path = dir.empty() ? fs::current_path() : fs::absolute(dir);
    fs::path real = fs::weakly_canonical(path, ec);
    // When the links cannot be followed, "." and ".." are resolved by text alone, so a bad path
    // still gives a name that the later check can report.
    if (ec) real = path.lexically_normal();
    // Trailing slashes are cut because the caller appends "/config.ini"; a lone "/" is kept.
    std::string text = real.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The path, and the file it leads to when that is elsewhere (a link beside the executable).
std::string shown_path(const std::string &path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    // If the path cannot be resolved it is shown as given, so building an error message does not
    // raise an error of its own.
    return ec || real == path ? path : path + " -> " + real.string();
}

}  // namespace

// A further file is read only when the ones before it lack the key, so the first file that has it
// decides. Files are read anew on each call; nothing is cached.
std::optional<std::string> get_config(const std::string &file, const std::string &section, const std::string &key) {
    Ini_Data data;
    data.read_file(file);
    if (auto value = data.get(section, key)) return value;
    if (section == kBaseSection) return std::nullopt;
    for (const auto &next : fallback_files()) {
        data.read_file(next);
        if (auto value = data.get(section, key)) return value;
    }
    return std::nullopt;
}

// The first file with the section supplies all of it, and sections are not merged: one key under a
// section in the given file hides the other keys of that section in the fallback files. Unlike
// get_config, this makes no exception for the base section.
std::optional<Ini_Items> get_whole_section_from_config(const std::string &file, const std::string &section) {
    Ini_Data data;
    data.read_file(file);
    if (data.has_section(section)) return data.items(section);
    for (const auto &next : fallback_files()) {
        data.read_file(next);
        if (data.has_section(section)) return data.items(section);
    }
    return std::nullopt;
}

// Quotes are cut at the two ends of the whole value, not around single words: "n1  n2" in quotes
// gives n1 and n2.
std::vector<std::string> split_host_value(std::string_view value) {
    constexpr std::string_view blanks = " \t";
    const std::string_view text = trim(trim(value), "\"");
    std::vector<std::string> out;
    // For n1 and n2 with two blanks between, the words span 0 to 2 and 4 to 6. The last word has
    // no blank after it, so its end is capped at the text's length. A blank value never enters the
    // loop and gives an empty list.
    for (std::size_t pos = text.find_first_not_of(blanks); pos != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_of(blanks, pos), text.size());
        out.emplace_back(text.substr(pos, end - pos));
        pos = text.find_first_not_of(blanks, end);
    }
    return out;
}

std::vector<std::string> get_host_list(const std::string &file) {
    const auto value = get_config(file, kBaseSection, "hosts");
    // A missing host list is not an error here; the caller gets an empty list.
    if (!value) return {};
    std::vector<std::string> hosts;
    try {
        hosts = expand_host_words(split_host_value(*value));
    } catch (const Host_Pattern_Error &e) {
        // A bad pattern is raised again as a Config_Error so that the message names the file it
        // came from.
        throw Config_Error(file, 0, e.what());
    }
    // Names become addresses before repeats are dropped, so a host listed once by name and once by
    // its address is kept once. A word without a known address stays as it is.
    for (auto &host : hosts)
        if (auto found = global_var.host_addresses.find(host); found != global_var.host_addresses.end())
            host = found->second;
    return drop_repeats(std::move(hosts));
}

std::string get_config_file(Logger &logger, const std::optional<std::string> &config_dir) {
    std::string cfg_file = global_var.default_cfg_file();
    std::string advanced_file = global_var.default_advanced_cfg_file();
    if (config_dir) {
        const std::string dir = resolve_dir(*config_dir);
        cfg_file = dir + "/config.ini";
        advanced_file = dir + "/advanced_config.ini";
    }
    // Existence is tested for both files before readability, so a missing file gets its own
    // message. A path that cannot be examined counts as missing.
    for (const auto *path : {&cfg_file, &advanced_file}) {
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) {
            logger.logf(ERROR, "配置文件{}不存在，请指定，详情查看help", *path);
            throw Exit_Request(1);
        }
    }
    // A file kept private to another account (an installed config.ini is root's alone) is named
    // with the file behind it, before any lookup stumbles on it.
    for (const auto *path : {&cfg_file, &advanced_file}) {
        if (std::ifstream(*path).is_open()) continue;
        // errno is copied before shown_path and the logger run, since their own system calls could
        // overwrite it.
        const std::string reason = std::strerror(errno);
        logger.logf(ERROR, "配置文件{}无法读取：{}，请检查文件权限或用-f指定，详情查看help", shown_path(*path), reason);
        throw Exit_Request(1);
    }
    // Set once both files have passed the checks, so a failed start leaves the former paths in
    // place. This call must come before lookups that are to fall back on the chosen directory.
    global_var.DFT_ADVANCED_CFG_FILE = advanced_file;
    global_var.DFT_CFG_FILE = cfg_file;
    logger.logf(INFO, "本次测试使用基础配置路径：[{}]", cfg_file);
    logger.logf(INFO, "本次测试使用高级配置路径：[{}]", advanced_file);
    return cfg_file;
}
