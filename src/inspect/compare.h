// Cross-node comparisons of the per-host results of the pre-check (env_set_check run tables and
// the inventory files). Each logs its INFO/ERROR lines and gives its verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

class Logger;

bool compare_topo(Logger &logger);
bool compare_hostname(Logger &logger, const std::vector<std::string> &hosts);
bool compare_qora_version(Logger &logger);
bool compare_if_driver(Logger &logger);
bool compare_if_fw(Logger &logger);
// No verdict (nothing) when the run knows no network type.
std::optional<bool> compare_nic_topo(Logger &logger, const std::vector<std::string> &hosts, const std::string &log_dir);
