// IB_Write_Test's schedules: rounds of pair workers, one thread per host pair, each running its
// device pairs on lanes (those that share no device at once, or one after the other); and the
// single-host mode, which pairs the local devices one after the other.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/file_io.h"
#include "base/list_utils.h"
#include "parse/rdma_records.h"
#include "testcase/ib_write.h"
#include "testcase/pair_lanes.h"

namespace {

// Creates missing parent directories too, and a directory that already exists is no error, so
// run_device_pair can call this again on its failure path.
void make_dir(const std::string &path) {
    std::error_code ignored;  // a directory that cannot be made shows as a failed file write
    std::filesystem::create_directories(path, ignored);
}

}  // namespace

void IB_Write_Test::cpu_test() {
    const std::size_t n = host_list.size();
    // The diagnosis narrows a fault down within small groups: it tests every pair of a group.
    if (!shifts_ || auto_test_) {
        // This return leaves swept_ unset, so the verdict carries no line about how many host
        // pairs were tested.
        run_rounds(host_memory_rounds(n));
        return;
    }
    const auto shifts = spread_shifts(n, *shifts_);
    logger.logf(DEBUG, "ib_write_bw 抽测的主机位移为{}", fmt::join(shifts, ", "));
    // Each shift accounts for n ordered host pairs: 8 hosts and 3 shifts give 24 of 8 * 7 = 56.
    swept_ = std::pair(shifts.size() * n, n * (n - 1));
    run_rounds(shift_rounds(n, shifts));
}

void IB_Write_Test::gpu_test() {
    const auto rounds = gpu_memory_rounds(host_list.size());
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        logger.logf(DEBUG, "开始 Round {} ib_write_bw 测试...", r + 1);
        run_rounds({rounds[r]});
    }
}

// The workers hold references into rounds, so they must be joined before it goes away. Joining
// inside the loop also keeps rounds apart: no host pair of the next round starts while one of this
// round still runs.
void IB_Write_Test::run_rounds(const std::vector<Host_Round> &rounds) {
    for (const auto &round : rounds) {
        std::vector<std::thread> workers;
        workers.reserve(round.size());
        for (const auto &pair : round)
            workers.emplace_back([this, &pair] { do_test(host_list[pair.server], host_list[pair.client]); });
        for (auto &worker : workers) worker.join();
    }
}

// Last stop for a worker's exceptions: one that left the thread function would end the whole
// process. A failure is only logged here, and the verdict comes later from skip_ and the files the
// pairs left.
void IB_Write_Test::do_test(const std::string &server_host, const std::string &client_host) {
    // Everything of this worker stays in its own context; its sessions close when it ends.
    Exec_Context ctx;
    // Makes connect_to_ssh keep one session per host in this context, so end_server reaches the
    // same shell that started the background server.
    ctx.in_worker = true;
    try {
        run_host_pair(ctx, server_host, client_host);
    } catch (const Test_Error &e) {
        if (!e.logged()) logger.logf(WARNING, "有节点运行ib_write测试失败，错误原因：{} 请检查日志", e.what());
    } catch (const std::exception &e) {
        logger.logf(WARNING, "有节点运行ib_write测试失败，错误原因：{} 请检查日志", e.what());
    }
}

