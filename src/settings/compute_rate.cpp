// configured_min_compute_rate: [global] min_compute_rate read and checked.
#include "settings/compute_rate.h"

#include "base/shown_text.h"
#include "base/str_to_int.h"
#include "base/trim.h"
#include "global_var.h"
#include "log/logger.h"
#include "settings/config_lookup.h"

std::optional<long long> read_min_compute_rate(std::string_view value) {
    const std::string_view text = trim(value);
    // Blank is a valid way to ask for the default, so it must not give nothing, which the caller
    // reports as an invalid value.
    if (text.empty()) return Global_Var::DEFAULT_MIN_COMPUTE_RATE;
    // Far above any link rate, and short enough to read without overflow.
    if (text.size() > 6 || !is_whole_number(text)) return std::nullopt;
    const auto rate = str_to_int(text);
    // Zero passes the digit test and is refused here: "0" gives nothing, "1" is the smallest rate
    // accepted and "999999" the largest.
    if (!rate || *rate < 1) return std::nullopt;
    return rate;
}

long long configured_min_compute_rate(Logger &logger, const std::string &config_file) {
    const auto value = get_config(config_file, "global", "min_compute_rate");
    if (!value) return Global_Var::DEFAULT_MIN_COMPUTE_RATE;
    // An absent key has returned silently above, and a blank one arrives here as the default; what
    // falls through to the warning is text such as "abc", "0" or "1000000".
    if (const auto rate = read_min_compute_rate(*value)) return *rate;
    logger.logf(WARNING, "配置项global->min_compute_rate的值{}不是正整数，按{}处理", shown_text(*value),
                Global_Var::DEFAULT_MIN_COMPUTE_RATE);
    return Global_Var::DEFAULT_MIN_COMPUTE_RATE;
}
