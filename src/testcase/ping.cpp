// Ping_Test: every ordered pair of hosts. Each source host pings its destinations from one
// session, a bounded number at a time, and all sources work at once; the messages and the report
// still follow the pairs in host-list order.
#include "testcase/ping.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>

#include "base/file_io.h"
#include "base/list_utils.h"
#include "base/str_to_int.h"
#include "base/trim.h"
#include "executor/fan_out.h"
#include "global_var.h"
#include "parse/ping.h"
#include "parse/rdma_records.h"
#include "platform/thread_pool.h"
#include "remote/remote_command.h"

namespace {

// Pings each host from every other host and gathers the outcome as text for one report.
// execute_test returns early when _pre_run sets skip_. Otherwise _run_test walks the ordered
// pairs, and run_pair opens a session on the source, pings in the way the cluster type asks for
// and adds a block to test_result_. That text reaches the file only in _post_run, while
// error_occur_ remembers that a pair failed.
constexpr const char *PING_SECTION = "ping";

// Instances of the diagnosis run at once on different groups and add their blocks to one report.
std::mutex ping_result_mutex;

}  // namespace

Ping_Test::Ping_Test(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备执行ping测试");
}

bool Ping_Test::execute_test(bool auto_test) {
    auto_test_ = auto_test;
    _pre_run();
    // A skipped test counts as passed and writes no report.
    if (skip_) return true;
    _run_test();
    _post_run();
    logger.logf(INFO, "ping测试日志路径：{}", log_dir);
    return !error_occur_;
}

void Ping_Test::_pre_run() {
    use_test_dir("ping");
    result_file_ = log_dir + "/result.txt";
    if (host_list.size() < 2) {
        logger.log(INFO, "测试节点数小于2，无需测试");
        skip_ = true;
        return;
    }
    if (global_var.in_docker) {
        logger.log(INFO, "docker内不检查网络相关配置");
        skip_ = true;
        return;
    }
    packet_size_ = whole_number_config(PING_SECTION, "packet_size");
    logger.logf(DEBUG, "设置ping包大小为{}", packet_size_);
    iteration_ = whole_number_config(PING_SECTION, "iteration");
    logger.logf(DEBUG, "设置ping包次数为{}", iteration_);
    const auto width = str_to_int(whole_number_config(PING_SECTION, "parallel_pings",
                                                      std::to_string(DEFAULT_PING_WIDTH)));
    width_ = static_cast<std::size_t>(std::max<long long>(width.value_or(1), 1));
}

std::vector<Ping_Test::Pair> Ping_Test::pairs() const {
    std::vector<Pair> all;
    for (std::size_t s = 0; s < host_list.size(); ++s)
        for (std::size_t d = 0; d < host_list.size(); ++d)
            if (host_list[s] != host_list[d]) all.push_back({s, d});
    return all;
}

void Ping_Test::_run_test() {
    const Ping_Options options{cluster_type_ == "ib" ? Ping_Form::management : Ping_Form::rdma, packet_size_,
                               iteration_};
    const auto all = pairs();
    // RoCE: every host's addresses in one reading of the detailed log. The pairs run up to the
    // first one that lacks a record; that one ends the test when its turn comes, as it would have
    // one pair after the other.
    Records records;
    std::size_t end = all.size();
    if (options.form == Ping_Form::rdma) {
        records = find_host_records(detailed_log(), host_list, "RDMA IP");
        for (std::size_t p = 0; p < all.size() && end == all.size(); ++p)
            if (!records[all[p].source] || !records[all[p].destination]) end = p;
    }

    // Each source's jobs in pair order: destination address major, source address minor.
    std::vector<std::vector<Ping_Job>> jobs(host_list.size());
    std::vector<std::size_t> first_job(all.size(), 0);
    for (std::size_t p = 0; p < end; ++p) {
        const auto &[s, d] = all[p];
        first_job[p] = jobs[s].size();
        if (options.form == Ping_Form::management) {
            jobs[s].push_back({host_list[s], host_list[d]});
            continue;
        }
        for (const auto &to : *records[d])
            for (const auto &from : *records[s]) jobs[s].push_back({from, to});
    }

    // Every source at once; a source whose pairs all come after the end still logs in, as its
    // first pair would have before finding the record missing.
    std::vector<bool> runs(host_list.size(), false);
    for (std::size_t s = 0; s < host_list.size(); ++s) runs[s] = !jobs[s].empty();
    if (end < all.size()) runs[all[end].source] = true;
    std::vector<std::promise<Source_Pings>> promises(host_list.size());
    std::vector<std::future<Source_Pings>> answers;
    for (auto &promise : promises) answers.push_back(promise.get_future());
    {
        ThreadPool pool(run_fan_out_width(static_cast<std::size_t>(std::count(runs.begin(), runs.end(), true))));
        for (std::size_t s = 0; s < host_list.size(); ++s) {
            if (!runs[s]) {
                promises[s].set_value({});
                continue;
            }
            pool.submit([this, s, &options, &jobs, &promises] {
                promises[s].set_value(ping_from(host_list[s], options, jobs[s]));
            });
        }
        // Each source's pairs are logged as soon as it and every source before it are done, and
        // its replies are let go.
        std::exception_ptr stop;
        std::size_t source = host_list.size();
        Source_Pings answer;
        for (std::size_t p = 0; p < all.size() && !stop; ++p) {
            const auto &[s, d] = all[p];
            if (s != source) {
                source = s;
                answer = answers[s].get();
            }
            try {
                log_pair(all[p], records, options, first_job[p], answer);
            } catch (...) {
                stop = std::current_exception();
            }
        }
        if (stop) {
            // The pool finishes the sessions already at work before the error goes on.
            std::rethrow_exception(stop);
        }
    }
}

