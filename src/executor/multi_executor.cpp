// Multi_Executor core: the worker-pool fan-out and the shared sudo results. The lookup of a
// command's per-host operation is run/operation_table.cpp.
#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "base/exit_request.h"
#include "executor/fan_out.h"
#include "executor/multi_executor.h"
#include "platform/thread_pool.h"

Multi_Executor::Multi_Executor(std::string command_, Run_Context context_)
    : command(std::move(command_)), context(std::move(context_)), logger(context.logger) {}

std::size_t Multi_Executor::fan_out(std::size_t tasks) {
    return run_fan_out_width(tasks);
}

bool Multi_Executor::_multiple_wait(const Operation &operation) {
    struct Outcome {
        std::string host;
        bool result = false;
        std::exception_ptr error;
    };
    CompletionQueue<Outcome> finished;
    bool verdict = true;
    std::optional<Exit_Request> exit_request;
    {
        ThreadPool pool(fan_out(context.hosts.size()));
        for (const auto &host : context.hosts) {
            pool.submit([&operation, &finished, host] {
                Outcome outcome;
                outcome.host = host;
                try {
                    outcome.result = operation(host);
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                finished.push(std::move(outcome));
            });
        }
        for (std::size_t i = 0; i < context.hosts.size(); ++i) {
            Outcome outcome = finished.pop();
            if (!outcome.error && outcome.result) continue;
            verdict = false;
            {
                std::lock_guard lock(failed_mutex_);
                failed_.insert(outcome.host);
            }
            if (!outcome.error) continue;
            try {
                std::rethrow_exception(outcome.error);
            } catch (const Exit_Request &request) {
                // Ends the program, but only once every other host's task has finished.
                if (!exit_request) exit_request = request;
            } catch (const std::exception &e) {
                logger.logf(ERROR, "执行检查时发生未知错误: {}", e.what());
            } catch (...) {
                logger.log(ERROR, "执行检查时发生未知错误: unknown error");
            }
        }
    }
    if (exit_request) throw *exit_request;
    return verdict;
}

std::vector<std::string> Multi_Executor::failed_hosts() const {
    std::lock_guard lock(failed_mutex_);
    std::vector<std::string> in_order;
    for (const auto &host : context.hosts)
        if (failed_.count(host) != 0) in_order.push_back(host);
    return in_order;
}

bool Multi_Executor::check_sudo() const {
    std::lock_guard lock(sudo_mutex_);
    return passwordless_sudo_;
}

std::vector<std::string> Multi_Executor::get_sudo_failure_ip() const {
    std::lock_guard lock(sudo_mutex_);
    return no_sudo_privilege_ips_;
}

void Multi_Executor::set_passwordless_sudo(bool value) {
    std::lock_guard lock(sudo_mutex_);
    passwordless_sudo_ = value;
}

void Multi_Executor::add_no_sudo_privilege_ip(const std::string &host) {
    std::lock_guard lock(sudo_mutex_);
    no_sudo_privilege_ips_.push_back(host);
}
