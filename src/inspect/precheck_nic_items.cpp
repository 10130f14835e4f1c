// The pre-check's NIC items over the host's NIC inventory files.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/pcre_regex.h"
#include "base/reply.h"
#include "executor/host_tables.h"
#include "inspect/precheck_nic.h"
#include "log/logger.h"
#include "parse/nic.h"
#include "settings/config_lookup.h"

namespace {

// Judges a host's NICs from the inventory files already gathered, without contacting the host.
// check_nic_items wraps each file name from nic_inventory_files in a Nic_File and walks the set
// twice: first over the listed devices for versions, link, payload sizes and RoCE settings, then
// over all files for the Mellanox driver version. Two Version_Reference objects collect state
// during the first walk and yield the version table entries once it is over. `failed` is only ever
// set to true here, so an earlier finding by the caller survives.
constexpr const char *kInconsistent = "单机内版本不一致";
constexpr const char *kBroadcomVendor = "0x14e4";

// One inventory file's keys, looked up as every inventory value is (through get_config).
class Nic_File {
  public:
    Nic_File(const std::string &dir, std::string name) : name_(std::move(name)), path_(dir + "/" + name_) {}
    std::optional<std::string> get(const char *key) const { return get_config(path_, "NIC", key); }
    const std::string &name() const { return name_; }

  private:
    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // built from name_ after the constructor argument has been moved away.
    std::string name_;
    std::string path_;
};

// A whole decimal number an item needs; its absence or any other text ends the pre-check.
long long required_int(const std::optional<std::string> &value, const std::string &what) {
    if (!value) throw std::runtime_error(fmt::format("{} is missing", what));
    if (const auto number = to_int(*value)) return *number;
    throw std::runtime_error(fmt::format("{} is not a number: '{}'", what, *value));
}

// The first value seen becomes the reference; a later different one marks the host inconsistent.
struct Version_Reference {
    // The outer optional tells whether any NIC was seen, the inner one whether that NIC had a
    // value. A first NIC without a version is therefore a reference too, and a second one with
    // `5.8` disagrees with it.
    std::optional<std::optional<std::string>> reference;
    bool inconsistent = false;

    // True when `value` agrees with the reference (the first value always does).
    bool agrees(const std::optional<std::string> &value) {
        if (!reference) {
            reference = value;
            return true;
        }
        if (*reference == value) return true;
        // The reference is never replaced and the mark never cleared: for values a, b, a the third
        // agrees again, but the host stays inconsistent.
        inconsistent = true;
        return false;
    }
    std::string table_entry() const {
        if (inconsistent) return kInconsistent;
        // Gives an empty text both when no NIC was compared and when the reference NIC had no
        // value.
        return reference && *reference ? **reference : std::string();
    }
};

// By the vendor the inventory recorded, or by the RDMA name when it recorded none.
bool is_broadcom_nic(const std::optional<std::string> &vendor, const std::string &device) {
    return vendor ? *vendor == kBroadcomVendor : device.rfind("bnxt", 0) == 0;
}

void check_roce_settings(const Nic_Items_Input &in, const Nic_File &nic, const std::string &device, Logger &logger,
                         bool &failed) {
    const auto cfg = [&](const char *key) { return get_config(in.config_file, "roce", key); };
    const auto mismatch = [&](const char *item, const std::optional<std::string> &configured,
                              const std::optional<std::string> &recorded) {
        failed = true;
        logger.logf(ERROR, "[{}] [{}] 网卡{}配置不一致，配置项为：{}，实际状态为：{}", in.ip, device, item,
                    shown_value(configured), shown_value(recorded));
    };
    const auto pfc = cfg("pfc"), recorded_pfc = nic.get("PFC");
    // Compares optionals: a setting absent on both sides matches, one absent on a single side is a
    // mismatch.
    if (pfc != recorded_pfc) mismatch("PFC", pfc, recorded_pfc);

    if (device.rfind("mlx", 0) == 0) {
        // The second text of each pair is both the inventory key and the label in the error line.
        for (const auto &[key, item] : {std::pair("ecn_np", "ECN_np"), std::pair("ecn_rp", "ECN_rp")}) {
            const auto configured = cfg(key), recorded = nic.get(item);
            if (configured != recorded) mismatch(item, configured, recorded);
        }
        const auto cnp = cfg("cnp_dscp"), recorded_cnp = nic.get("CNP_dscp");
        // CNP values go through their own comparison instead of plain text equality.
        if (!cnp_values_equal(cnp, recorded_cnp)) mismatch("CNP_dscp", cnp, recorded_cnp);
    }
    if (device.rfind("bnxt", 0) == 0) {
        const Bnxt_Qos_Refs refs{cfg("bnxt_roce_prio"), cfg("bnxt_roce_dscp"), cfg("bnxt_cnp_prio"),
                                 cfg("bnxt_cnp_dscp")};
        // The dump is named after the inventory file: NIC0 has its dump in PFC_DSCP_NIC0. `failed`
        // is not passed on, so these checks cannot fail the host.
        check_bnxt_qos(logger, device, in.topo_dir + "/PFC_DSCP_" + nic.name(), refs);
    }
}

}  // namespace

