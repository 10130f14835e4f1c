// Reading pair results back from the messages that the ping and RDMA write tests log.
#include "utils/report_pairs.h"

#include <string>

#include "base/pcre_regex.h"

namespace {

nlohmann::json number_or_null(std::optional<std::string_view> text) {
    if (!text || text->empty()) return nullptr;
    try {
        return std::stod(std::string(*text));
    } catch (const std::exception &) {
        return nullptr;
    }
}

std::string text_of(std::optional<std::string_view> text) {
    return text ? std::string(*text) : std::string();
}

nlohmann::json result(std::string_view test, std::string_view source, std::string_view destination, bool passed,
                      std::string detail = {}) {
    return {{"test", test},           {"source", source}, {"destination", destination},
            {"verdict", passed ? "PASS" : "FAIL"}, {"detail", std::move(detail)}, {"figure", nullptr},
            {"limit", nullptr}};
}

// "mlx5_0" or "mlx5_0 GPU1".
std::string device(std::optional<std::string_view> name, std::optional<std::string_view> gpu) {
    return text_of(name) + (gpu && !gpu->empty() ? " " + text_of(gpu) : "");
}

}  // namespace

std::optional<nlohmann::json> pair_result(std::string_view message) {
    static const std::string ip = R"((\d{1,3}(?:\.\d{1,3}){3}))";
    static const PcreRegex ping(R"(\A)" + ip + "到" + ip + R"(ping测试(通过 \[PASS\]|失败 \[FAIL\])\z)");
    // "带宽异常:{src},{dev},[GPU{j},]->,{dst},{dev},[GPU{i},]{figure} MB (小于{limit} MB)"
    static const PcreRegex slow(R"(\A带宽异常:)" + ip + R"(,([^,]+),(?:(GPU\d+),)?->,)" + ip +
                                R"(,([^,]+),(?:(GPU\d+),)?([0-9.]+) MB \(小于([0-9.]+) MB\)\z)");
    // "通信异常:{src},{dev},[GPU[$]{j}]->[,]{dst},{dev}..." (an error file or no result line)
    static const PcreRegex broken(R"(\A通信异常:)" + ip + R"(,([^,]+),(?:GPU\$?\d+)?->,?)" + ip + R"(,([^,:\s]+))");
    if (auto m = ping.search(message))
        return result("ping", *m->group(1), *m->group(2), m->group(3)->starts_with("通过"));
    if (auto m = slow.search(message)) {
        auto out = result("ib_write", *m->group(1), *m->group(4), false,
                          device(m->group(2), m->group(3)) + " → " + device(m->group(5), m->group(6)));
        out["figure"] = number_or_null(m->group(7));
        out["limit"] = number_or_null(m->group(8));
        return out;
    }
    if (auto m = broken.search(message))
        return result("ib_write", *m->group(1), *m->group(3), false,
                      text_of(m->group(2)) + " → " + text_of(m->group(4)) + " 通信异常");
    return std::nullopt;
}
