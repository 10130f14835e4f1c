// Multi_Executor::_run_env_check: the first contact with every host (reachability phase).
#include <chrono>

#include "executor/host_key_report.h"
#include "executor/multi_executor.h"
#include "remote/session_factory.h"

bool Multi_Executor::_run_env_check(const std::string &host) {
    auto session = make_session(std::chrono::seconds(10));
    logger.logf(DEBUG, "{} {}", host, context.user_name);
    try {
        wrap_login(*session, host, context.user_name, context.passwd);
    } catch (const Login_Error &e) {
        if (!report_host_key_change(logger, host, e))
            logger.logf(ERROR, "{} 连接超时或失败！错误为：{}", host, e.what());
        // The phase ends the run, or leaves the host out, once every host has answered.
        return false;
    }
    logger.logf(DEBUG, "ssh到{}成功！", host);
    return true;
}