void Ping_Test::_post_run() {
    bool written = false;
    // In the diagnosis the blocks of other instances must survive, hence the append under the
    // lock. A normal run replaces the old report.
    if (auto_test_) {
        std::lock_guard lock(ping_result_mutex);
        written = append_file(result_file_, test_result_);
    } else {
        written = write_file(result_file_, test_result_);
    }
    if (!written) logger.logf(WARNING, "写入{}失败", result_file_);
}

Ping_Test::Source_Pings Ping_Test::ping_from(const std::string &source, const Ping_Options &options,
                                             const std::vector<Ping_Job> &source_jobs) const {
    Source_Pings pings;
    try {
        const auto wait = ping_batch_wait(source_jobs.size(), width_, str_to_int(iteration_).value_or(0));
        auto session = open_session(source, wait);
        if (source_jobs.empty()) return pings;
        // A batch that outlives its wait is interrupted; the pings without an answer then fail.
        const std::string reply(
            trim(send_command(*session, ping_batch_command(options, source_jobs, width_), On_Timeout::Interrupt)));
        pings.replies = read_ping_batch(reply, options, source_jobs);
    } catch (...) {
        pings.error = std::current_exception();
    }
    return pings;
}

void Ping_Test::log_pair(const Pair &pair, const Records &records,
                         const Ping_Options &options, std::size_t first_job, const Source_Pings &pings) {
    const std::string &source = host_list[pair.source];
    const std::string &destination = host_list[pair.destination];
    bool passed = true;
    std::string output;
    logger.logf(DEBUG, "开始测试 {}到{}的ping连通性", source, destination);
    test_result_ += fmt::format("{}到{}的ping连通性测试结果：\n", source, destination);
    if (pings.error) std::rethrow_exception(pings.error);
    if (options.form == Ping_Form::management) {
        output = pings.replies.at(first_job);
        if (!ping_reply_passed(output)) {
            passed = false;
            logger.logf(ERROR, "{}到{}的ping测试失败，请检查防火墙或网络链路！", source, destination);
        }
    } else {
        const auto &from = rdma_addresses(source, "本机", records[pair.source]);
        const auto &to = rdma_addresses(destination, "对端", records[pair.destination]);
        std::size_t job = first_job;
        for (const auto &d : to) {
            for (const auto &s : from) {
                const std::string &reply = pings.replies.at(job++);
                output += reply;
                if (!ping_reply_passed(reply)) {
                    passed = false;
                    logger.logf(ERROR, "{}到{}的ping测试失败，请检查防火墙或网络链路！", s, d);
                }
            }
        }
    }
    logger.logf(DEBUG, "{}到{}的ping测试结果：{}", source, destination, output);
    if (passed) {
        logger.logf(INFO, "{}到{}ping测试通过 [PASS]", source, destination);
    } else {
        error_occur_ = true;
        logger.logf(INFO, "{}到{}ping测试失败 [FAIL]", source, destination);
    }
    test_result_ += fmt::format("{} [{}]\n", output, passed ? "PASS" : "FAIL");
}

const std::vector<std::string> &Ping_Test::rdma_addresses(const std::string &host, const char *whose,
                                                          const std::optional<std::vector<std::string>> &record) {
    if (!record)
        fail(fmt::format("未找到 {} 的RoCE IP！请检查{}/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。",
                         host, log_root));
    logger.logf(DEBUG, "找到{}{}的RoCE IP为{}", whose, host, format_list(*record));
    return *record;
}
