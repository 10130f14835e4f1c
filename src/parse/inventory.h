// Pure readings of node output for the per-host inventory, and the texts of its files.
//
// The inventory of a host is a folder of INI-like files: GPU{n} and NIC{n} (built by
// gpu_info_text / nic_info_text), TOPO_NIC, PFC_DSCP_NIC{n} and topo_tree. Values read from a
// node that go back into a command line pass through shell_quote (base/shell_quote.h).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A reply whose shape the inventory cannot read (too few fields, no number where one belongs).
class Inventory_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --- GPU file --------------------------------------------------------------------------------

struct Gpu_Info {
    int index = 0;
    // Read only when sudo is usable.
    std::optional<std::string> acs_en, slot, pcie_lnksta;
    std::string vbios, vendor, device;
    // Port name -> value, in file order.
    std::vector<std::pair<std::string, std::string>> vanlk_speed, vanlk_width;
};

// "[GPU]", Index, ACS_en/Slot/PCIE_LnkSta when read, VBIOS, VENDER, DEVICE, then the sections
// [VANLK_SPEED] and [VANLK_WIDTH], each line ending in LF, an empty line before each section.
std::string gpu_info_text(const Gpu_Info &info);

// ACS source validation of a device from the reply of
// `lspci -s {addr} -vvv | grep -i -e "ACSCtl" -e "Capabilities:"`: "1" when its ACSCtl line shows
// "SrcValid+", "0" when the line shows "SrcValid-" or when the capabilities are listed without
// an Access Control Services one; nothing when the state cannot be read: capabilities hidden
// from a user who is not root ("<access denied>"), an ACS capability listed without its ACSCtl
// line (lspci shows that only from -vv on), or no capability list at all.
std::optional<std::string> acs_enabled(std::string_view reply);

// One line of the GPU-link speed file split at single blanks: {field 2} -> "{field 4} {field 5}".
// Throws Inventory_Error for a line with fewer than five fields.
std::pair<std::string, std::string> vanlk_speed_entry(std::string_view line);
// One line of the width file: {field 2} -> {field 4}. Throws for fewer than four fields.
std::pair<std::string, std::string> vanlk_width_entry(std::string_view line);

// --- NIC file --------------------------------------------------------------------------------

struct Nic_Info {
    int index = 0;
    std::string bdf;
    std::string vendor;  // written only when not empty
    std::string drv_ver, ib_dev, fw_ver, net_if;
    std::optional<std::string> mrrs, max_payload;           // sudo, and digits found
    std::optional<std::string> ip_addr;                     // interface name holds "en"
    std::optional<std::string> pfc, tc, ecn_np, ecn_rp, cnp_dscp;  // and a Mellanox device
    std::string phy_link = "invalid";
};

// "[NIC]", Index, BDF, vendor, DRV_ver, IB_dev, FW_ver, NET_if, the optional keys in that order,
// and last "PHY_link = {state}" (blanks around "=" on purpose: readers trim them), each line
// ending in LF.
std::string nic_info_text(const Nic_Info &info);

// The text after the last ":" of a line, trimmed (the whole line trimmed when there is none).
std::string text_after_last_colon(std::string_view line);

// The first output line of a reply that names "MaxReadReq" (lspci's DevCtl sizes), or nothing.
// Lines lspci writes to its error stream, which reach the terminal too, are passed over.
std::optional<std::string> max_read_req_line(std::string_view reply);

// Every run of decimal digits, left to right.
std::vector<std::string> digit_runs(std::string_view text);

// The per-priority PFC flags of an "enabled" line of mlnx_qos: tab and the letters of "enabled"
// removed at both ends, then white space, then each run of three blanks from the left made ",".
std::string pfc_flags(std::string_view last_line);

// The traffic class of a reply to the traffic_class query: empty when the reply has a single
// line or its last line names a missing file, else the last line.
std::string traffic_class(std::string_view reply);

// The ECN queue of a traffic class: its integer part divided by 32. Throws Inventory_Error when
// the class is not a whole number.
long long ecn_queue(std::string_view traffic_class_text);

// "connected" when the carrier reads "1", else "disconnected". The whole text must be "1": the
// error of an unreadable carrier names the interface, and a name such as ens1f1 holds a "1".
std::string link_state(std::string_view carrier_text);

// Whether an interface is administratively up, from its sysfs "flags" (hexadecimal, bit 0 is
// IFF_UP); nothing when the text is not such a number.
std::optional<bool> admin_up_from_flags(std::string_view flags_text);

// --- Topology type ---------------------------------------------------------------------------

// (PCIe topology code, cluster type code) from the probe's "PcieTopo:(\d), ClusterType:(\d)".
std::optional<std::pair<std::string, std::string>> parse_topo_check(std::string_view reply);

// How all_topo_type holds the pair: "['{pcie}', '{cluster}']", the form messages show it in.
// The probe's failure is the pair ("-1", "-1"), that is kUnknownTopoType.
std::string topo_type_text(std::string_view pcie_code, std::string_view cluster_code);
inline const std::string kUnknownTopoType = "['-1', '-1']";
// The cluster type code of an all_topo_type text; nothing when the text is not of that form.
std::optional<std::string> topo_cluster_code(std::string_view topo_type);

// --- Models ----------------------------------------------------------------------------------

enum class Gpu_Model { OAM, KV71, KV72, KV73 };

// Whether GPU0's PCI ids (as sysfs prints them) name the model; texts compared exactly.
bool gpu_model_matches(Gpu_Model model, std::string_view vendor, std::string_view device);

// Whether a processor name (such as uname's machine) is an Arm one: "arm" or "aarch64" in it,
// in any case.
bool is_arm_machine(std::string_view machine);
