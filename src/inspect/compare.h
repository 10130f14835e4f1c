// Cross-node comparisons of the per-host results of the pre-check (the host tables of
// executor/host_tables.h and the inventory files). Each logs its INFO/ERROR lines and gives its
// verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

class Logger;

// Each lists the hosts in the order of `hosts` (empty: the table's own hosts, sorted as text) and
// reports a host of the list without a value as unread, never as a difference.
bool compare_topo(Logger &logger, const std::vector<std::string> &hosts = {});
bool compare_hostname(Logger &logger, const std::vector<std::string> &hosts);
bool compare_qora_version(Logger &logger, const std::vector<std::string> &hosts = {});
bool compare_if_driver(Logger &logger, const std::vector<std::string> &hosts = {});
bool compare_if_fw(Logger &logger, const std::vector<std::string> &hosts = {});
// No verdict (nothing) when the run knows no network type.
std::optional<bool> compare_nic_topo(Logger &logger, const std::vector<std::string> &hosts, const std::string &log_dir);
