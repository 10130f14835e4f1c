// The pre-check's GPU block over inventory files on disk: the expected count by model, the block
// failures and how they are reported, the width key by model and system type.
#include "../support/precheck_fixture.h"

namespace {

// Writes GPU inventory files and a matching configuration, then runs the executor's
// _check_gpu_items and compares the failure flag, the log and the super node flag. run_block()
// first lets identify_topo read a scripted probe reply, because the block fails for a host without
// a topology type. Tests that go through several cases call restart() before each, then set the
// count and write the files before running the block.
class PrecheckGpu : public Precheck_Fixture {
  protected:
    // Writes GPU0 .. GPU{count-1}, healthy, of the given device id and number of ports.
    void write_gpus(int count, const std::string &device = "0x0b08", int ports = 3) {
        for (int n = 0; n < count; ++n) {
            std::ofstream file(topo_dir() / ("GPU" + std::to_string(n)));
            file << "[GPU]\nIndex=" << n << "\nACS_en=0\nSlot=SLOT" << n
                 << "\nPCIE_LnkSta=Speed 32GT/s, Width x16\nVBIOS=1.16.6\nVENDER=0x7c5e\nDEVICE=" << device
                 << "\n\n[VANLK_SPEED]\n";
            // Speed and width get the same number of ports. The width section comes last in the
            // file, so a line appended later falls into it.
            for (int p = 1; p <= ports; ++p) file << "port" << p << "=32 GT/s\n";
            file << "\n[VANLK_WIDTH]\n";
            for (int p = 1; p <= ports; ++p) file << "port" << p << "=x16\n";
        }
    }

    void set_gpu_count(int count) {
        std::string text = kConfig;
        // The 13 characters are the length of "gpu_count = 0". The text starts from kConfig on
        // each call, so a second call replaces the first count and also drops any other change
        // made to the configuration.
        text.replace(text.find("gpu_count = 0"), 13, "gpu_count = " + std::to_string(count));
        write_config(text);
    }

    // Runs the block with the topology probe's cluster code; gives the failure flag.
    bool run_block(const char *cluster_code = "0") {
        auto ex = executor();
        auto s = session();
        // The reply has to be registered before identify_topo asks for it; the cluster code is the
        // only part that varies.
        world->reply("$QORA_PATH/tools/vcoll/inspector/topo_check",
                     std::string("PcieTopo:1, ClusterType:") + cluster_code + "\r\n");
        ex.identify_topo(kIp, *s);
        bool failed = false;
        ex._check_gpu_items(kIp, *s, failed);
        return failed;
    }
};

}  // namespace

