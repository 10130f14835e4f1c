// Multi_Executor::_gen_nic_info_file: the inventory file NIC{n} of one RDMA NIC function (and the
// Broadcom QoS dump PFC_DSCP_NIC{n}), with the carrier probe of an interface that is down.
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/file_io.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/inventory_shell.h"
#include "parse/inventory.h"
#include "parse/nic.h"
#include "remote/session_factory.h"

namespace {

// Gathers the PCIe, driver, RDMA and QoS settings of one NIC function over its own session and
// writes them as NIC{n}. The PCI address leads to the sysfs folder, which yields the network
// interface and the InfiniBand device; their names then select the later commands. Mellanox
// settings go into the Nic_Info, while the Broadcom dump goes to a separate file. The record is
// written last, so an exception on the way leaves no new NIC{n}, though a Broadcom dump may
// already be there.
constexpr const char *kNoSuchFile = "No such file or directory";

bool has(const std::string &text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

void write_or_throw(const std::string &file, const std::string &text) {
    if (!write_file(file, text)) throw std::runtime_error(fmt::format("无法写入文件{}", file));
}

// "connected" or "disconnected" from the interface's carrier. An interface that is
// administratively down has no carrier to read: with sudo it is brought up for one second and
// then set down again. Only the administrative state (the IFF_UP flag) decides that, so an
// interface that is up but has lost its link is never touched and never left down.
std::string probe_link(Inventory_Shell &shell, const std::string &net_dir, const std::string &interface) {
    // Reads the file afresh on each call, so the probe sees the carrier as it is after the
    // interface was brought up.
    const auto carrier = [&] { return reply_last_line(shell.run("cat " + shell_quote(net_dir + "/carrier"))); };
    const std::string operstate = reply_last_line(shell.run("cat " + shell_quote(net_dir + "/operstate")));
    // Without sudo the interface could not be raised, so whatever the carrier read returns is
    // passed on as it is.
    if (operstate == "up" || global_var.run_without_sudo) return link_state(carrier());

    const auto admin_up = admin_up_from_flags(reply_last_line(shell.run("cat " + shell_quote(net_dir + "/flags"))));
    // Flags that cannot be parsed count as up: in doubt the interface is left alone.
    if (admin_up.value_or(true)) return link_state(carrier());

    const std::string dev = shell_quote(interface);
    shell.run(fmt::format("sudo ip link set dev {} up", dev));
    std::string noted;
    // Once the interface is up, an exception from the wait or the read must still set it down
    // before it travels on; otherwise the probe would change the host's state.
    try {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        noted = carrier();
    } catch (...) {
        shell.run(fmt::format("sudo ip link set dev {} down", dev));
        throw;
    }
    // The carrier text was noted before this, as it can no longer be read afterwards. It is
    // interpreted only once the interface is down again.
    shell.run(fmt::format("sudo ip link set dev {} down", dev));
    return link_state(noted);
}

}  // namespace

void Multi_Executor::_gen_nic_info_file(const std::string &ip, int nic_index, const std::string &pcie_addr,
                                        const std::string &topo_folder) {
    auto session = make_session();
    wrap_login(*session, ip, context.user_name, context.passwd);
    Inventory_Shell shell(*session, logger, ip, "_gen_nic_info_file");
    const std::string path = _get_pcie_folder_from_addr(pcie_addr);
    // A reply starts with the echoed command line, so single-value reads take the last line.
    const auto last = [&](const std::string &line) { return reply_last_line(shell.run(line)); };

    Nic_Info info;
    info.index = nic_index;
    info.bdf = pcie_addr;
    info.vendor = last("cat " + shell_quote(path + "/vendor"));

    std::string interface = last("ls --color=never " + shell_quote(path + "/net"));
    // The word replaces the error text of ls. It also skips the carrier probe, and, containing no
    // "en", the address and QoS block further down.
    if (has(interface, kNoSuchFile)) interface = "invalid";
    if (interface != "invalid" && !interface.empty()) {
        info.phy_link = probe_link(shell, path + "/net/" + interface, interface);
    }
    const std::string dev = shell_quote(interface);
    info.drv_ver = text_after_last_colon(last(fmt::format(R"(ethtool -i {} |grep --color=never "^version")", dev)));

    const std::string ib_folder = path + "/infiniband";
    const std::string device = last("ls --color=never " + shell_quote(ib_folder));
    // gen_nic_topo has already passed over functions without this folder, so its absence here ends
    // the generation of the host instead of skipping the NIC.
    if (has(device, kNoSuchFile)) throw std::runtime_error(fmt::format("[{}] {}不存在！请检查网卡状态", ip, ib_folder));
    const std::string ib_class = "/sys/class/infiniband/" + device;
    info.ib_dev = device;
    info.fw_ver = last("cat " + shell_quote(ib_class + "/fw_ver"));
    info.net_if = interface;

    if (!global_var.run_without_sudo) {
        // lspci's own complaints (such as "pcilib: sysfs_read_vpd: read failed") reach the
        // terminal before the filtered line: only the line naming MaxReadReq holds the sizes.
        const auto line = max_read_req_line(
            shell.run(fmt::format("sudo lspci -s {} -vvv | grep MaxReadReq", shell_quote(pcie_addr))));
        if (!line) throw Inventory_Error(fmt::format("[{}] {}没有MaxReadReq信息", ip, pcie_addr));
        logger.logf(DEBUG, "[{}] mrrs_res of {}: {}", ip, interface, *line);
        const auto digits = digit_runs(*line);
        if (digits.empty()) {
            logger.logf(DEBUG, "{} not found mrrs", interface);
        } else {
            // A line such as "MaxPayload 256 bytes, MaxReadReq 512 bytes" gives the runs 256 and
            // 512: the last is the read request size, the first the payload size.
            info.mrrs = digits.back();
            if (is_arm_arch()) info.max_payload = digits.front();
        }
    }

    // The test is on the name alone: "ens1f0" enters, "ib0" and "eth0" do not and keep the default
    // address and QoS fields.
    if (has(interface, "en")) {
        // Comparing the whole first field with "inet" leaves out the inet6 lines.
        const std::string address = shell.run(fmt::format(R"(ifconfig {}| awk '$1=="inet" {{print $2}}')", dev));
        info.ip_addr = ifconfig_inet_address(address);
        if (device.starts_with("mlx")) {
            info.pfc = pfc_flags(last(fmt::format("mlnx_qos -i {}| grep --color=never enabled", dev)));
            info.tc = traffic_class(shell.run(fmt::format(
                "cat {}| awk -F'=' '{{print $NF}}'", shell_quote(ib_class + "/tc/1/traffic_class"))));
            const std::string ecn = "/sys/class/net/" + interface + "/ecn/";
            // The ECN files are numbered by a queue derived from the traffic class, so without a
            // class there is no file to read and both states are marked invalid.
            if (info.tc->empty()) {
                info.ecn_np = info.ecn_rp = "invalid";
            } else {
                const long long queue = ecn_queue(*info.tc);
                info.ecn_np = last("cat " + shell_quote(fmt::format("{}roce_np/enable/{}", ecn, queue)));
                info.ecn_rp = last("cat " + shell_quote(fmt::format("{}roce_rp/enable/{}", ecn, queue)));
            }
            const std::string cnp = last("cat " + shell_quote(ecn + "roce_np/cnp_dscp"));
            info.cnp_dscp = has(cnp, kNoSuchFile) ? "invalid" : cnp;
        } else if (device.starts_with("bnxt")) {
            // The PCI option and the query for niccli are obtained on this same session. The
            // output is stored trimmed but unparsed.
            const auto [pci_option, qos_query] = _bnxt_init_cmd(ip, *session);
            const std::string dump = shell.run(fmt::format("sudo /usr/local/bin/niccli {} {} {}", pci_option,
                                                           shell_quote(pcie_addr), qos_query));
            write_or_throw(fmt::format("{}/PFC_DSCP_NIC{}", topo_folder, nic_index), std::string(trim(dump)));
        }
    }
    write_or_throw(fmt::format("{}/NIC{}", topo_folder, nic_index), nic_info_text(info));
}
