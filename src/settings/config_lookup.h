// The configuration lookups: the two configuration files of a run (config.ini with the account and
// the hosts, advanced_config.ini with references and test parameters) and the per-node inventory
// files, which share their INI form (see base/ini.h).
//
// Every lookup reads its files anew, so a file written during the run is seen by the next lookup.
// A malformed file raises Config_Error.
#pragma once

#include "base/ini.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Logger;

// One value, looked up in `file`, then in global_var.DFT_CFG_FILE, then in
// global_var.DFT_ADVANCED_CFG_FILE; the first file of that chain that holds the key answers.
// The section `base` is read from `file` alone. A file that does not exist reads as empty.
std::optional<std::string> get_config(const std::string &file, const std::string &section, const std::string &key);

// All entries of a section (DEFAULT entries first), from the first file of the same chain that has
// the section; nothing when none has it.
std::optional<Ini_Items> get_whole_section_from_config(const std::string &file, const std::string &section);

// The host list of `base` / `hosts` in `file` alone: split as split_host_value does, ranges
// expanded (a malformed one raises Config_Error), names given as the addresses they resolved to at
// start-up (global_var.host_addresses), repeats dropped (first occurrence kept). No address check;
// empty when the key is absent.
std::vector<std::string> get_host_list(const std::string &file);

// A `hosts` value as typed: white space at both ends dropped, then double quotes at both ends,
// then cut at every run of blanks and tabs, so no entry is empty (an empty value gives none).
std::vector<std::string> split_host_value(std::string_view value);

// Finds the configuration files of this run: config.ini and advanced_config.ini in `config_dir`
// (relative or through symbolic links; resolved to its real absolute path) or, without it, beside
// the executable. Sets global_var.DFT_CFG_FILE and DFT_ADVANCED_CFG_FILE and returns the
// config.ini path. A missing file is logged and raises Exit_Request(1).
std::string get_config_file(Logger &logger, const std::optional<std::string> &config_dir);
