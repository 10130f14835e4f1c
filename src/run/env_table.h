// The run-environment table: facts about the node running the tool (name, OS, kernel, CPU,
// maker) and the versions of the local GPU software stack.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "platform/shell.h"

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Where the table's facts come from; tests point them elsewhere.
struct RunEnvSources {
    using Shell =
        std::function<ShellResult(const std::string &, const std::optional<std::map<std::string, std::string>> &)>;
    std::string os_release = "/etc/os-release";
    std::string cpuinfo = "/proc/cpuinfo";
    Shell shell = [](const std::string &cmd, const std::optional<std::map<std::string, std::string>> &vars) {
        return run_shell_cmd(cmd, vars);
    };
};

// PRETTY_NAME from os-release text (KEY=value lines, double quotes around the value dropped);
// empty when absent.
std::string parse_os_release(std::string_view text);
// The text after the first ":" of the first line beginning with "model name", trimmed; "None"
// when there is no such line.
std::string parse_cpu_model(std::string_view cpuinfo);

// The four versions `qk-smi` prints; empty where its output has no match.
struct QkSmiVersions {
    std::string qk_smi;    // "QK-SMI ([\d\.]*)"
    std::string kmd;       // "Kernel Mode Driver Version: ([\d\.]*)"
    std::string qora;      // "QORA Version: ([\d\.]*)"
    std::string gpu_bios;  // "BIOS Version: ([\d\.]*)"
};
QkSmiVersions parse_qk_smi(std::string_view output);

// PRETTY_NAME of the os-release file; empty when the file or the key is missing.
std::string get_os_release(const std::string &path = "/etc/os-release");

// "Host Name", "OS", "OS Kernel", "Arch", "CPU", "Manufacturer", in this order. A time-out of the
// manufacturer command leaves its value empty and is logged at DEBUG.
EnvEntries get_system_info(Logger &logger, const RunEnvSources &sources = {});
// "GPU BIOS Version", "QORA KMD Version", "QORA SDK Version", "QK-SMI" from `qk-smi` run with
// QORA_PATH as its only variable. Missing tool or time-out: empty values (the time-out at DEBUG).
EnvEntries get_qora_info(Logger &logger, const RunEnvSources &sources = {});
// Prints the system entries and, unless no_qora, the stack entries as an ITEM/INFO table; stores
// the CPU text in global_var.cpu_mode.
void print_run_env_info(Logger &logger, const RunEnvSources &sources = {}, std::FILE *out = stdout);
