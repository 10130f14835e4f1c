// The rate from which an RDMA card counts as a compute NIC: [global] min_compute_rate, in Gb/s.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Logger;

// The value as written: a whole number of Gb/s, at least 1. Empty (blanks only) gives the default
// (Global_Var::DEFAULT_MIN_COMPUTE_RATE); anything else gives nothing.
std::optional<long long> read_min_compute_rate(std::string_view value);

// The configured rate through the configuration chain; absent or empty gives the default, an
// invalid value a WARNING and the default.
long long configured_min_compute_rate(Logger &logger, const std::string &config_file);
