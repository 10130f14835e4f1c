// Readings of node output for the inventory and the texts of its files.
#include "parse/inventory.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ini.h"
#include "base/pcre_regex.h"
#include "base/reply.h"

std::string gpu_info_text(const Gpu_Info &info) {
    // The index is written even when nothing else was read. The optional keys are left out when
    // unset, while VBIOS, VENDER and DEVICE appear even with an empty value.
    std::string text = fmt::format("[GPU]\nIndex={}\n", info.index);
    if (info.acs_en) text += fmt::format("ACS_en={}\n", *info.acs_en);
    if (info.slot) text += fmt::format("Slot={}\n", *info.slot);
    if (info.pcie_lnksta) text += fmt::format("PCIE_LnkSta={}\n", *info.pcie_lnksta);
    text += fmt::format("VBIOS={}\nVENDER={}\nDEVICE={}\n", info.vbios, info.vendor, info.device);
    text += "\n[VANLK_SPEED]\n";
    for (const auto &[port, speed] : info.vanlk_speed) text += fmt::format("{}={}\n", port, speed);
    text += "\n[VANLK_WIDTH]\n";
    for (const auto &[port, width] : info.vanlk_width) text += fmt::format("{}={}\n", port, width);
    return text;
}

std::optional<std::string> acs_enabled(std::string_view reply) {
    // `control` holds what the ACSCtl lines say; the three flags record how far the capability
    // list can be trusted when there is no such line.
    enum class Seen { nothing, off, on } control = Seen::nothing;
    bool capabilities = false, hidden = false, acs_listed = false;
    for (const auto &line : reply_output_lines(reply)) {
        const std::string_view text(line);
        if (text.find("ACSCtl:") != std::string_view::npos) {
            // "SrcValid+" on one ACSCtl line outweighs "SrcValid-" on others, whatever their
            // order, because "off" is stored only while nothing has been seen.
            if (text.find("SrcValid+") != std::string_view::npos) control = Seen::on;
            else if (text.find("SrcValid-") != std::string_view::npos && control == Seen::nothing) control = Seen::off;
        } else if (text.find("Capabilities:") != std::string_view::npos) {
            capabilities = true;
            hidden = hidden || text.find("<access denied>") != std::string_view::npos;
            acs_listed = acs_listed || text.find("Access Control Services") != std::string_view::npos;
        }
    }
    // A reading from an ACSCtl line goes before the flags, so it counts even if some capabilities
    // were hidden.
    if (control != Seen::nothing) return std::string(control == Seen::on ? "1" : "0");
    // Without a reading, "0" may be given only when a list was shown in full and names no ACS. An
    // empty reply, a hidden list or an ACS entry without its control line leaves the state
    // unknown.
    if (!capabilities || hidden || acs_listed) return std::nullopt;
    return std::string("0");  // the device has no ACS capability to switch on
}

std::optional<std::string> max_read_req_line(std::string_view reply) {
    for (const auto &line : reply_output_lines(reply))
        if (line.find("MaxReadReq") != std::string::npos) return line;
    return std::nullopt;
}

namespace {

std::vector<std::string> fields_of(std::string_view line, std::size_t needed, std::string_view what) {
    auto fields = split(line, " ");
    // The callers index the fields without a check of their own, so `needed` must be at least
    // their highest index plus one.
    if (fields.size() < needed) {
        throw Inventory_Error(fmt::format("{}行字段不足：'{}'", what, line));
    }
    return fields;
}

}  // namespace

std::pair<std::string, std::string> vanlk_speed_entry(std::string_view line) {
    const auto f = fields_of(line, 5, "VANLK速率");
    // For "a b c d e" this gives {"b", "d e"}: the value and its unit are joined again after the
    // split.
    return {f[1], f[3] + " " + f[4]};
}

std::pair<std::string, std::string> vanlk_width_entry(std::string_view line) {
    const auto f = fields_of(line, 4, "VANLK宽度");
    return {f[1], f[3]};
}

std::string nic_info_text(const Nic_Info &info) {
    std::string text = fmt::format("[NIC]\nIndex={}\nBDF={}\n", info.index, info.bdf);
    if (!info.vendor.empty()) text += fmt::format("vendor={}\n", info.vendor);
    text += fmt::format("DRV_ver={}\nIB_dev={}\nFW_ver={}\nNET_if={}\n", info.drv_ver, info.ib_dev, info.fw_ver,
                        info.net_if);
    // The table's order is the order of the keys in the file. It holds pointers into `info`, so
    // nothing is copied and it must not outlive this call.
    const std::pair<const char *, const std::optional<std::string> *> optional_keys[] = {
        {"MRRS", &info.mrrs}, {"MaxPayload", &info.max_payload}, {"IP_addr", &info.ip_addr},
        {"PFC", &info.pfc},   {"TC", &info.tc},                   {"ECN_np", &info.ecn_np},
        {"ECN_rp", &info.ecn_rp}, {"CNP_dscp", &info.cnp_dscp},
    };
    for (const auto &[key, value] : optional_keys) {
        // The first `*` reaches the optional, the second its text. A value that is set but empty
        // still writes its "key=" line.
        if (*value) text += fmt::format("{}={}\n", key, **value);
    }
    text += fmt::format("PHY_link = {}\n", info.phy_link);
    return text;
}

