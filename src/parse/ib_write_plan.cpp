// The RDMA write test's rounds, device pairs, names and command lines.
#include "parse/ib_write_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/program_path.h"
#include "base/shell_quote.h"

std::vector<Host_Round> host_memory_rounds(std::size_t n) {
    std::vector<std::size_t> shifts;
    for (std::size_t shift = 1; shift < n; ++shift) shifts.push_back(shift);
    return shift_rounds(n, shifts);
}

std::vector<Host_Round> shift_rounds(std::size_t n, const std::vector<std::size_t> &shifts) {
    std::vector<Host_Round> rounds;
    for (const std::size_t shift : shifts) {
        Host_Round round;
        for (std::size_t k = 0; k < n; ++k) round.push_back({k, (k + shift) % n});
        rounds.push_back(std::move(round));
    }
    return rounds;
}

std::vector<std::size_t> spread_shifts(std::size_t n, std::size_t k) {
    std::vector<std::size_t> shifts;
    if (n < 2) return shifts;
    k = std::min(k, n - 1);
    std::vector<bool> taken(n, false);
    // The odd multiples of n / 2^d, d = 1, 2, ...: each depth halves the gaps the last one left.
    // Once 2^d reaches n every shift is hit, so k distinct shifts are always found.
    for (std::size_t parts = 2; shifts.size() < k; parts *= 2)
        for (std::size_t odd = 1; odd < parts && shifts.size() < k; odd += 2) {
            const std::size_t nearest = (2 * odd * n + parts) / (2 * parts);  // odd * n / parts, rounded
            const std::size_t shift = std::clamp<std::size_t>(nearest, 1, n - 1);
            if (taken[shift]) continue;
            taken[shift] = true;
            shifts.push_back(shift);
        }
    return shifts;
}

std::vector<Host_Round> gpu_memory_rounds(std::size_t n) {
    std::vector<Host_Round> rounds;
    // The first round starts at even indices, the second at odd ones, and the last host wraps to
    // 0. For n = 4 this gives 0-1, 2-3 and then 1-2, 3-0, so neighbouring links of the ring do not
    // run in the same round. Two rounds come back for any n, even if one is empty.
    for (std::size_t first : {0u, 1u}) {
        Host_Round round;
        for (std::size_t k = first; k + 1 <= n; k += 2) round.push_back({k, k + 1 == n ? 0 : k + 1});
        rounds.push_back(std::move(round));
    }
    return rounds;
}

namespace {

// The GPU indices to walk: one empty entry stands for host memory.
std::vector<std::string> gpu_steps(const std::vector<std::string> &gpus) {
    return gpus.empty() ? std::vector<std::string>{""} : gpus;
}

}  // namespace

std::vector<Device_Pair> host_pair_device_pairs(const std::vector<std::string> &client_devices,
                                                const std::vector<std::string> &server_devices,
                                                const std::vector<std::string> &gpus) {
    std::vector<Device_Pair> pairs;
    // The counter is raised before use, so the first pair gets FIRST_PAIR_PORT + 1. Ports are
    // distinct within one call, and the next call starts over: two client devices, two server
    // devices and two GPUs take 16 consecutive ports.
    int port = FIRST_PAIR_PORT;
    for (const auto &cd : client_devices)
        for (const auto &sd : server_devices)
            for (const auto &server_gpu : gpu_steps(gpus))
                for (const auto &client_gpu : gpu_steps(gpus))
                    pairs.push_back({cd, sd, server_gpu, client_gpu, ++port});
    return pairs;
}

bool pairs_clash(const Device_Pair &a, const Device_Pair &b) {
    auto same = [](const std::string &x, const std::string &y) { return !x.empty() && x == y; };
    return same(a.server_device, b.server_device) || same(a.client_device, b.client_device) ||
           same(a.server_gpu, b.server_gpu) || same(a.client_gpu, b.client_gpu);
}

std::size_t max_clash_free(const std::vector<Device_Pair> &pairs) {
    std::set<std::string> client_devices, server_devices, server_gpus, client_gpus;
    for (const auto &p : pairs) {
        client_devices.insert(p.client_device);
        server_devices.insert(p.server_device);
        if (!p.server_gpu.empty()) server_gpus.insert(p.server_gpu);
        if (!p.client_gpu.empty()) client_gpus.insert(p.client_gpu);
    }
    std::size_t most = std::min(client_devices.size(), server_devices.size());
    if (!server_gpus.empty()) most = std::min(most, server_gpus.size());
    if (!client_gpus.empty()) most = std::min(most, client_gpus.size());
    return std::max<std::size_t>(most, 1);
}

