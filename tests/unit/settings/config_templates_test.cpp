// The shipped configuration templates parse and hold every key the tool reads.
#include "settings/config_lookup.h"

#include "../support/config_fixture.h"
#include "../support/test_data.h"

namespace {

// The source root, found lexically: tests/data need not exist.
const std::string kTemplates =
    (std::filesystem::path(test_data_dir()).parent_path().parent_path() / "config").string();

using ConfigTemplates = Config_Fixture;

TEST_F(ConfigTemplates, HoldEveryKeyTheToolReads) {
    global_var.DFT_CFG_FILE = kTemplates + "/config.ini";
    global_var.DFT_ADVANCED_CFG_FILE = kTemplates + "/advanced_config.ini";
    const std::string cfg = global_var.DFT_CFG_FILE;

    for (const char *key : {"user_name", "user_passwd", "hosts"}) EXPECT_EQ(get_config(cfg, "base", key), "") << key;

    const std::pair<const char *, std::vector<const char *>> inventory[] = {
        {"global",
         {"installation", "verify_iommu", "verify_pcie_acs", "lock_in_memory", "gpu_count", "pcie_gen", "vanlk_bw",
          "vanlk_port_width", "vanlk_port_width_oam", "vanlk_port_width_cube", "vanlk_port_width_tobrin",
          "vanlk_port_width_kv71", "vanlk_port_width_KV72", "vanlk_port_width_KV73", "groups"}},
        {"roce",
         {"pfc", "ecn_np", "ecn_rp", "cnp_dscp", "bnxt_roce_dscp", "bnxt_roce_prio", "bnxt_cnp_dscp", "bnxt_cnp_prio"}},
        {"ping", {"packet_size", "iteration"}},
        {"ib_write",
         {"use_gpu", "gpu_list", "bw_limit", "iteration", "packet_size", "port", "grid_index", "test_exec", "to_limit"}},
        {"gdr_send_bw", {"test_exec", "iteration", "packet_size", "qora_dev", "bw_limit"}},
        {"vcoll_perf",
         {"test_exec", "node_per_group", "gpu_per_node", "to_limit", "bw_limit", "mpi_env", "test_param", "test_env",
          "net_mask"}},
        {"p2p",
         {"test_exec", "to_limit", "d2d_bw_limit_kv71", "d2d_bw_limit_hygon", "d2d_bw_limit_pcie_gen5",
          "d2h_bw_limit_hygon", "d2h_bw_limit_pcie_gen5", "test_shell"}},
        {"p2p_s", {"test_shell", "to_limit"}},
    };
    for (const auto &[section, keys] : inventory)
        for (const char *key : keys) {
            const auto value = get_config(cfg, section, key);
            EXPECT_TRUE(value && !value->empty()) << section << "/" << key;
        }
    // The healthy reference node: 8 GPUs on PCIe gen 5, account in groups video and docker.
    EXPECT_EQ(get_config(cfg, "global", "gpu_count"), "8");
    EXPECT_EQ(get_config(cfg, "global", "pcie_gen"), "5");
    EXPECT_EQ(get_config(cfg, "global", "groups"), "\"video docker\"");
    EXPECT_EQ(get_config(cfg, "global", "min_compute_rate"), "200");
}

}  // namespace
