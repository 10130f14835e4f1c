// VCOLL_Perf_Test: the management interfaces of the hosts (read on all of them at once) and the
// launches from the first host, several groups at once, each launch in a session of its own.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "base/file_io.h"
#include "base/reply.h"
#include "base/str_to_int.h"
#include "base/trim.h"
#include "executor/fan_out.h"
#include "parse/vcoll_perf.h"
#include "platform/thread_pool.h"
#include "remote/remote_command.h"
#include "testcase/side_by_side.h"
#include "testcase/vcoll_perf.h"

namespace {

// A launch without a time limit is still given up after a day.
constexpr std::chrono::hours UNLIMITED_WAIT{24};
// Logins to the launch host at once while its launch sessions are made.
constexpr std::size_t LAUNCH_LOGINS_AT_ONCE = 8;

// Each group's launch line (and the login of a slot still without a session) takes its turn in
// group order: the launch host starts the groups in the order it would one after the other, and
// a slot logging in late never meets a crowd of other logins (MaxStartups would drop some). What
// overlaps is the launches themselves.
class Launch_Order {
  public:
    explicit Launch_Order(std::size_t groups) : gone_(groups, 0) {}
    // Until every group before `group` has sent its line or given up.
    void wait_turn(std::size_t group) {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return next_ >= group; });
    }
    // `group` has sent its line, or sends none.
    void gone(std::size_t group) {
        {
            std::lock_guard lock(mutex_);
            gone_[group] = 1;
            while (next_ < gone_.size() && gone_[next_]) ++next_;
        }
        turn_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<char> gone_;
    std::size_t next_ = 0;  // groups 0 .. next_ - 1 have gone
};

// Marks the group gone when its task leaves before its launch line (a failed login).
class Launch_Turn {
  public:
    Launch_Turn(Launch_Order &order, std::size_t group) : order_(order), group_(group) {}
    ~Launch_Turn() { gone(); }
    Launch_Turn(const Launch_Turn &) = delete;
    Launch_Turn &operator=(const Launch_Turn &) = delete;
    void gone() {
        if (std::exchange(done_, true)) return;
        order_.gone(group_);
    }

  private:
    Launch_Order &order_;
    std::size_t group_;
    bool done_ = false;
};

}  // namespace

std::vector<std::string> VCOLL_Perf_Test::get_socket_ifname() {
    // Every host at once, each on a session of its own; the names keep the host order, and the
    // first host's error (in that order) is the test's.
    struct Reading {
        std::optional<std::string> name;
        std::exception_ptr error;
    };
    std::vector<Reading> readings(host_list.size());
    {
        ThreadPool pool(run_fan_out_width(host_list.size()));
        for (std::size_t i = 0; i < host_list.size(); ++i) {
            pool.submit([this, i, &readings] {
                try {
                    auto session = open_session(host_list[i]);
                    const std::string reply(trim(send_command(*session, "ip addr show")));
                    readings[i].name = socket_ifname(reply, host_list[i]);
                } catch (...) {
                    readings[i].error = std::current_exception();
                }
            });
        }
    }
    for (auto &reading : readings) {
        if (reading.error) std::rethrow_exception(reading.error);
        if (reading.name) socket_ifname_.push_back(*reading.name);
    }
    return socket_ifname_;
}

void VCOLL_Perf_Test::_run_test() {
    if (auto_test_) test_group_size_ = std::max<std::size_t>(host_list.size(), 1);
    get_socket_ifname();
    test_env_ += fmt::format(" -x VCOLL_SOCKET_IFNAME={} ", fmt::join(socket_ifname_, ","));

    const std::string &launch_host = host_list.front();
    logger.logf(DEBUG, "使用{}来启动vcoll_perf", launch_host);
    auto session = open_session(launch_host);
    const auto status =
        reply_exit_status(send_command(*session, "command -v $QORA_PATH/ompi/bin/mpirun >/dev/null 2>&1; echo $?"));
    if (status != 0) {
        error_occur_ = true;
        fail_setup(fmt::format("{}上未找到mpirun", launch_host));
    }
    const std::string found =
        reply_last_line(send_command(*session, fmt::format("test -e {} && echo \"yes\" || echo \"no\"", executable_)));
    if (found != "yes") {
        logger.log(INFO, "可修改配置文件advanced_config.ini中vcoll_perf->test_exec项，指定测试程序路径");
        error_occur_ = true;
        fail_setup(fmt::format("{}上未找到{}", launch_host, test_exec_));
    }

    std::vector<std::vector<std::string>> groups;
    for (std::size_t first = 0; first < host_list.size(); first += test_group_size_) {
        const auto last = std::min(host_list.size(), first + test_group_size_);
        groups.emplace_back(host_list.begin() + static_cast<std::ptrdiff_t>(first),
                            host_list.begin() + static_cast<std::ptrdiff_t>(last));
    }
    // One session per launch at once: the checks' session is the first slot's, the others log in
    // before the launches (a slot whose login failed tries again at its turn). An error (a
    // session that broke) stops further launches; those running finish and are logged in group
    // order, and the first group's error in that order leaves the test.
    std::vector<std::unique_ptr<Session>> sessions;
    sessions.push_back(std::move(session));
    sessions.resize(side_by_side_width(parallel_groups_, groups.size(), 1));
    open_launch_sessions(launch_host, sessions);
    std::vector<char> failed(groups.size(), 0);
    Launch_Order order(groups.size());
    const auto outcome =
        run_side_by_side(logger, groups, sessions.size(), [&](std::size_t item, std::size_t slot, Held_Lines &lines) {
            Launch_Turn turn(order, item);
            order.wait_turn(item);
            if (!sessions[slot]) sessions[slot] = open_session(launch_host);
            failed[item] = run_group(*sessions[slot], item + 1, groups[item], lines, [&] { turn.gone(); }) ? 0 : 1;
        });
    for (std::size_t k = 0; k < outcome.started; ++k) {
        log_file_list_.push_back(log_dir + "/" + groups[k].front() + "/result");
        group_hosts_.push_back(groups[k]);
        if (failed[k]) error_occur_ = true;
    }
    if (const auto error = outcome.passed_on()) std::rethrow_exception(error);
}