std::vector<Device_Pair> local_device_pairs(const std::vector<std::string> &devices,
                                            const std::vector<std::string> &gpus) {
    std::vector<Device_Pair> pairs;
    for (const auto &sd : devices)
        for (const auto &cd : devices) {
            // A device is not paired with itself, but both directions of two devices are listed:
            // three devices without GPUs give 6 pairs. All of them carry port 0, as no numbering
            // happens here.
            if (cd == sd) continue;
            for (const auto &server_gpu : gpu_steps(gpus))
                for (const auto &client_gpu : gpu_steps(gpus)) pairs.push_back({cd, sd, server_gpu, client_gpu, 0});
        }
    return pairs;
}

std::string pair_file_name(const Device_Pair &pair) {
    // Testing one GPU is enough, because the pair builders above leave both blank or neither. With
    // GPUs a name reads "mlx5_0_gpu1_to_mlx5_1_gpu0", client first, although the pair is filled
    // with the server's GPU first.
    if (pair.server_gpu.empty()) return fmt::format("{}_to_{}", pair.client_device, pair.server_device);
    return fmt::format("{}_gpu{}_to_{}_gpu{}", pair.client_device, pair.client_gpu, pair.server_device,
                       pair.server_gpu);
}

std::string pair_label(const Device_Pair &pair, std::string_view client_host, std::string_view server_host) {
    if (pair.server_gpu.empty())
        return fmt::format("{}({})==write_bw==>{}({})", pair.client_device, client_host, pair.server_device,
                           server_host);
    return fmt::format("{}({})(GPU{})==write_bw==>{}({})(GPU{})", pair.client_device, client_host, pair.client_gpu,
                       pair.server_device, server_host, pair.server_gpu);
}

bool has_time_limit(const Write_Bw_Settings &settings) {
    // Compared as text: an empty setting and "0" both mean no limit.
    return !settings.to_limit.empty() && settings.to_limit != "0";
}

std::string write_bw_command(const Write_Bw_Settings &settings, std::string_view device,
                             std::optional<std::string_view> server_address, std::string_view gpu,
                             std::string_view port) {
    std::string command = fmt::format("{} -d {} -n {} -s {}", program_word(settings.test_exec), shell_quote(device),
                                      settings.iteration, settings.packet_size);
    // timeout treats everything after its duration as the command to run, so the options appended
    // below still reach the test tool.
    if (has_time_limit(settings)) command = fmt::format("timeout {} {}", settings.to_limit, command);
    if (settings.roce && !settings.grid_index.empty()) command += " -x " + settings.grid_index;
    // Without an address the perftest tool waits as the server, with one it connects as the
    // client; one builder thus serves both ends.
    if (server_address) command += " " + shell_quote(*server_address);
    if (!gpu.empty()) command += fmt::format(" --use_qora={} ", gpu);
    // An empty port argument falls back to the port of the settings.
    command += fmt::format(" --port={} ", port.empty() ? std::string_view(settings.port) : port);
    return command;
}

std::string tool_check_command(std::string_view test_exec) {
    // Only the exit status carries the answer, so both output streams are discarded.
    return fmt::format("command -v {} >/dev/null 2>&1", program_word(test_exec));
}

std::string device_netdev_command(std::string_view device) {
    // The device stays in double quotes as awk's variable; a name that is not a plain word is
    // quoted for the shell instead, so it can never add to the command.
    const std::string quoted = shell_quote(device);
    const std::string assignment = quoted == device ? fmt::format("\"{}\"", device) : quoted;
    // Doubled braces are fmt's escape for awk's single ones. The comparison is exact, so mlx5_1
    // does not match mlx5_10; the fifth field of "mlx5_0 port 1 ==> eth0 (Up)" is the interface.
    return fmt::format("ibdev2netdev | awk -v dev_name={} '$1==dev_name {{print $5}}'", assignment);
}

// The exact test for "inet" leaves out inet6 lines. Where ifconfig prints the bare address, sub
// changes nothing; an interface with several inet lines yields one address per line.
std::string netdev_address_command(std::string_view netdev) {
    // net-tools 1.60 prints "inet addr:192.168.2.106": the address is what follows "addr:".
    return fmt::format("ifconfig {} | awk '$1==\"inet\" {{sub(/^addr:/, \"\", $2); print $2}}'", shell_quote(netdev));
}
