// configure_connections: reads the two settings and hands them to the session layer and the
// executor.
#include "run/connections.h"

#include "base/trim.h"
#include "executor/fan_out.h"
#include "log/logger.h"
#include "remote/ssh_masters.h"
#include "settings/config_lookup.h"

// A null pointer means the key is absent. Blank text and "1" also keep sharing on; anything else,
// such as "0" or "yes", turns it off.
bool multiplex_wanted(const std::string *value) {
    if (value == nullptr) return true;
    const std::string_view text = trim(*value);
    return text.empty() || text == "1";
}

void configure_connections(Logger &logger, const std::string &config_file, std::size_t host_count) {
    const auto multiplex = get_config(config_file, "global", "ssh_multiplex");
    const bool shared = multiplex_wanted(multiplex ? &*multiplex : nullptr);
    ssh_masters().set_enabled(shared);
    logger.logf(DEBUG, "ssh connection sharing: {}", shared ? "one connection per host" : "a connection per session");

    // Zero stands for all hosts at once, here and in the log line below. It stays zero when the
    // key is absent and is put back after a failed parse, so no partly parsed number reaches
    // set_fan_out.
    std::size_t max_workers = 0;
    const auto configured = get_config(config_file, "global", "max_workers");
    if (configured && !parse_max_workers(*configured, max_workers)) {
        logger.logf(WARNING, "配置项global->max_workers的值{}不是整数，按所有节点同时处理",
                    configured->substr(0, 40));
        max_workers = 0;
    }
    // The limits are raised before the width is settled, and the same values go to set_fan_out and
    // to the log line, so the logged width is computed from what was applied.
    const Fan_Out_Limits limits = raise_fan_out_limits();
    set_fan_out(max_workers, limits);
    logger.logf(DEBUG, "fan-out: {} of {} hosts at once (max_workers {}, open files {}, processes {})",
                fan_out_width(host_count, max_workers, limits), host_count,
                max_workers == 0 ? std::string("all") : std::to_string(max_workers), limits.open_files,
                limits.processes);
}