void VCOLL_Perf_Test::open_launch_sessions(const std::string &launch_host,
                                           std::vector<std::unique_ptr<Session>> &sessions) const {
    // One login after the other, the last group's launch would wait a login per group before it
    // (about 500 at 1,000 hosts in pairs); a few at a time stay below what sshd's MaxStartups
    // drops. A slot whose login fails here logs in again at its turn, which reports the error in
    // group order.
    std::vector<std::size_t> empty;
    for (std::size_t slot = 0; slot < sessions.size(); ++slot)
        if (!sessions[slot]) empty.push_back(slot);
    if (empty.size() < 2) return;
    ThreadPool pool(std::min(empty.size(), LAUNCH_LOGINS_AT_ONCE));
    for (const auto slot : empty) {
        pool.submit([this, slot, &launch_host, &sessions] {
            try {
                sessions[slot] = open_session(launch_host);
            } catch (...) {
                // Left empty: the slot's turn tries again and reports.
            }
        });
    }
}

bool VCOLL_Perf_Test::run_group(Session &session, std::size_t number, const std::vector<std::string> &group,
                                Held_Lines &lines, const std::function<void()> &launched) const {
    lines.logf(DEBUG, "第{}组测试开始", number);
    const std::string dir = log_dir + "/" + group.front();
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/result";

    std::string spec;  // every host with its slots: 10.0.0.1:8,10.0.0.2:8
    for (const auto &host : group) spec += (spec.empty() ? "" : ",") + host + ":" + slots_;
    lines.logf(DEBUG, "测试组{}", spec);
    std::string text = fmt::format("host_info: {}\n", spec);

    const std::string line =
        fmt::format("{}-host {} {} {} {}; echo $?", mpi_cmd_, spec, test_env_, executable_, test_param_);
    text += fmt::format("# test_cmd: {}\n", line);
    session.send_line(line);
    launched();
    bool passed = false;
    if (session.wait_prompt(launch_wait())) {
        const std::string reply = session.text_before();
        text += reply;
        passed = reply_last_char(reply) == "0";  // the status the launch line echoes last
    } else {
        // The launch outlived its time limit and the margin: it is interrupted (mpirun passes the
        // interrupt on to its processes), so no program is left running. It has no status.
        // What arrived stays in the session's buffer: the next wait's text holds it.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(launch_wait()).count();
        lines.logf(DEBUG, "测试组{}在{}秒内没有结束，已中断", spec, seconds);
        session.send_control('c');
        if (!session.wait_prompt()) {
            session.send_control('c');
            session.wait_prompt();
        }
        text += session.text_before();
        text += fmt::format("\n# 测试在{}秒内没有结束，已中断\n", seconds);
    }
    if (!passed) lines.logf(ERROR, "{}上测试组{}失败，请检查{}", host_list.front(), spec, file);
    if (!write_file(file, text)) lines.logf(WARNING, "写入{}失败", file);
    return passed;
}

void VCOLL_Perf_Test::fail_setup(const std::string &text) const {
    logger.log(ERROR, text);
    throw Setup_Error(text, true);
}

void VCOLL_Perf_Test::check_launcher_refusal() const {
    // Every launch refused by the launcher itself: its options, not any host, are at fault.
    std::optional<std::string> refusal;
    for (const auto &file : log_file_list_) {
        refusal = launcher_refusal(read_file(file).value_or(""));
        if (!refusal) return;
    }
    if (refusal) fail_setup(fmt::format("{}上的mpirun拒绝了启动命令，没有进程启动：{}", host_list.front(), *refusal));
}

std::chrono::milliseconds VCOLL_Perf_Test::launch_wait() const {
    if (test_to_ == "0") return UNLIMITED_WAIT;
    return std::chrono::seconds(str_to_int(test_to_).value_or(0) + 10);
}
