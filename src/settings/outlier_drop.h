// [global] outlier_drop: how far below the fleet's median a performance figure must fall, as a
// share of the median, before it may be called an outlier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Logger;

inline constexpr double DEFAULT_OUTLIER_DROP = 0.10;

// The value as written: a number above 0 and below 1. Empty (blanks only) gives the default
// (0.10); anything else gives nothing.
std::optional<double> read_outlier_drop(std::string_view value);

// The configured share through the configuration chain; absent or empty gives the default, an
// invalid value a WARNING and the default.
double configured_outlier_drop(Logger &logger, const std::string &config_file);
