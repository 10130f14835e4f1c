// The GPU block's tests of one GPU inventory file against the host's references. Pure: the
// caller reads the files and the configuration, logs the findings and keeps the failure flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A VANLK section of a GPU file: (port key in lower case, value), in file order.
using Vanlk_Entries = std::vector<std::pair<std::string, std::string>>;

// The values of one GPU file that the tests look at; a key the file lacks reads as empty text.
struct Gpu_Record {
    std::string name;  // the file's name, such as GPU3
    std::string acs_en;
    std::string vbios;
    std::string pcie_lnksta;
    Vanlk_Entries vanlk_speed;
    Vanlk_Entries vanlk_width;
};

struct Gpu_References {
    std::string pcie_speed;                // "16GT/s" or "32GT/s"
    std::string vanlk_bw;                  // every VANLK speed entry must equal it
    std::vector<std::string> port_widths;  // entry k-1 belongs to port k; "0": must be disabled
    bool sudo_usable = true;               // the ACS and PCIe link tests need sudo-read values
};

struct Gpu_Finding {
    int level;  // DEBUG, WARNING or ERROR; WARNING and ERROR mark the host failed
    std::string message;
};

// "16GT/s" for PCIe generation "4" (quotes around it removed), "32GT/s" for anything else.
std::string pcie_speed_reference(std::string_view pcie_gen);

// A width key's value: quotes around it removed, split at ",".
std::vector<std::string> port_width_list(std::string_view value);

// The port number of a VANLK key: the number after "port" ("port3" -> 3), or nothing.
std::optional<long long> vanlk_port_number(std::string_view key);

struct Gpu_Check {
    std::vector<Gpu_Finding> findings;  // in the order they were made
    std::string error;                  // not empty: the tests stopped here and the block fails
};

// Tests one GPU in the block's order: ACS, VBIOS against `vbios_reference` (an empty reference
// takes this GPU's VBIOS), PCIe speed and width, VANLK speeds, the number of enabled ports and
// each port's width. A port without a number, or beyond the width list, stops the tests with an
// error after the findings made so far.
Gpu_Check check_gpu_record(const std::string &ip, const Gpu_Record &gpu, const Gpu_References &refs,
                           std::string &vbios_reference);
