// Readings of node replies and configuration values for the pre-check's system items. Pure
// functions: text in, values out. Replies are the text before the prompt, echo line first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Blanks removed at both ends, then every double quote at both ends ("\"1\"" -> "1").
std::string strip_double_quotes(std::string_view value);

// The commands the software item looks for: ssh, scp, ifconfig, ibstat, ibv_devices and the
// words of `installation` (quotes removed, split at single blanks; empty words are no command).
// Without the GPU stack the list is empty, and in a container it is always sudo, lspci, ibstat.
std::vector<std::string> software_to_check(const std::optional<std::string> &installation, bool no_qora,
                                           bool in_docker);

// The reply of `ls -l PATH` names at least one entry: a line in the long form ("lrwxrwxrwx 1 root
// ..."), the file itself or one in the directory. Not the "total N" line: a sysfs directory
// always shows "total 0", its entries being symlinks; nor an error such as "No such file or
// directory".
bool listing_has_entries(std::string_view reply);

// The reply of `uname -m` names an Arm machine ("aarch" or "arm").
bool names_arm_machine(std::string_view reply);

// `sudo dmidecode`: true when the manufacturer of a System Information block contains "IEIT".
// The reply is cut at every CR LF TAB; the piece after one holding "System Information" must
// hold "Manufacturer:", else std::runtime_error.
bool dmidecode_names_ieit(std::string_view reply);

// The position (from 0) among the output lines of the first governor that is exactly
// "powersave", or nothing.
std::optional<std::size_t> first_powersave_cpu(std::string_view reply);

// The locked-in-memory limit of a login (`ulimit -l`: KiB or "unlimited") against the configured
// one. A comparison that needs a number it cannot read throws std::invalid_argument.
enum class Lock_Verdict { ok, must_be_unlimited, too_small };
Lock_Verdict lock_in_memory_verdict(std::string_view limit, const std::optional<std::string> &configured);

// A decimal integer as configured or printed (blanks and a sign allowed), else
// std::invalid_argument naming `what`.
long long read_integer(std::string_view text, std::string_view what);
