// report_host_key_change: one ERROR per host whose key was refused.
#include "executor/host_key_report.h"

#include <mutex>
#include <set>

#include "log/logger.h"
#include "remote/session.h"

bool report_host_key_change(Logger &logger, const std::string &host, const std::exception &error) {
    if (dynamic_cast<const Host_Key_Error *>(&error) == nullptr) return false;
    static std::mutex mutex;
    static std::set<std::string> reported;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        first = reported.insert(host).second;
    }
    logger.logf(DEBUG, "[{}] {}", host, error.what());
    if (first)
        logger.logf(ERROR,
                    "[{}] SSH主机密钥与已记录的不同（节点重装或被冒充），拒绝连接。确认节点可信后运行 "
                    "qk-vorn --forget_host_keys {} 忘记旧密钥",
                    host, host);
    return true;
}
