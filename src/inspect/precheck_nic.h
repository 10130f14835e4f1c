// The NIC items of the pre-check as free functions of explicit inputs, so that they can run (and
// be tested) apart from the executor; Multi_Executor::_check_nic_items fills the inputs from the
// run and calls them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "parse/nic_bnxt.h"

class Logger;

struct Nic_Items_Input {
    std::string ip;
    std::string topo_dir;     // the host's inventory directory
    std::string config_file;  // config.ini of the log root, searched first for section `roce`
    std::string list_text;    // the host's compute NICs, joined by ","
    std::string cluster_type;
    bool arm = false;  // the machine running the tool is an Arm machine
    // The host's kernel release (`uname -r`), asked only when a driver version is not a decimal
    // number: the kernel's own driver reports that release as its version. None: unknown.
    std::function<std::string()> kernel_release;
};

// Checks every listed NIC of the inventory (driver and firmware consistency, link, MRRS,
// MaxPayload on Arm, and on RoCE the PFC/ECN/CNP settings), sets `failed` on the findings that
// fail the host, writes the host's entries of all_if_driver_version / all_if_firmware_version
// and warns about Mellanox driver versions against 24.07. An inventory value that must be a
// number and is not (MRRS, MaxPayload, the driver version number) throws std::runtime_error.
void check_nic_items(const Nic_Items_Input &input, Logger &logger, bool &failed);

// The `NIC{n}` files of an inventory directory, in the order the directory lists them.
std::vector<std::string> nic_inventory_files(const std::string &topo_dir);

// Runs the three Broadcom QoS checks of one NIC on its QoS dump, locally: DEBUG on a pass; on a
// failure DEBUG "cmd:{line}" with the runner's result, then the ERROR. They never fail the host.
void check_bnxt_qos(Logger &logger, const std::string &device, const std::string &dump_path, const Bnxt_Qos_Refs &refs);
