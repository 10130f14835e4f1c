// The inventory under ThreadSanitizer: generations of many hosts side by side, each with its own
// busy indicator, sessions and folder, all writing the shared tree and topology-type tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../unit/support/scripted_session.h"
#include "../unit/support/temp_log.h"
#include "base/file_io.h"
#include "global_var.h"
#include "remote/session_factory.h"
#include "executor/multi_executor.h"
#include "executor/host_tables.h"

// Twelve hosts with identical scripted PCI listings go through one executor. For each, _gen_topo
// works in a folder named after the host, then identify_topo and is_VantorlinkSwitchBox run with a
// second session. The tree, the topology type and the NIC file are checked once all workers are
// done. Debug mode, cluster type and the super-node flag are process-wide, so they are changed
// only outside the parallel part of this test.
TEST(InventoryConcurrency, HostsGenerateSideBySide) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    const std::string dev = "/sys/bus/pci/devices/";
    // The sed expression drops everything up to and including the PCI root, so a link ending in
    // devices/pci0000:10/0000:10:01.0/0000:13:00.0 leaves the reply given here. The raw string
    // keeps its backslashes as the shell must see them.
    world->reply(R"(ls -l --color=never /sys/bus/pci/drivers/VANTOR | grep "devices" | sed 's/.*pci[^/]*\///')",
                 "0000:10:01.0/0000:13:00.0\r\n");
    // The NIC shares the bridge 0000:10:01.0 with the device above.
    world->reply(R"(ls -l --color=never /sys/bus/pci/drivers/mlx5_core | grep "devices" | sed 's/.*pci[^/]*\///')",
                 "0000:10:01.0/0000:15:00.0\r\n");
    world->reply("cat " + dev + "0000:13:00.0/numa_node", "0\r\n");
    world->reply("cat " + dev + "0000:15:00.0/numa_node", "0\r\n");
    world->reply("ls --color=never " + dev + "0000:15:00.0/infiniband", "mlx5_0\r\n");
    world->reply("ls --color=never " + dev + "0000:15:00.0/net", "ib0\r\n");
    world->reply("cat " + dev + "0000:15:00.0/net/ib0/operstate", "up\r\n");
    // The 512 after MaxReadReq is what must turn up as MRRS=512 in the host's NIC0 file, not the
    // 256 of MaxPayload.
    world->reply("sudo lspci -s 0000:15:00.0 -vvv | grep MaxReadReq", "MaxPayload 256 bytes, MaxReadReq 512 bytes\r\n");
    // The two numbers become the entry ['1', '3'] expected in all_topo_type, in this order.
    world->reply("$QORA_PATH/tools/vcoll/inspector/topo_check", "PcieTopo:1, ClusterType:3\r\n");
    ScopedSessionFactory use(world);
    const bool saved_debug = global_var.debug_mode;
    global_var.debug_mode = false;  // every generation starts its busy indicator
    global_var.set_cluster_type("ib");

    std::vector<std::string> hosts;
    for (int i = 1; i <= 12; ++i) hosts.push_back("10.0.9." + std::to_string(i));
    Multi_Executor ex("pre_check", Run_Context{log.logger, "alice", "pw", hosts, log.dir.string(), ""});
    const bool verdict = ex._multiple_wait([&](const std::string &host) {
        const bool generated = ex._gen_topo(host, log.dir.string() + "/" + host);
        auto session = make_session();
        wrap_login(*session, host, ex.context.user_name, ex.context.passwd);
        // The && chain stops at the first failure, so identify_topo isn't called for a host whose
        // generation failed.
        return generated && ex.identify_topo(host, *session) && ex.is_VantorlinkSwitchBox(host);
    });
    // The globals are put back before the checks, because ASSERT_TRUE below can leave the test
    // early and later tests in the process would then see changed values.
    global_var.debug_mode = saved_debug;
    global_var.set_cluster_type("");
    global_var.set_is_super_node(false);

    EXPECT_TRUE(verdict);
    for (const auto &host : hosts) {
        EXPECT_TRUE(ex.all_topo_tree.get(host));
        EXPECT_EQ(all_topo_type.get(host), "['1', '3']");
        const auto nic = read_file(log.dir.string() + "/" + host + "/topo/NIC0");
        // Stops the test when the file is missing, since nic is dereferenced on the next line.
        ASSERT_TRUE(nic);
        EXPECT_NE(nic->find("MRRS=512\n"), std::string::npos);
    }
}