std::string text_after_last_colon(std::string_view line) {
    // Searching from the right makes "a: b: c" give "c", so colons in the label do no harm; a
    // value that holds a colon itself is cut.
    const auto colon = line.rfind(':');
    return std::string(trim(colon == std::string_view::npos ? line : line.substr(colon + 1)));
}

std::vector<std::string> digit_runs(std::string_view text) {
    static const PcreRegex digits("[0-9]+");
    std::vector<std::string> runs;
    for (const auto &m : digits.find_all(text)) runs.emplace_back(*m.group(0));
    return runs;
}

std::string pfc_flags(std::string_view last_line) {
    // This is a set of characters, not a word: any mix of them at either end is removed, and a
    // blank or a digit stops the removal.
    constexpr std::string_view kEnabledChars = "\tenabld";
    const auto first = last_line.find_first_not_of(kEnabledChars);
    std::string_view rest;
    if (first != std::string_view::npos) {
        // Some character outside the set exists here, so the search from the end finds one too and
        // the length is at least 1.
        rest = last_line.substr(first, last_line.find_last_not_of(kEnabledChars) - first + 1);
    }
    const std::vector<std::string> pieces = split(trim(rest), "   ");
    std::string flags;
    // "\tenabled     0   1   " leaves "0   1" after both cuts, which splits into two pieces and
    // becomes "0,1".
    for (std::size_t i = 0; i < pieces.size(); ++i) flags += (i == 0 ? "" : ",") + pieces[i];
    return flags;
}

std::string traffic_class(std::string_view reply) {
    const auto lines = split(trim(reply), "\r\n");
    // A lone line is not taken for the value. Only CR LF separates lines here, so a reply with
    // bare LFs counts as one line and gives an empty text as well.
    if (lines.size() == 1 || lines.back().find("No such file or directory") != std::string::npos) return {};
    return lines.back();
}

long long ecn_queue(std::string_view traffic_class_text) {
    const auto value = to_int(traffic_class_text);
    if (!value) throw Inventory_Error(fmt::format("流量类别不是整数：'{}'", traffic_class_text));
    // Whole-number division keeps the top three bits of an eight-bit class: 106 gives 3, and 31
    // gives 0.
    return *value / 32;
}

std::string link_state(std::string_view carrier_text) {
    return trim(carrier_text) == "1" ? "connected" : "disconnected";
}

std::optional<bool> admin_up_from_flags(std::string_view flags_text) {
    // At least one digit is required after "0x", so `back()` below has a character to read.
    static const PcreRegex hex("^0x([0-9a-fA-F]+)$");
    const auto digits = first_group(hex, trim(flags_text));
    if (!digits) return std::nullopt;
    const char last = digits->back();
    // Bit 0 lies in the last digit, so the rest need not be converted and no length can overflow.
    // `| 0x20` turns a capital letter into a small one: "0x1003" gives 3, up; "0x100A" gives 10,
    // down.
    const int low_nibble = last <= '9' ? last - '0' : (last | 0x20) - 'a' + 10;
    return (low_nibble & 1) != 0;
}

std::optional<std::pair<std::string, std::string>> parse_topo_check(std::string_view reply) {
    // Each code is exactly one digit directly after its colon, so a reply with "-1" does not match
    // and gives nothing.
    static const PcreRegex probe(R"(PcieTopo:(\d), ClusterType:(\d))");
    const auto m = probe.search(reply);
    if (!m) return std::nullopt;
    return std::pair(std::string(*m->group(1)), std::string(*m->group(2)));
}

std::string topo_type_text(std::string_view pcie_code, std::string_view cluster_code) {
    // topo_cluster_code takes this form apart again, and kUnknownTopoType is written in it, so
    // quotes, comma and blank must change in all three together.
    return fmt::format("['{}', '{}']", pcie_code, cluster_code);
}

std::optional<std::string> topo_cluster_code(std::string_view topo_type) {
    // Anchored at both ends: "['1', '2']" gives "2" and the unknown pair gives "-1", while extra
    // text around the brackets gives nothing.
    static const PcreRegex pair(R"(^\['[^']*', '([^']*)'\]$)");
    return first_group(pair, topo_type);
}

bool gpu_model_matches(Gpu_Model model, std::string_view vendor, std::string_view device) {
    // The vendor is tested once for all models; the cases below compare the device id alone.
    if (vendor != "0x7c5e") return false;
    switch (model) {
        case Gpu_Model::OAM:
            return device == "0x0b10" || device == "0x0b18";
        case Gpu_Model::KV71:
            return device == "0x0b12";
        case Gpu_Model::KV72:
            return device == "0x0b20";
        case Gpu_Model::KV73:
            return device == "0x0b28";
    }
    // Reached only for a value that has no case above; such a model matches no device.
    return false;
}

bool is_arm_machine(std::string_view machine) {
    const std::string lower = to_lower_ascii(machine);
    // Both searches are needed, as "aarch64" does not contain "arm".
    return lower.find("arm") != std::string::npos || lower.find("aarch64") != std::string::npos;
}
