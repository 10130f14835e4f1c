// The results of host pairs that the tests log (ping per pair, RDMA write problems per device
// pair), read back from the run's log events for the report's pair matrices.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// One pair result from one message, or nothing: {"test", "source", "destination", "verdict"
// ("PASS"/"FAIL"), "detail" (devices and GPUs, may be empty), "figure" and "limit" (MB, or null)}.
std::optional<nlohmann::json> pair_result(std::string_view message);
