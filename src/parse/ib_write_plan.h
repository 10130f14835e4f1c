// The plan of the RDMA write bandwidth test, as pure functions: which hosts meet in which round,
// which device pairs a host pair runs and on which ports, the labels and file names of those
// pairs, and the command lines sent to the nodes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Indices into the host list: the server is written to, the client writes.
struct Host_Pair {
    std::size_t server;
    std::size_t client;
    bool operator==(const Host_Pair &) const = default;
};
using Host_Round = std::vector<Host_Pair>;

// Host memory: for each shift s = 1 .. n-1 one round in which host k serves host (k + s) mod n.
// Every ordered pair once; no host serves or writes twice in a round.
std::vector<Host_Round> host_memory_rounds(std::size_t n);
// GPU memory: a ring in which host k serves host k + 1 and the last host serves the first, in two
// rounds: even k first, then odd k.
std::vector<Host_Round> gpu_memory_rounds(std::size_t n);

// `k` distinct shifts of 1 .. n-1 for a quick sweep, in the order to run them: the shift nearest
// n/2 first, then the gaps halved (n/4, 3n/4, n/8, ...), so that far parts of the host list meet
// first. With shift s every host serves one partner and writes to another, so k shifts give each
// host k distinct partners on either side. k >= n-1 gives every shift.
std::vector<std::size_t> spread_shifts(std::size_t n, std::size_t k);
// The host-memory rounds of the given shifts, in the given order.
std::vector<Host_Round> shift_rounds(std::size_t n, const std::vector<std::size_t> &shifts);

// One run of the tool between two devices. The GPU indices are empty in host memory.
struct Device_Pair {
    std::string client_device;
    std::string server_device;
    std::string server_gpu;
    std::string client_gpu;
    int port = 0;  // 0: the configured port (the single-host mode)
    bool operator==(const Device_Pair &) const = default;
};

// The first port a host pair counts from; its first device pair uses the next one.
inline constexpr int FIRST_PAIR_PORT = 18515;

// The device pairs of a host pair: client device, then server device, then server GPU, then
// client GPU; ports 18516 onwards. An empty GPU list is the host-memory variant.
std::vector<Device_Pair> host_pair_device_pairs(const std::vector<std::string> &client_devices,
                                                const std::vector<std::string> &server_devices,
                                                const std::vector<std::string> &gpus);
// True when two device pairs of one host pair cannot run at once: they share the server device or
// the client device, or in GPU memory the server GPU or the client GPU.
bool pairs_clash(const Device_Pair &a, const Device_Pair &b);
// How many of the device pairs can run at once at most: the fewest distinct devices or GPUs on
// any one side (1 for an empty list).
std::size_t max_clash_free(const std::vector<Device_Pair> &pairs);

// The device pairs of the single-host mode: server device, then every other device as client,
// then server GPU, then client GPU; all on the configured port (port 0).
std::vector<Device_Pair> local_device_pairs(const std::vector<std::string> &devices,
                                            const std::vector<std::string> &gpus);

// "{cd}_to_{sd}" or "{cd}_gpu{c}_to_{sd}_gpu{s}": the pair's output file name, and in the
// single-host mode also its label.
std::string pair_file_name(const Device_Pair &pair);
// "{cd}({client})==write_bw==>{sd}({server})", with "(GPU{n})" after each host in GPU memory.
std::string pair_label(const Device_Pair &pair, std::string_view client_host, std::string_view server_host);

// What the command lines of the tool are made of; every number is checked to be a whole number
// before it gets here. Empty `grid_index` and `to_limit` (or "0") leave their parts out.
struct Write_Bw_Settings {
    std::string test_exec = "ib_write_bw";  // as configured; sent as program_word
    std::string iteration = "5";
    std::string packet_size = "8000000";
    std::string port = "18515";
    std::string grid_index;
    std::string to_limit;
    bool roce = false;
};

// True when `to_limit` stops the tool.
bool has_time_limit(const Write_Bw_Settings &settings);

// "[timeout {to_limit} ]{test_exec} -d {device} -n {iteration} -s {packet_size}[ -x {grid_index}]
// [ {server address}][ --use_qora={gpu} ] --port={port} ". The server address makes it a client;
// an empty port means the configured one.
std::string write_bw_command(const Write_Bw_Settings &settings, std::string_view device,
                             std::optional<std::string_view> server_address, std::string_view gpu,
                             std::string_view port);

// "command -v {test_exec} >/dev/null 2>&1"
std::string tool_check_command(std::string_view test_exec);
// The network interface of an RDMA device, from ibdev2netdev.
std::string device_netdev_command(std::string_view device);
// The IPv4 address of a network interface, from ifconfig (either net-tools form).
std::string netdev_address_command(std::string_view netdev);
