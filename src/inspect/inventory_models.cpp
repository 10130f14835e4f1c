// Multi_Executor::identify_topo (the topology type of a host, into all_topo_type) and the model
// predicates that classify a host by GPU0's PCI ids or by its cluster type code.
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

#include "base/reply.h"
#include "executor/host_tables.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/inventory_shell.h"
#include "parse/inventory.h"
#include "settings/config_lookup.h"

bool Multi_Executor::identify_topo(const std::string &ip, Session &session) {
    const std::string probe = "$QORA_PATH/tools/vcoll/inspector/topo_check";
    try {
        Inventory_Shell shell(session, logger, ip, "identify_topo");
        const std::string reply(trim(shell.run_quietly(probe)));
        logger.logf(DEBUG, "[{}] {} res:{}", ip, probe, reply);
        if (const auto codes = parse_topo_check(reply)) {
            logger.logf(DEBUG, "[{}] get topo success", ip);
            logger.logf(DEBUG, "[{}] PcieTopo:{}, ClusterType:{}", ip, codes->first, codes->second);
            all_topo_type.set(ip, topo_type_text(codes->first, codes->second));
            return true;
        }
    } catch (const std::exception &e) {
        // The probe never raises: a broken session is one more way of getting no answer.
        logger.logf(DEBUG, "[{}] {} res:{}", ip, probe, e.what());
    }
    logger.logf(ERROR, "[{}] 获取节点拓扑类型失败", ip);
    all_topo_type.set(ip, kUnknownTopoType);
    return false;
}

namespace {

// GPU0's ids from the host's inventory; false when the host has no GPU0 file.
bool gpu0_is(const std::string &log_root, const std::string &ip, Gpu_Model model) {
    const std::string file = log_root + "/" + ip + "/topo/GPU0";
    if (!std::filesystem::exists(file)) return false;
    const auto vendor = get_config(file, "GPU", "VENDER");
    const auto device = get_config(file, "GPU", "DEVICE");
    return vendor && device && gpu_model_matches(model, *vendor, *device);
}

// The host's cluster type code is `code`; raises the super-node flag when it is. A host whose
// topology type was never probed is an error for the caller to handle.
bool cluster_code_is(Logger &logger, const std::string &ip, const char *code, const char *name) {
    const auto topo_type = all_topo_type.get(ip);
    if (!topo_type) throw std::out_of_range(fmt::format("[{}] 没有节点拓扑类型", ip));
    if (topo_cluster_code(*topo_type) != code) return false;
    logger.log(DEBUG, name);
    global_var.set_is_super_node(true);
    return true;
}

}  // namespace

bool Multi_Executor::is_OAM(const std::string &ip) {
    return gpu0_is(context.log_dir, ip, Gpu_Model::OAM);
}

bool Multi_Executor::is_KV71(const std::string &ip) {
    return gpu0_is(context.log_dir, ip, Gpu_Model::KV71);
}

bool Multi_Executor::is_KV72(const std::string &ip) {
    return gpu0_is(context.log_dir, ip, Gpu_Model::KV72);
}

bool Multi_Executor::is_KV73(const std::string &ip) {
    return gpu0_is(context.log_dir, ip, Gpu_Model::KV73);
}

bool Multi_Executor::is_VantorlinkSwitchBox(const std::string &ip) {
    return cluster_code_is(logger, ip, "3", "is_VantorlinkSwitchBox");
}

bool Multi_Executor::is_Vuzavirov16Cube(const std::string &ip) {
    return cluster_code_is(logger, ip, "4", "is_Vuzavirov16Cube");
}
