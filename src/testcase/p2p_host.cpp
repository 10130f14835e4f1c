// P2P_Test on the hosts: one pool task per host, each with its own session and log file.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/file_io.h"
#include "base/reply.h"
#include "executor/multi_executor.h"
#include "platform/thread_pool.h"
#include "testcase/p2p.h"
#include "testcase/p2p_session.h"

// Runs the P2P program on all hosts and leaves each host's output in its own log file. _run_test
// submits one pool task per host; the task calls run_single, which opens a session, checks that
// the program can be found, collects the topology matrix and then the bandwidth table, and writes
// both to the file. Whatever a task throws travels as text in an Outcome through the queue, which
// the calling thread empties and logs.
void P2P_Test::run_single(const std::string &host) {
    const std::string path = host_file(host);
    auto session = open_session(host, std::chrono::duration_cast<std::chrono::milliseconds>(to_limit_));

    std::string reply = p2p_run_command(*session, fmt::format("command -v {} > /dev/null 2>&1; echo $?", program_));
    // The echo puts the exit status of `command -v` on the last line, so anything but "0" there,
    // an empty reply included, counts as not found.
    if (reply_last_line(reply) != "0") {
        const std::string text = fmt::format("[{}] 未找到可执行文件 {}！", host, test_exec_);
        logger.log(ERROR, text);
        logger.log(INFO, "可修改配置文件advanced_config.ini中p2p->test_exec项，指定测试程序路径");
        if (!write_file(path, text)) logger.logf(WARNING, "写入{}失败", path);
        throw Test_Error(text, true);
    }

    std::string content = reply_whole_output(p2p_run_command(*session, "qk-smi topo -m"));
    reply = p2p_run_command(*session, fmt::format("SHOW_LINK_TYPE=0 P2P_MODE=1 {} p2p 24M; echo $?", program_));
    if (reply_last_line(reply) != "0") {
        const std::string text = fmt::format("[{}] p2p测试失败，没有正常执行！", host);
        logger.log(ERROR, text);
        // The matrix already collected and the program's own output stay in the file ahead of the
        // failure text, so the cause can be read there.
        content += std::string(trim(reply)) + "\n" + text + "\n";
        if (!write_file(path, content)) logger.logf(WARNING, "写入{}失败", path);
        throw Test_Error(text, true);
    }
    content += reply_whole_output(reply);
    if (!write_file(path, content)) logger.logf(WARNING, "写入{}失败", path);
}

void P2P_Test::_run_test() {
    struct Outcome {
        std::string host;
        std::optional<std::string> error;
    };
    // Declared before the pool and so destroyed after it: the tasks hold a reference to this
    // queue.
    CompletionQueue<Outcome> finished;
    ThreadPool pool(Multi_Executor::fan_out(host_list.size()));
    for (const auto &host : host_list) {
        pool.submit([this, &finished, host] {
            Outcome outcome{host, std::nullopt};
            try {
                run_single(host);
            } catch (const std::exception &e) {
                outcome.error = e.what();
            } catch (...) {
                outcome.error = "unknown error";
            }
            // Reached on success and on either catch, giving one push per task; the loop below
            // pops once per host and would wait forever for a missing one.
            finished.push(std::move(outcome));
        });
    }
    // The other hosts go on whatever one host met.
    for (std::size_t i = 0; i < host_list.size(); ++i) {
        // Outcomes come in the order the hosts finish, not in list order, which is why each
        // carries its host.
        const Outcome outcome = finished.pop();
        if (!outcome.error) continue;
        logger.logf(ERROR, "有节点运行p2p测试失败：{}。 请检查日志", *outcome.error);
        logger.logf(DEBUG, "[{}] p2p测试出错：{}", outcome.host, *outcome.error);
    }
}
