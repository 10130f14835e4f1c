// Multi_Executor::_check_gpu_items: the pre-check's GPU block over the host's GPU inventory files
// (count, ACS, VBIOS, PCIe link, VANLK speed, enabled ports and width), against references that
// depend on the GPU model and the system type.
#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/precheck_facts.h"
#include "inspect/precheck_support.h"
#include "parse/precheck.h"
#include "parse/precheck_gpu.h"
#include "settings/config_lookup.h"

namespace {

namespace fs = std::filesystem;

// A key that the configuration lacks throws rather than giving a default. _check_gpu_items makes
// its calls inside its try, so one missing reference ends the GPU block for this host.
std::string required_config(const std::string &file, const std::string &key) {
    auto value = get_config(file, "global", key);
    if (!value) throw std::runtime_error(fmt::format("configuration value global.{} is missing", key));
    return *value;
}

// The entries whose names begin with "GPU", in the order the directory lists them.
std::vector<fs::path> gpu_files(const fs::path &topo_dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // The iterator reports through ec instead of throwing, and on an error it becomes the end
    // iterator. The loop then simply stops, perhaps with part of the list gathered.
    for (fs::directory_iterator it(topo_dir, ec), end; it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("GPU", 0) == 0) files.push_back(it->path());
    }
    // Needed after the loop: without it an unreadable directory would look like one with few or no
    // GPU files, and be reported as a wrong GPU count.
    if (ec) throw std::runtime_error(fmt::format("无法读取topo目录{}", topo_dir.string()));
    return files;
}

Vanlk_Entries vanlk_section(const std::string &file, const std::string &section) {
    auto items = get_whole_section_from_config(file, section);
    if (!items) throw std::runtime_error(fmt::format("{} has no section [{}]", file, section));
    return *items;
}

// A missing key of section GPU becomes an empty text and is left for check_gpu_record to judge,
// while a missing VANLK section throws. The returned values are matched to the members of
// Gpu_Record by position, so their order must follow that type.
Gpu_Record read_gpu_record(const fs::path &path) {
    const std::string file = path.string();
    auto value = [&file](const char *key) { return get_config(file, "GPU", key).value_or(""); };
    return {path.filename().string(), value("ACS_en"), value("VBIOS"), value("PCIE_LnkSta"),
            vanlk_section(file, "VANLK_SPEED"), vanlk_section(file, "VANLK_WIDTH")};
}

}  // namespace

void Multi_Executor::_check_gpu_items(const std::string &ip, Session & /*session*/, bool &failed) {
    try {
        const std::string config = precheck_config_file(*this);
        long long expected = read_integer(required_config(config, "gpu_count"), "gpu_count");
        // The configured count is doubled for these two system types: a configured 8 means 16
        // inventory files here.
        if (is_KV73(ip) || is_KV72(ip)) expected *= 2;

        const fs::path topo_dir = fs::path(context.log_dir) / ip / "topo";
        if (!fs::exists(topo_dir)) throw std::runtime_error(fmt::format("[{}] 未找到topo目录", ip));
        const auto files = gpu_files(topo_dir);
        // Recorded before the count is compared, so that a host with the wrong number of GPUs
        // still takes part in the comparison between hosts.
        record_gpu_facts(ip, files);
        if (static_cast<long long>(files.size()) != expected) {
            failed = true;
            throw std::runtime_error(
                fmt::format("[{}] GPU数量不匹配，期望{}个，实际{}个", ip, expected, files.size()));
        }

        // The references are read once for all GPUs of the host. A missing one throws here, before
        // any single GPU is looked at.
        Gpu_References refs;
        refs.pcie_speed = pcie_speed_reference(required_config(config, "pcie_gen"));
        refs.vanlk_bw = strip_double_quotes(required_config(config, "vanlk_bw"));
        // The first key that applies; the system-type predicates also raise the super-node flag.
        std::string width_key = "vanlk_port_width";
        if (is_OAM(ip))
            width_key = "vanlk_port_width_oam";
        else if (is_Vuzavirov16Cube(ip))
            width_key = "vanlk_port_width_cube";
        else if (is_VantorlinkSwitchBox(ip))
            width_key = "vanlk_port_width_tobrin";
        else if (is_KV71(ip))
            width_key = "vanlk_port_width_kv71";
        else if (is_KV72(ip))
            width_key = "vanlk_port_width_KV72";
        else if (is_KV73(ip))
            width_key = "vanlk_port_width_KV73";
        logger.logf(DEBUG, "vanlk_port_width_name: {}", width_key);
        // Read only after the chain above, because the predicates called there may raise the flag.
        logger.logf(DEBUG, "is super node: {}", global_var.is_super_node() ? "True" : "False");
        refs.port_widths = port_width_list(required_config(config, width_key));
        refs.sudo_usable = !global_var.run_without_sudo;

        // Lives outside the loop, so the same string goes into each check_gpu_record call and its
        // value is carried from one GPU to the next.
        std::string vbios_reference;
        for (const auto &path : files) {
            const Gpu_Check check = check_gpu_record(ip, read_gpu_record(path), refs, vbios_reference);
            for (const auto &finding : check.findings) {
                // Findings below WARNING are logged but leave the host's result as it is.
                if (finding.level >= WARNING) failed = true;
                logger.log(finding.level, finding.message);
            }
            // Looked at after the findings, so that what was found on this GPU is logged before
            // the error ends the loop. The GPUs after it are then not checked.
            if (!check.error.empty()) throw std::runtime_error(check.error);
        }
        logger.logf(DEBUG, "[{}] 所有GPU检查完成", ip);
    } catch (const std::exception &e) {
        // Without the GPU stack there is nothing to hold the inventory against.
        if (global_var.no_qora) return;
        failed = true;
        logger.logf(ERROR, "[{}] GPU检查失败，失败原因：{}", ip, e.what());
        log_failure_details(logger, ip, e);
    }
}
