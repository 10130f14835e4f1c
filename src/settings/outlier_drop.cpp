// configured_outlier_drop: [global] outlier_drop read and checked.
#include "settings/outlier_drop.h"

#include "base/reply.h"
#include "base/shown_text.h"
#include "base/trim.h"
#include "log/logger.h"
#include "settings/config_lookup.h"

std::optional<double> read_outlier_drop(std::string_view value) {
    const std::string_view text = trim(value);
    if (text.empty()) return DEFAULT_OUTLIER_DROP;
    const auto drop = to_double(text);
    if (!drop || !(*drop > 0 && *drop < 1)) return std::nullopt;
    return drop;
}

double configured_outlier_drop(Logger &logger, const std::string &config_file) {
    const auto value = get_config(config_file, "global", "outlier_drop");
    if (!value) return DEFAULT_OUTLIER_DROP;
    if (const auto drop = read_outlier_drop(*value)) return *drop;
    logger.logf(WARNING, "配置项global->outlier_drop的值{}不是0到1之间的数，按{}处理", shown_text(*value), "0.1");
    return DEFAULT_OUTLIER_DROP;
}