std::vector<std::string> nic_inventory_files(const std::string &topo_dir) {
    // The anchors demand the whole name: NIC0 and NIC12 match, while PFC_DSCP_NIC0 and NIC0.bak do
    // not.
    static const PcreRegex nic_file(R"(\ANIC\d+\z)");
    namespace fs = std::filesystem;
    std::error_code ec;
    // The folder is missing when the inventory step of this pre-check failed (its ERROR says why).
    if (!fs::is_directory(topo_dir, ec))
        throw std::runtime_error(fmt::format("未找到topo目录{}：生成拓扑失败，无法检查网卡", topo_dir));
    std::vector<std::string> names;
    // The error_code forms do not throw; on an error the iterator becomes the end iterator, so the
    // loop stops and `ec` has to be tested afterwards to tell a failed listing from a complete
    // one.
    for (fs::directory_iterator it(topo_dir, ec), end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (nic_file.contains_match(name)) names.push_back(name);
    }
    if (ec) throw std::runtime_error(fmt::format("无法读取topo目录{}，无法检查网卡", topo_dir));
    return names;
}

void check_nic_items(const Nic_Items_Input &in, Logger &logger, bool &failed) {
    const std::string &ip = in.ip;
    std::vector<Nic_File> nics;
    for (const auto &name : nic_inventory_files(in.topo_dir)) nics.emplace_back(in.topo_dir, name);

    Version_Reference driver, firmware;
    bool broadcom = false;
    for (const auto &nic : nics) {
        const std::string device = nic.get("IB_dev").value_or("");
        logger.logf(DEBUG, "[{}] 开始检查网卡：{}", ip, device);
        if (device.empty()) continue;
        if (!nic_listed(in.list_text, device)) {
            logger.logf(DEBUG, "{} 网卡{}根据规则[{}]被过滤掉不检查", ip, device, in.list_text);
            continue;
        }

        const auto drv = nic.get("DRV_ver");
        const bool first = !driver.reference;
        if (!driver.agrees(drv)) {
            failed = true;
            logger.logf(ERROR, "[{}] [{}] 网卡驱动版本不一致，请检查topo下的NIC信息文件", ip, device);
        } else if (first) {
            logger.logf(DEBUG, "[{}] 网卡驱动版本为：{}", ip, shown_value(drv));
        }
        if (nic.get("vendor") == kBroadcomVendor) broadcom = true;
        const auto fw = nic.get("FW_ver");
        if (!firmware.agrees(fw)) {
            failed = true;
            logger.logf(WARNING, "[{}] [{}] 网卡固件版本不一致，请检查topo下的NIC信息文件", ip, device);
        } else if (first) {
            logger.logf(DEBUG, "[{}] 网卡固件版本为：{}", ip, shown_value(fw));
        }

        if (nic.get("PHY_link") != "connected") {
            failed = true;
            logger.logf(ERROR, "[{}] [{}] 网卡链接状态异常，请检查topo下的NIC信息文件", ip, device);
        }

        const auto mrrs = nic.get("MRRS");
        logger.logf(DEBUG, "[{}] [{}] mrrs is:{}", ip, device, shown_value(mrrs));
        if (required_int(mrrs, fmt::format("[{}] [{}] MRRS", ip, device)) > 256) {
            failed = true;
            logger.logf(ERROR, "[{}] [{}] 网卡mrrs异常，[{}] mrrs is:{}, 请设置为256", ip, device, device, *mrrs);
        }
        if (in.arm) {
            const auto payload = nic.get("MaxPayload");
            if (payload && !payload->empty() &&
                required_int(payload, fmt::format("[{}] [{}] MaxPayload", ip, device)) < 256) {
                failed = true;
                logger.logf(ERROR, "[{}] [{}] 网卡MaxPayload异常，请检查topo下的NIC信息文件", ip, device);
            }
        }
        if (in.cluster_type == "roce") check_roce_settings(in, nic, device, logger, failed);
    }
    all_if_driver_version.set(ip, driver.table_entry());
    all_if_firmware_version.set(ip, firmware.table_entry());

    // Every NIC file, tested or not: the GPU-direct-async feature needs a Mellanox driver of
    // 24.07 or later, and with Broadcom NICs present the Mellanox driver must not be newer. An
    // inbox driver (its version is the kernel's release) counts as older, and the warning says so;
    // a version that is neither a decimal number nor the kernel's release cannot be judged.
    // A Broadcom NIC's driver has its own numbering and is not held against the Mellanox release.
    // Asked once, when first needed: only a version that is not a decimal number needs it.
    std::optional<std::string> release;
    const auto kernel_release = [&]() -> const std::string & {
        if (!release) release = in.kernel_release ? std::string(trim(in.kernel_release())) : std::string();
        return *release;
    };
    // Without the release (none asked, or no answer) a non-decimal version is taken for the
    // kernel's own driver, as before.
    const auto is_kernel_release = [&](const std::optional<std::string> &version) {
        const std::string &known = kernel_release();
        return known.empty() || std::string(trim(version.value_or(""))) == known;
    };
    for (const auto &nic : nics) {
        const std::string device = nic.get("IB_dev").value_or("");
        if (broadcom && device.rfind("mlx", 0) != 0) continue;
        if (is_broadcom_nic(nic.get("vendor"), device)) continue;
        const auto drv = nic.get("DRV_ver");
        const Gda_Reading reading = gda_driver_reading(drv);
        if (!broadcom && reading.verdict == Gda_Verdict::below) {
            if (reading.not_decimal && !is_kernel_release(drv))
                logger.logf(WARNING,
                            "[{}] [{}] mlx驱动版本{}不是十进制版本号，也不是系统内核版本{}，无法判断是否支持GDA 功能",
                            ip, device, shown_value(drv), kernel_release());
            else if (reading.not_decimal)
                logger.logf(WARNING,
                            "[{}] [{}] mlx驱动版本低于 24.07，当前不支持GDA 功能（驱动版本{}不是十进制版本号，"
                            "按系统自带驱动计，视为低于 24.07）",
                            ip, device, shown_value(drv));
            else
                logger.logf(WARNING, "[{}] [{}] mlx驱动版本低于 24.07，当前不支持GDA 功能", ip, device);
        }
        if (broadcom && reading.verdict == Gda_Verdict::above)
            logger.logf(ERROR, "[{}] [{}] 有博通网卡，mlx驱动版本高于 24.07", ip, device);
    }
}
