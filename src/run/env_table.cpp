// The run-environment table: parsing of os-release, cpuinfo and qk-smi, and the table itself.
#include "run/env_table.h"

#include <sys/utsname.h>

#include "base/file_io.h"
#include "base/pcre_regex.h"
#include "base/trim.h"
#include "global_var.h"
#include "ui/table.h"

namespace {

// The returned views point into `text`, so its storage must outlive them. A final newline adds no
// extra line, but blank lines inside are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Drops every double quote at both ends and keeps those inside. A value that is empty or made of
// quotes alone returns early, since there is no first or last other character to cut between.
std::string strip_quotes(const std::string &value) {
    auto first = value.find_first_not_of('"');
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of('"') - first + 1);
}

// Runs one command of the table; a time-out gives empty output and a DEBUG line.
std::string table_command(Logger &logger, const RunEnvSources &sources, const std::string &cmd,
                          const std::optional<std::map<std::string, std::string>> &vars) {
    // Only the time-out is caught; any other exception goes on to the caller. The exit status is
    // not looked at, so a failed command contributes whatever it wrote to standard output.
    try {
        return sources.shell(cmd, vars).out;
    } catch (const ShellTimeout &e) {
        logger.logf(DEBUG, "运行环境信息获取超时: {}", e.what());
        return {};
    }
}

}  // namespace

std::string parse_os_release(std::string_view text) {
    for (auto raw : lines_of(text)) {
        const std::string line(trim(raw));
        // Only the first "=" splits the line, so PRETTY_NAME="A=B" yields A=B. The first
        // PRETTY_NAME line wins.
        auto eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        if (trim(line.substr(0, eq)) == "PRETTY_NAME") return strip_quotes(std::string(trim(line.substr(eq + 1))));
    }
    return {};
}

std::string parse_cpu_model(std::string_view cpuinfo) {
    for (auto line : lines_of(cpuinfo)) {
        // cpuinfo repeats this line for each logical CPU on x86; the first one settles the result.
        // rfind with position 0 tests just the start of the line.
        if (line.rfind("model name", 0) != 0) continue;
        auto colon = line.find(':');
        // A matching line without a colon gives an empty string, not "None".
        return colon == std::string_view::npos ? std::string() : std::string(trim(line.substr(colon + 1)));
    }
    return "None";
}

QkSmiVersions parse_qk_smi(std::string_view output) {
    // The patterns are compiled once, on the first call. Their group may match nothing, so a label
    // followed by a letter gives an empty version, the same as a label that is missing.
    static const PcreRegex smi(R"(QK-SMI ([\d\.]*))");
    static const PcreRegex kmd(R"(Kernel Mode Driver Version: ([\d\.]*))");
    static const PcreRegex qora(R"(QORA Version: ([\d\.]*))");
    static const PcreRegex bios(R"(BIOS Version: ([\d\.]*))");
    // The initialiser is positional: its order must follow the fields of QkSmiVersions, since a
    // swap would compile and put versions under the wrong names.
    return {first_group(smi, output).value_or(""), first_group(kmd, output).value_or(""),
            first_group(qora, output).value_or(""), first_group(bios, output).value_or("")};
}

std::string get_os_release(const std::string &path) {
    return parse_os_release(read_file(path).value_or(""));
}

EnvEntries get_system_info(Logger &logger, const RunEnvSources &sources) {
    // Zeroed first, so a failed uname leaves empty strings in the table instead of stray bytes.
    utsname uts{};
    ::uname(&uts);
    auto cpuinfo = read_file(sources.cpuinfo);
    // An unreadable file gives the same "None" as a file without a model line.
    std::string cpu = cpuinfo ? parse_cpu_model(*cpuinfo) : "None";
    return {
        {"Host Name", uts.nodename},
        {"OS", std::string(uts.sysname) + "~" + get_os_release(sources.os_release)},
        {"OS Kernel", uts.release},
        {"Arch", uts.machine},
        {"CPU", cpu},
        {"Manufacturer", table_command(logger, sources, "sudo dmidecode -s system-manufacturer", std::nullopt)},
    };
}

EnvEntries get_qora_info(Logger &logger, const RunEnvSources &sources) {
    // Both a time-out and output without matches end as four empty values, so the table keeps its
    // rows whether or not the stack is installed.
    auto v = parse_qk_smi(table_command(logger, sources, "qk-smi",
                                        std::map<std::string, std::string>{{"QORA_PATH", global_var.QORA_PATH}}));
    return {{"GPU BIOS Version", v.gpu_bios},
            {"QORA KMD Version", v.kmd},
            {"QORA SDK Version", v.qora},
            {"QK-SMI", v.qk_smi}};
}

void print_run_env_info(Logger &logger, const RunEnvSources &sources, std::FILE *out) {
    EnvEntries entries = get_system_info(logger, sources);
    // The CPU entry is found by its label, so renaming "CPU" in get_system_info would leave
    // global_var.cpu_mode unset without an error.
    for (const auto &[item, info] : entries)
        if (item == "CPU") global_var.cpu_mode = info;
    // With no_qora set, qk-smi is not run at all and its rows are left out.
    if (!global_var.no_qora) {
        auto qora = get_qora_info(logger, sources);
        entries.insert(entries.end(), qora.begin(), qora.end());
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto &[item, info] : entries) rows.push_back({item, info});
    print_table({"ITEM", "INFO"}, rows, Align::left, 100, out);
}
