// The ping results of host pairs, read back from the run's log events for the report's pair
// matrices (the measured pairs of the bandwidth tests come from report/test_figures.h).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// One pair result from one message, or nothing: {"test", "source", "destination", "verdict"
// ("PASS"/"FAIL"), "detail" (empty), "figure" and "limit" (null)}.
std::optional<nlohmann::json> pair_result(std::string_view message);
