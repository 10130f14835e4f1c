// The GPU block's tests of one GPU inventory file.
#include "parse/precheck_gpu.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/pcre_regex.h"
#include "base/reply.h"
#include "log/log_level.h"
#include "parse/precheck.h"

namespace {

constexpr std::string_view kPcieWidthReference = "x16";
// What a message shows for a link value that the status text does not hold.
constexpr std::string_view kNoValue = "None";

// Both link values are cut out of the status text and compared as text, not as numbers: "Speed
// 16GT/s" gives "16", and with its unit put back it must equal the reference exactly. A value the
// text lacks counts as a mismatch. Speed and width are tested independently, so one GPU can add
// two findings.
void check_pcie_link(const std::string &ip, const Gpu_Record &gpu, const Gpu_References &refs, Gpu_Check &out) {
    static const PcreRegex speed_pattern(R"(Speed (\d+(\.\d+)?)GT/s)");
    static const PcreRegex width_pattern(R"(Width x(\d+))");
    const auto speed = first_group(speed_pattern, gpu.pcie_lnksta);
    if (!speed || *speed + "GT/s" != refs.pcie_speed) {
        out.findings.push_back({ERROR, fmt::format("[{}] [{}] GPU PCIE速度异常，期望{}，实际{}GT/s", ip, gpu.name,
                                                   refs.pcie_speed, speed.value_or(std::string(kNoValue)))});
    }
    const auto width = first_group(width_pattern, gpu.pcie_lnksta);
    if (!width || "x" + *width != kPcieWidthReference) {
        out.findings.push_back({ERROR, fmt::format("[{}] [{}] GPU PCIE宽度不匹配，期望{}，实际x{}", ip, gpu.name,
                                                   kPcieWidthReference, width.value_or(std::string(kNoValue)))});
    }
}

// Compares speeds, then the number of ports, then each port's width. Mismatches are collected and
// the tests go on; only a port that cannot be matched to the width list sets `out.error` and
// returns, leaving the earlier findings in place.
void check_vanlk(const std::string &ip, const Gpu_Record &gpu, const Gpu_References &refs, Gpu_Check &out) {
    for (const auto &[port, value] : gpu.vanlk_speed) {
        if (value != refs.vanlk_bw) {
            out.findings.push_back({ERROR, fmt::format("[{}] [{}] [{}] VANLK速度异常，期望{}，实际{}", ip, gpu.name,
                                                       port, refs.vanlk_bw, value)});
        }
    }
    // A reference of "0" marks a port that must be off, so the other entries give the expected
    // count: widths 4,0,4 expect 2 ports. If the GPU lists ports 1, 2 and 3, the count is an error
    // here and port 2 also gets a warning below.
    const auto enabled = std::count_if(refs.port_widths.begin(), refs.port_widths.end(),
                                       [](const std::string &width) { return width != "0"; });
    const auto found = static_cast<std::ptrdiff_t>(gpu.vanlk_width.size());
    if (found != enabled) {
        out.findings.push_back({ERROR, fmt::format("[{}] [{}] 使能的VANLINK端口数量不匹配，期望{}个，实际{}个", ip,
                                                   gpu.name, enabled, found)});
    }
    for (const auto &[port, value] : gpu.vanlk_width) {
        const auto number = vanlk_port_number(port);
        if (!number) {
            out.error = fmt::format("invalid VANLK port name '{}' in {}", port, gpu.name);
            return;
        }
        // The lower bound is tested first, so a negative number never reaches the unsigned cast,
        // and port 0 cannot turn into an index before the start of the list.
        if (*number < 1 || static_cast<unsigned long long>(*number) > refs.port_widths.size()) {
            out.error = fmt::format("{} {}: port {} is beyond the {} entries of the width list", gpu.name, port,
                                    *number, refs.port_widths.size());
            return;
        }
        // Ports count from 1 and the list from 0, so port 3 reads entry 2.
        const std::string &reference = refs.port_widths[static_cast<std::size_t>(*number - 1)];
        if (reference == "0") {
            out.findings.push_back(
                {WARNING, fmt::format("[{}] [{}] [{}] VANLK port state异常，期望不使能，实际使能，可根据实际情况修改"
                                      "advanced_config.ini中vanlk_port_width字段",
                                      ip, gpu.name, port)});
        } else if (value != reference) {
            out.findings.push_back({ERROR, fmt::format("[{}] [{}] [{}] VANLK宽度异常，期望{}，实际{}", ip, gpu.name,
                                                       port, reference, value)});
        }
    }
}

}  // namespace

std::string pcie_speed_reference(std::string_view pcie_gen) {
    // Only the exact text "4" selects 16GT/s; an empty or unknown generation is held to 32GT/s.
    return strip_double_quotes(pcie_gen) == "4" ? "16GT/s" : "32GT/s";
}

std::vector<std::string> port_width_list(std::string_view value) {
    return split(strip_double_quotes(value), ",");
}

std::optional<long long> vanlk_port_number(std::string_view key) {
    const auto at = key.find("port");
    if (at == std::string_view::npos) return std::nullopt;
    // The 4 is the length of "port", so "port3" leaves "3" to be read. The search is
    // case-sensitive and relies on the keys being in lower case.
    return to_int(key.substr(at + 4));
}

Gpu_Check check_gpu_record(const std::string &ip, const Gpu_Record &gpu, const Gpu_References &refs,
                           std::string &vbios_reference) {
    Gpu_Check out;
    // ACS_en is "1" or "0" when lspci showed the state; empty when sudo worked and the state still
    // could not be read, which is said instead of passing the GPU. Without sudo the test does not
    // run at all: the operator was told that some checks are skipped.
    if (refs.sudo_usable && gpu.acs_en == "1") {
        out.findings.push_back({ERROR, fmt::format("[{}] [{}] GPU ACS 未关闭", ip, gpu.name)});
    } else if (refs.sudo_usable && gpu.acs_en != "0") {
        out.findings.push_back({WARNING, fmt::format("[{}] [{}] GPU ACS 状态无法读取，请以root权限执行lspci -vvv检查ACSCtl",
                                                     ip, gpu.name)});
    }
    if (vbios_reference.empty()) {
        vbios_reference = gpu.vbios;
        out.findings.push_back({DEBUG, fmt::format("[{}] GPU VBIOS版本为：{}", ip, vbios_reference)});
    } else if (gpu.vbios != vbios_reference) {
        out.findings.push_back(
            {ERROR, fmt::format("[{}] [{}] GPU VBIOS版本不一致，请检查topo下的GPU信息文件", ip, gpu.name)});
    }
    if (refs.sudo_usable) check_pcie_link(ip, gpu, refs, out);
    check_vanlk(ip, gpu, refs, out);
    return out;
}