void IB_Write_Test::run_host_pair(Exec_Context &ctx, const std::string &server_host, const std::string &client_host) {
    const auto server_devices = find_active_dev(server_host, "本机");
    const auto client_devices = find_active_dev(client_host, "对端");
    logger.logf(INFO, "[{}] 检查IB网卡目标是：{}", server_host, format_list(server_devices));
    logger.logf(INFO, "[{}] 检查IB网卡目标是：{}", client_host, format_list(client_devices));
    // Client devices go first here, the reverse of the host parameters. An empty GPU list stands
    // for a host-memory run.
    const auto pairs =
        host_pair_device_pairs(client_devices, server_devices, use_gpu_ ? gpu_list_arr_ : std::vector<std::string>{});
    const std::size_t lanes = pair_lanes(pairs);
    if (lanes <= 1) {
        // Uses the worker's own context, whose lines go straight to the log. A pair that throws
        // ends the loop, and the remaining pairs are not run.
        for (const auto &pair : pairs) run_device_pair(ctx, server_host, client_host, pair);
    } else {
        // Each lane has sessions of its own, so each running pair has its own server and client
        // shells; each pair already has a port of its own on the server host.
        std::vector<Exec_Context> contexts(lanes);
        for (auto &lane : contexts) lane.in_worker = true;
        // One buffer per pair, not per lane: a lane may move on to its next pair while the lines
        // of its last one still wait. The vector is sized once, so the pointers into it stay
        // valid.
        std::vector<Held_Lines> held(pairs.size());
        run_in_lanes({pairs.size(), lanes,
                      [&](std::size_t a, std::size_t b) { return pairs_clash(pairs[a], pairs[b]); },
                      [&](std::size_t item, std::size_t lane) {
                          contexts[lane].held = &held[item];
                          run_device_pair(contexts[lane], server_host, client_host, pairs[item]);
                      },
                      [&](std::size_t item) { held[item].release(logger); }});
    }
    logger.logf(DEBUG, "ib EXECUTE DONE on {}", server_host);
}

// The setting can only lower the count: if at most 4 pairs are free of clashes, 0 gives 4, 2 gives
// 2 and 9 gives 4.
std::size_t IB_Write_Test::pair_lanes(const std::vector<Device_Pair> &pairs) const {
    const std::size_t most = max_clash_free(pairs);
    return parallel_pairs_ == 0 ? most : std::min(parallel_pairs_, most);
}

void IB_Write_Test::run_device_pair(Exec_Context &ctx, const std::string &server_host, const std::string &client_host,
                                    const Device_Pair &pair) {
    // The context is reused from pair to pair; without clearing, an earlier pair's text would end
    // up in this pair's files.
    ctx.output.clear();
    ctx.error.clear();
    // The analysis looks under destination, then source, which is server, then client. With the
    // two swapped it would find no files and pass over the pair without a word.
    const std::string dir = fmt::format("{}/{}/{}", log_dir, server_host, client_host);
    const std::string output_file = dir + "/" + pair_file_name(pair);
    const std::string label = pair_label(pair, client_host, server_host);
    const std::string port = std::to_string(pair.port);
    long long status = 0;
    try {
        const auto address =
            tool_.roce ? roce_get_ip_from_dev(server_host, pair.server_device) : std::optional(server_host);
        make_dir(dir);
        if (!address) {
            // A server device without an address fails its own pairs; the host pair's other
            // device pairs still run.
            const std::runtime_error missing(fmt::format("[{}] 未找到{}的IP地址", server_host, pair.server_device));
            say(ctx, ERROR, missing.what());
            keep_broken_pair(ctx, output_file, missing);
            return;
        }
        sayf(ctx, DEBUG, "{} Testing", label);
        // The server goes first, and the call waits for its listening text or a timeout before the
        // client starts. Its return value is 0 either way, so the status judged below is the
        // client's alone.
        write_bw_check(server_host, "-s", pair.server_device, "", pair.server_gpu, port, ctx);
        status = write_bw_check(client_host, "-c", pair.client_device, *address, pair.client_gpu, port, ctx);
    } catch (const std::exception &e) {
        // The address lookup can throw before the directory was made above, and the error file
        // needs it.
        make_dir(dir);
        keep_broken_pair(ctx, output_file, e);
        throw;
    }
    // Runs before end_server and outside the try, so an error while stopping the server cannot add
    // an error file to a pair whose result is already stored.
    finish_pair(ctx, label, status, output_file);
    end_server(server_host, ctx);
}

