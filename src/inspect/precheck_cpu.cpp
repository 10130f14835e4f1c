// Multi_Executor::cpu_mode_check: the CPU frequency governor of IEIT and OAM servers, with the
// operator's consent to switch every CPU to "performance" for now.
#include <fmt/format.h>

#include <exception>

#include "executor/multi_executor.h"
#include "inspect/precheck_facts.h"
#include "inspect/precheck_support.h"
#include "parse/precheck.h"
#include "platform/terminal.h"
#include "remote/session_factory.h"

namespace {

// Asks whether to switch; gives the answer, or nothing when the reply was invalid (the question
// has then printed its complaint and the item ends without change).
std::optional<std::string> ask_performance_mode(Logger &logger, const std::string &ip) {
    // Without a terminal (input at its end) the answer is empty, which declines.
    return ask_precheck_question(
        logger,
        [&ip](int seconds) {
            return fmt::format("[INPUT] [{}]是否将所有CPU设置为性能模式({}s后默认no)? (n/y): ", ip, seconds);
        },
        100);
}

}  // namespace

void Multi_Executor::cpu_mode_check(const std::string &ip) {
    try {
        auto session = make_session();
        wrap_login(*session, ip, context.user_name, context.passwd);
        const bool ieit = dmidecode_names_ieit(run_on_node(logger, *session, ip, "sudo dmidecode", nullptr));
        if (!ieit && !is_OAM(ip)) return;
        const std::string governors = run_on_node(
            logger, *session, ip, "cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor", nullptr);
        if (const auto names = cpu_governors(governors); !names.empty())
            record_inventory_fact(ip, inventory_fact::cpu_mode, distinct_values(names));
        const auto cpu = first_powersave_cpu(governors);
        if (!cpu) return;
        logger.logf(WARNING, "[{}] CPU {} 模式不是性能模式", ip, *cpu);
        const auto answer = ask_performance_mode(logger, ip);
        if (answer != "y" && answer != "Y") return;
        run_on_node(logger, *session, ip,
                    "echo performance | sudo tee /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor", nullptr);
        logger.logf(INFO, "[{}] CPU模式已经临时设置为性能模式", ip);
    } catch (const std::exception &e) {
        logger.logf(ERROR, "[{}] CPU模式检查失败，失败原因：{}", ip, e.what());
    }
}
