// The verdict rules of a collective launch, in the order they apply.
#include "testcase/vcoll_perf_verdict.h"

#include <fmt/format.h>

#include "base/float_text.h"
#include "log/log_level.h"

// Maps one group's reading to a log level, a message and a summary line through a chain of early
// returns, so each rule can rely on the earlier ones not having applied. Launch failures share a
// lambda that adds [FAIL] to the summary only, while the bandwidth verdicts carry their tag in
// both texts.
std::optional<Vcoll_Verdict> vcoll_verdict(const Vcoll_Group_Reading &reading, const std::string &to_limit,
                                           const std::string &bw_limit, const std::string &file) {
    const std::string &host = reading.host_info;
    auto failure = [](int level, std::string message) {
        std::string summary = message + " [FAIL]";
        return Vcoll_Verdict{level, std::move(message), std::move(summary), true};
    };
    // Must precede the general status check, which would also catch 124 but not name the time
    // limit.
    if (reading.status == "124")  // the status of `timeout` when it stopped the launch
        return failure(ERROR, fmt::format("[{}]vcoll_perf执行失败， 原因：任务超时 {} sec", host, to_limit));
    if (reading.data_invalid) return failure(ERROR, fmt::format("[{}]vcoll_perf执行失败， 数据校验错误", host));
    if (reading.status != "0")
        return failure(ERROR, fmt::format("[{}] vcoll_perf执行失败，请检查日志：{}！", host, file));
    if (!reading.bus_bw)
        return failure(WARNING, fmt::format("在{}的测试中未能获取到有效带宽，请检查日志：{}！", host, file));
    // A text comparison: "0" stops here, while "0.0" goes on and gets a [PASS] line for a
    // bandwidth of 0 or more.
    if (bw_limit == "0") return std::nullopt;
    const double limit = read_bandwidth(bw_limit).value_or(0.0);
    const double bandwidth = *reading.bus_bw;
    // Strictly below: with a limit of 300, 299.9 fails and 300 passes.
    if (bandwidth < limit) {
        const std::string message = fmt::format("vcoll_perf带宽值({}GB/s)小于设定下限({}GB/s)！更多信息请查看{}",
                                                float_text(bandwidth), float_text(limit), file);
        return Vcoll_Verdict{ERROR, message + " [FAIL]", message + " [FAIL]", true};
    }
    const std::string message =
        fmt::format("vcoll_perf 带宽值({}GB/s) 大于设定下限({}GB/s)", float_text(bandwidth), float_text(limit));
    return Vcoll_Verdict{INFO, message + " [PASS]", message + " [PASS]", false};
}