void IB_Write_Test::run_single_host() {
    const std::string local = host_list.front();
    const std::string dir = log_dir + "/" + local;
    make_dir(dir);
    const auto devices = find_local_active_dev();
    logger.logf(INFO, "检查IB网卡目标是：{}", format_list(devices));
    Exec_Context ctx;
    for (const auto &pair : local_device_pairs(devices, use_gpu_ ? gpu_list_arr_ : std::vector<std::string>{})) {
        ctx.output.clear();
        ctx.error.clear();
        // Here the bare file name doubles as label, and _post_run builds its end marker from the
        // same name; host pairs use pair_label instead.
        const std::string label = pair_file_name(pair);
        const std::string output_file = fmt::format("{}/{}", dir, label);
        logger.logf(DEBUG, "{} Testing", label);
        long long status = 0;
        try {
            // Pairs run strictly one after the other here, so no port is passed to keep them
            // apart.
            write_bw_check(local, "-s", pair.server_device, "", pair.server_gpu, "", ctx);
            status = write_bw_check(local, "-c", pair.client_device, "127.0.0.1", pair.client_gpu, "", ctx);
        } catch (const std::exception &e) {
            keep_broken_pair(ctx, output_file, e);
            throw;
        }
        finish_pair(ctx, label, status, output_file);
        end_server(local, ctx);
    }
    logger.logf(use_gpu_ ? DEBUG : INFO, "ib EXECUTE DONE on {}", local);
}

void IB_Write_Test::finish_pair(Exec_Context &ctx, const std::string &label, long long status,
                                const std::string &output_file) {
    const std::string error_file = output_file + ".err";
    if (status != 0) {
        ctx.output += fmt::format("\n {} Failed: {}\n", label, status);
        sayf(ctx, ERROR, "{} Failed: {}\n可查看日志文件检查原因：\n{}", label, status, error_file);
    } else {
        // _post_run hands this same label and " Done" to average_bandwidth as the end marker, so
        // the wording must change in both places together.
        ctx.output += fmt::format("\n {} Done", label);
        sayf(ctx, DEBUG, "{} Done", label);
    }
    append_file(output_file, ctx.output);
    // The analysis counts a pair as failed as soon as its error file exists, so an empty one must
    // not be created.
    if (!ctx.error.empty()) append_file(error_file, ctx.error);
}

void IB_Write_Test::say(Exec_Context &ctx, int level, std::string message) {
    if (ctx.held)
        ctx.held->log(level, std::move(message));
    else
        logger.log(level, message);
}

void IB_Write_Test::keep_broken_pair(Exec_Context &ctx, const std::string &output_file, const std::exception &error) {
    // The pair leaves its error file, so the analysis reports it rather than passing it over.
    if (!ctx.error.empty()) ctx.error += "\n";
    ctx.error += error.what();
    // Keeps what was gathered before the break, such as the command lines already sent.
    append_file(output_file, ctx.output);
    append_file(output_file + ".err", ctx.error);
}

std::vector<std::string> IB_Write_Test::find_active_dev(const std::string &host, const char *whose) {
    const auto devices = find_host_record(detailed_log(), host, "RDMA Active device");
    if (!devices) {
        // Must be set before fail, which does not return. Several workers may set it at once,
        // hence the atomic; _post_run then writes a skip instead of judging files.
        skip_ = true;
        fail(missing_device_text(host));
    }
    logger.logf(DEBUG, "找到{}{}的RDMA Active device为{}", whose, host, format_list(*devices));
    return *devices;
}

std::string IB_Write_Test::missing_device_text(const std::string &host) const {
    // clang-format off
    return fmt::format("未找到 {} 的RDMA Active device！请检查{}/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。",
                       host, log_root);
    // clang-format on
}

// Both the single-host run and its analysis take their devices from here, so the file names looked
// for match those written.
std::vector<std::string> IB_Write_Test::find_local_active_dev() {
    return find_active_dev(host_list.front(), "本机");
}
