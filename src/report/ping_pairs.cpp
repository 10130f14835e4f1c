// Reading pair results back from the messages that the ping test logs for every pair.
#include "report/ping_pairs.h"

#include "log/line_kinds.h"

std::optional<nlohmann::json> pair_result(std::string_view message) {
    const auto line = ping_pair_line(message);
    if (!line) return std::nullopt;
    return nlohmann::json{{"test", "ping"},   {"source", line->source}, {"destination", line->destination},
                          {"verdict", line->passed ? "PASS" : "FAIL"}, {"detail", ""}, {"figure", nullptr},
                          {"limit", nullptr}};
}
