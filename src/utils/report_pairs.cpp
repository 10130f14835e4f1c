// Reading pair results back from the messages that the ping test logs for every pair.
#include "utils/report_pairs.h"

#include <string>

#include "base/pcre_regex.h"

std::optional<nlohmann::json> pair_result(std::string_view message) {
    static const std::string ip = R"((\d{1,3}(?:\.\d{1,3}){3}))";
    static const PcreRegex ping(R"(\A)" + ip + "到" + ip + R"(ping测试(通过 \[PASS\]|失败 \[FAIL\])\z)");
    const auto m = ping.search(message);
    if (!m) return std::nullopt;
    const bool passed = m->group(3)->starts_with("通过");
    return nlohmann::json{{"test", "ping"},   {"source", *m->group(1)}, {"destination", *m->group(2)},
                          {"verdict", passed ? "PASS" : "FAIL"}, {"detail", ""}, {"figure", nullptr},
                          {"limit", nullptr}};
}