// The configured count is 8 in every row, but devices 0x0b20 and 0x0b28 pass with 16 files.
// Cluster codes 3 and 4 make a 0x0b08 host a super node with one port, while 0x0b18 under code 4
// keeps its own width key and is not one.
TEST_F(PrecheckGpu, HealthyHostsOfEachModel) {
    struct Case {
        const char *name, *device, *cluster_code;
        int ports, files;
        const char *width_key;
        bool super_node;
    };
    const Case cases[] = {
        {"plain", "0x0b08", "0", 3, 8, "vanlk_port_width", false},
        {"KV71", "0x0b12", "0", 4, 8, "vanlk_port_width_kv71", false},
        {"KV72 doubles the count", "0x0b20", "0", 3, 16, "vanlk_port_width_KV72", false},
        {"KV73 doubles the count, two ports off", "0x0b28", "0", 4, 16, "vanlk_port_width_KV73", false},
        {"16-GPU cube", "0x0b08", "4", 1, 8, "vanlk_port_width_cube", true},
        {"switch box", "0x0b08", "3", 1, 8, "vanlk_port_width_tobrin", true},
        {"OAM in a cube keeps its own key", "0x0b18", "4", 2, 8, "vanlk_port_width_oam", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        set_gpu_count(8);
        write_gpus(c.files, c.device, c.ports);
        EXPECT_FALSE(run_block(c.cluster_code)) << log.text();
        EXPECT_TRUE(quiet()) << log.text();
        EXPECT_TRUE(log.has("DEBUG", std::string("vanlk_port_width_name: ") + c.width_key));
        EXPECT_TRUE(log.has("DEBUG", std::string("is super node: ") + (c.super_node ? "True" : "False")));
        // The log line and the global flag are checked separately, as either could change without
        // the other.
        EXPECT_EQ(global_var.is_super_node(), c.super_node);
        EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 所有GPU检查完成"));
    }
}

// Without the stack the two failures part ways: a wrong count still sets the flag but writes no
// line, while a missing inventory does neither.
TEST_F(PrecheckGpu, BlockFailures) {
    struct Case {
        const char *name;
        int files;
        bool remove_dir, no_qora;
        const char *config_change;  // appended key, or nullptr
        std::string error;          // the block's ERROR line; empty: none
        bool failed;
    };
    const std::string prefix = "[10.0.0.1] GPU检查失败，失败原因：";
    const Case cases[] = {
        {"one GPU missing", 7, false, false, nullptr, prefix + "[10.0.0.1] GPU数量不匹配，期望8个，实际7个", true},
        {"no inventory", 0, true, false, nullptr, prefix + "[10.0.0.1] 未找到topo目录", true},
        {"count mismatch without the stack: flag, no line", 7, false, true, nullptr, "", true},
        {"no inventory without the stack: nothing", 0, true, true, nullptr, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        set_gpu_count(8);
        global_var.no_qora = c.no_qora;
        write_gpus(c.files);
        // Comes after write_gpus(), which needs the directory to exist.
        if (c.remove_dir) std::filesystem::remove_all(topo_dir());
        EXPECT_EQ(run_block(), c.failed);
        if (c.error.empty()) {
            EXPECT_TRUE(quiet()) << log.text();
        } else {
            EXPECT_TRUE(log.has("ERROR", c.error)) << log.text();
        }
        // Checked for every row: even the one that neither fails nor logs a finding has left the
        // block before its closing message.
        EXPECT_FALSE(log.has("DEBUG", "[10.0.0.1] 所有GPU检查完成"));
    }
}

TEST_F(PrecheckGpu, FindingsOfEveryGpuAreLoggedAndAPortBeyondTheListEndsTheBlock) {
    set_gpu_count(2);
    write_gpus(2);
    // Lands in the width section, so GPU1 has four ports with a width but only three with a speed.
    std::ofstream(topo_dir() / "GPU1", std::ios::app) << "port4=x16\n";
    // Replaces GPU0 with ACS switched on and a speed for port1 only, while the widths of all three
    // ports stay.
    std::ofstream(topo_dir() / "GPU0", std::ios::trunc)
        << "[GPU]\nACS_en=1\nPCIE_LnkSta=Speed 32GT/s, Width x16\nVBIOS=1.16.6\n\n[VANLK_SPEED]\nport1=32 GT/s\n"
           "\n[VANLK_WIDTH]\nport1=x16\nport2=x16\nport3=x16\n";
    EXPECT_TRUE(run_block());
    // GPU0's finding and GPU1's port count are both logged before port4 ends the block, so an
    // early GPU does not hide a later one.
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] [GPU0] GPU ACS 未关闭"));
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] [GPU1] 使能的VANLINK端口数量不匹配，期望3个，实际4个"));
    // Only the start of the message is compared, up to the port that ended the block.
    EXPECT_NE(log.text().find(" - ERROR    - [10.0.0.1] GPU检查失败，失败原因：GPU1 port4"), std::string::npos);
    EXPECT_FALSE(log.has("DEBUG", "[10.0.0.1] 所有GPU检查完成"));
}

TEST_F(PrecheckGpu, MissingReferenceOrTopologyTypeEndsTheBlock) {
    write_gpus(1);
    // Edited by hand because set_gpu_count() starts again from kConfig and would bring the erased
    // key back.
    std::string text = kConfig;
    text.replace(text.find("gpu_count = 0"), 13, "gpu_count = 1");
    // Erases from the key up to and including its newline, so the whole line goes and the
    // neighbouring ones stay intact.
    text.erase(text.find("vanlk_bw"), text.find('\n', text.find("vanlk_bw")) - text.find("vanlk_bw") + 1);
    write_config(text);
    EXPECT_TRUE(run_block());
    EXPECT_NE(log.text().find("GPU检查失败，失败原因：configuration value global.vanlk_bw is missing"),
              std::string::npos);

    restart();
    set_gpu_count(1);
    write_gpus(1);
    // The steps of run_block() are repeated without the probe, since that method would give the
    // host a topology type.
    auto ex = executor();
    auto s = session();
    bool failed = false;
    ex._check_gpu_items(kIp, *s, failed);  // no topology type for the host
    EXPECT_TRUE(failed);
    EXPECT_NE(log.text().find(" - ERROR    - [10.0.0.1] GPU检查失败，失败原因："), std::string::npos);
}
