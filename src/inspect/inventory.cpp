// Multi_Executor::_gen_topo and the GPU and NIC enumerations: a host's inventory folder
// "{log root}/{ip}/topo" with its GPU{n}, NIC{n}, TOPO_NIC and topo_tree files, and the host's
// PCIe tree in all_topo_tree.
#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "base/file_io.h"
#include "base/list_utils.h"
#include "base/pcie_tree.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/inventory_shell.h"
#include "parse/inventory.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"
#include "ui/spinner.h"

namespace {

constexpr const char *kMissing = "No such file or directory";

// The driver listing: one line per bound device, its PCIe chain from the root port down.
std::string driver_listing(const std::string &driver) {
    return fmt::format(R"(ls -l --color=never /sys/bus/pci/drivers/{} | grep "devices" | sed 's/.*pci[^/]*\///')",
                       driver);
}

std::string numa_label(const std::string &numa) {
    return fmt::format("NUMA_NODE [{}]", numa);
}

// Inserts a device under its NUMA node and chain; the leaf names it.
void insert_device(Pcie_Tree &tree, const std::string &numa, const std::vector<std::string> &chain,
                   const std::string &leaf) {
    std::vector<std::string> path{numa_label(numa)};
    path.insert(path.end(), chain.begin(), chain.end());
    path.push_back(leaf);
    tree.insert(path);
}

}  // namespace

void Multi_Executor::_gen_gpu_topo(const std::string &ip, const std::string &log_dir, Session &session,
                                   Pcie_Tree &tree) {
    namespace fs = std::filesystem;
    Inventory_Shell shell(session, logger, ip, "_gen_gpu_topo");
    const std::string topo_folder = log_dir + "/topo";
    if (fs::exists(topo_folder)) {
        logger.logf(DEBUG, "[{}] 检测到topo文件夹已存在，将删除", ip);
        fs::remove_all(topo_folder);
    }
    fs::create_directories(topo_folder);

    const std::string listing = shell.run(driver_listing("VANTOR"));
    if (reply_contains(listing, kMissing)) throw std::runtime_error("获取GPU设备列表失败");
    int index = 0;
    for (const auto &line : reply_output_lines(listing)) {
        const auto chain = split(line, "/");
        const std::string &address = chain.back();
        const std::string path = _get_pcie_folder_from_addr(address);
        const std::string numa = reply_last_line(shell.run("cat " + shell_quote(path + "/numa_node")));
        insert_device(tree, numa, chain, fmt::format("GPU{}", index));
        // Reading every showxcuse attribute wakes the GPUs' management interface before their
        // attributes are read.
        shell.run("find /sys/devices -name showxcuse | xargs cat >/dev/null 2>&1");
        _gen_gpu_info_file(ip, index, address, topo_folder);
        ++index;
    }
}

namespace {

// The NIC enumeration of _gen_topo: TOPO_NIC, then one NIC file per function that has an
// InfiniBand device, numbered over those functions only.
void gen_nic_topo(Multi_Executor &executor, const std::string &ip, const std::string &topo_folder,
                  Session &session, Pcie_Tree &tree) {
    Inventory_Shell shell(session, executor.logger, ip, "_gen_topo");
    std::vector<std::string> devices;
    for (const char *driver : {"mlx5_core", "bnxt_en"}) {
        const std::string listing = shell.run(driver_listing(driver));
        if (reply_contains(listing, kMissing)) continue;
        for (auto &line : reply_output_lines(listing)) devices.push_back(std::move(line));
    }
    executor.logger.logf(DEBUG, "[{}] NIC设备列表： {}", ip, format_list(devices));
    if (devices.empty()) throw std::runtime_error("获取NIC设备列表失败");

    const auto matrix = reply_output_lines(shell.run_quietly("qk-smi topo -n"));
    std::string matrix_text;
    for (std::size_t i = 0; i < matrix.size(); ++i) matrix_text += (i == 0 ? "" : "\n") + matrix[i];
    const std::string matrix_file = topo_folder + "/TOPO_NIC";
    if (!write_file(matrix_file, matrix_text)) throw std::runtime_error(fmt::format("无法写入文件{}", matrix_file));

    int index = 0;
    for (const auto &line : devices) {
        const auto chain = split(line, "/");
        const std::string &address = chain.back();
        const std::string path = Multi_Executor::_get_pcie_folder_from_addr(address);
        const std::string ib = shell.run("ls --color=never " + shell_quote(path + "/infiniband"));
        if (reply_last_line(ib).find(kMissing) != std::string::npos) {
            executor.logger.logf(DEBUG, "[{}] {} 不是IB网卡，跳过检查", ip, line);
            continue;
        }
        const std::string numa = reply_last_line(shell.run("cat " + shell_quote(path + "/numa_node")));
        insert_device(tree, numa, chain, fmt::format("NIC{}", index));
        executor._gen_nic_info_file(ip, index, address, topo_folder);
        ++index;
    }
}

}  // namespace

bool Multi_Executor::_gen_topo(const std::string &ip, const std::string &log_dir) {
    Spinner spinner("正在生成拓扑信息 ");
    spinner.start();
    reset_inventory_failure_site();
    try {
        Pcie_Tree tree;
        auto session = make_session();
        wrap_login(*session, ip, context.user_name, context.passwd);
        if (!global_var.no_qora) _gen_gpu_topo(ip, log_dir, *session, tree);
        const std::string topo_folder = log_dir + "/topo";
        if (!global_var.cluster_type().empty()) gen_nic_topo(*this, ip, topo_folder, *session, tree);
        spinner.stop();
        all_topo_tree.set(ip, tree);
        // The drawing replaces the one of an earlier run (the folder outlives runs without the
        // GPU stack), so the file always shows one tree. Without the stack and without a network
        // type no folder was made and there is nothing to draw: no file then.
        const std::string tree_file = topo_folder + "/topo_tree";
        if (!tree.empty() || std::filesystem::exists(topo_folder)) {
            if (!write_file(tree_file, "")) throw std::runtime_error(fmt::format("无法写入文件{}", tree_file));
            Pcie_Tree::_print_tree(tree, "", tree_file);
        }
        logger.logf(DEBUG, "[{}] 生成拓扑成功！", ip);
        return true;
    } catch (const std::exception &e) {
        spinner.stop();
        logger.logf(ERROR, "[{}] 生成拓扑失败！错误为：{}", ip, e.what());
        const std::string site = inventory_failure_site();
        logger.logf(DEBUG, "[{}] 生成拓扑失败于：{}：{}", ip, site.empty() ? "_gen_topo" : site, e.what());
        return false;
    }
}
