// The head node's own cost per ping pair at 1,000 hosts: reading one source host's answer (999
// destinations x 4 address pairs) back into replies, and logging each pair's five lines (one of
// them with its four outputs) into the detailed log and, at INFO, the console.
//
// Build and run from the source root after `cmake --build build --target qk_core`:
//   g++ -std=c++20 -O2 -Isrc -DPCRE2_CODE_UNIT_WIDTH=8 bench/ping_head_bench.cpp \
//       build/libqk_core.a -lfmt -lpcre2-8 -o build/ping_head_bench && build/ping_head_bench >/dev/null
// (the figures go to standard error; the console lines to standard output).
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "log/logger.h"
#include "parse/ping.h"
#include "parse/ping_batch.h"

int main() {
    constexpr int destinations = 999;
    const Ping_Options options{Ping_Form::rdma, "1024", "5"};
    std::vector<Ping_Job> jobs;
    for (int d = 0; d < destinations; ++d)
        for (int da = 0; da < 2; ++da)
            for (int sa = 0; sa < 2; ++sa)
                jobs.push_back({fmt::format("192.168.{}.1", sa + 1), fmt::format("192.168.{}.{}", da + 1, d + 2)});
    std::string reply = ping_batch_command(options, jobs, 64) + "\r\n";
    for (std::size_t i = 0; i < jobs.size(); ++i)
        reply += fmt::format(
            "=qk-ping= {}\r\nPING {} ({}) from {} : 1024(1052) bytes of data.\r\n"
            "1032 bytes from {}: icmp_seq=1 ttl=64 time=0.061 ms\r\n\r\n--- {} ping statistics ---\r\n"
            "5 packets transmitted, 5 received, 0% packet loss, time 4093ms\r\n"
            "rtt min/avg/max/mdev = 0.040/0.052/0.061/0.007 ms\r\n0\r\n",
            i, jobs[i].destination, jobs[i].destination, jobs[i].source, jobs[i].destination, jobs[i].destination);

    const auto t0 = std::chrono::steady_clock::now();
    const auto replies = read_ping_batch(reply, options, jobs);
    const auto t1 = std::chrono::steady_clock::now();

    const auto dir = std::filesystem::temp_directory_path() / "qk_ping_head_bench";
    std::filesystem::create_directories(dir);
    Logger logger(INFO);
    logger.set_log_file((dir / "detailed_info").string());
    logger.set_table_file((dir / "failed.csv").string());
    std::string result;
    for (int d = 0; d < destinations; ++d) {
        const std::string source = "10.0.0.1", destination = fmt::format("10.0.0.{}", d + 2);
        logger.logf(DEBUG, "开始测试 {}到{}的ping连通性", source, destination);
        result += fmt::format("{}到{}的ping连通性测试结果：\n", source, destination);
        logger.logf(DEBUG, "找到本机{}的RoCE IP为['192.168.1.1', '192.168.2.1']", source);
        logger.logf(DEBUG, "找到对端{}的RoCE IP为['192.168.1.2', '192.168.2.2']", destination);
        std::string output;
        for (int j = 0; j < 4; ++j) {
            output += replies[static_cast<std::size_t>(d * 4 + j)];
            (void)ping_reply_passed(replies[static_cast<std::size_t>(d * 4 + j)]);
        }
        logger.logf(DEBUG, "{}到{}的ping测试结果：{}", source, destination, output);
        logger.logf(INFO, "{}到{}ping测试通过 [PASS]", source, destination);
        result += output + " [PASS]\n";
    }
    const auto t2 = std::chrono::steady_clock::now();
    std::filesystem::remove_all(dir);

    const auto us = [](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
    fmt::print(stderr, "reply of one source: {:.1f} MB, read in {:.1f} ms ({:.1f} us a pair)\n", reply.size() / 1e6,
               us(t0, t1) / 1000, us(t0, t1) / destinations);
    fmt::print(stderr, "logging {} pairs: {:.1f} ms ({:.1f} us a pair)\n", destinations, us(t1, t2) / 1000,
               us(t1, t2) / destinations);
    fmt::print(stderr, "head per pair: {:.1f} us; at 1,000 hosts (999,000 pairs): {:.0f} s\n",
               (us(t0, t1) + us(t1, t2)) / destinations, (us(t0, t1) + us(t1, t2)) / destinations * 999000 / 1e6);
}
