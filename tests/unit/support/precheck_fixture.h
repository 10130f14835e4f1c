// A world for the pre-check's operations: a scripted healthy node, a private log root holding the
// pre-check's config.ini, the run-wide settings the pre-check reads (restored afterwards), and a
// terminal for its questions fed from a pipe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "global_var.h"
#include "inspect/precheck_support.h"
#include "platform/terminal.h"
#include "remote/session_factory.h"
#include "executor/multi_executor.h"
#include "executor/host_tables.h"

class Precheck_Fixture : public ::testing::Test {
  protected:
    static constexpr const char *kIp = "10.0.0.1";
    static constexpr const char *kConfig =
        "[global]\n"
        "gpu_count = 0\npcie_gen = 5\nvanlk_bw = \"32 GT/s\"\nvanlk_port_width = \"x16,x16,x16\"\n"
        "vanlk_port_width_oam = \"x16,x16\"\nvanlk_port_width_cube = \"x16\"\nvanlk_port_width_tobrin = \"x16,0\"\n"
        "vanlk_port_width_kv71 = \"x16,x16,x16,x16\"\nvanlk_port_width_KV72 = \"x16,x16,x16\"\n"
        "vanlk_port_width_KV73 = \"x16,x16,x16,x16,0,0\"\n"
        "lock_in_memory = unlimited\nverify_iommu = 1\nverify_pcie_acs = 1\n";

    void SetUp() override {
        // The values fill Saved by position, so this list and the struct's fields must keep the
        // same order.
        saved_ = {global_var.DFT_CFG_FILE, global_var.DFT_ADVANCED_CFG_FILE, global_var.no_qora,
                  global_var.in_docker,    global_var.run_without_sudo,      global_var.local_test,
                  global_var.run_performance_test, global_var.ssh_port,     global_var.cluster_type()};
        // SetUp creates neither of these files; kConfig goes to a separate config.ini in the same
        // directory.
        global_var.DFT_CFG_FILE = (log.dir / "absent-config.ini").string();
        global_var.DFT_ADVANCED_CFG_FILE = (log.dir / "absent-advanced.ini").string();
        global_var.no_qora = global_var.in_docker = global_var.run_without_sudo = false;
        global_var.local_test = global_var.run_performance_test = false;
        global_var.ssh_port = 22;
        global_var.set_cluster_type("");
        global_var.set_is_super_node(false);
        global_var.set_mlx_list_entry(kIp, "");  // discovery found no compute NIC on the host
        // These tables are not members of the fixture, so entries from an earlier test would
        // otherwise still be there.
        for (auto *table : {&all_topo_type, &all_hostname, &all_qora_version}) table->clear();
        world = std::make_shared<ScriptedWorld>();
        use_world.emplace(world);
        write_config(kConfig);
        std::filesystem::create_directories(topo_dir());
        healthy_node();
        // Close-on-exec keeps the write end out of programs the test starts; a child holding it
        // would delay end of input after type() closes ours.
        ASSERT_EQ(::pipe2(input_, O_CLOEXEC), 0);
        out_ = std::tmpfile();
        reader_ = std::make_unique<LineReader>(input_[0]);
        // The terminal holds plain pointers to reader_ and out_, so both must stay alive until
        // TearDown puts the previous one back.
        previous_terminal_ = set_question_terminal(Question_Terminal{reader_.get(), out_, std::chrono::milliseconds(2)});
    }

    void TearDown() override {
        use_world.reset();
        // Comes before the closes below, so that the installed terminal never refers to a closed
        // stream or descriptor.
        set_question_terminal(previous_terminal_);
        // type() may already have closed this end and left -1; closing the old number again could
        // hit an unrelated descriptor that reuses it.
        if (input_[1] >= 0) ::close(input_[1]);
        ::close(input_[0]);
        std::fclose(out_);
        global_var.DFT_CFG_FILE = saved_.cfg;
        global_var.DFT_ADVANCED_CFG_FILE = saved_.advanced;
        global_var.no_qora = saved_.no_qora;
        global_var.in_docker = saved_.in_docker;
        global_var.run_without_sudo = saved_.without_sudo;
        global_var.local_test = saved_.local_test;
        global_var.run_performance_test = saved_.performance;
        global_var.ssh_port = saved_.port;
        global_var.set_cluster_type(saved_.cluster_type);
        global_var.set_is_super_node(false);
    }

    // The replies of a healthy node to every command of the system items.
    void healthy_node() {
        // Replies match the whole command text, so "which ssh; echo $?" gives the path and then
        // the status 0. A command with no entry here gets empty output and a prompt, not an error.
        for (const char *name : {"ssh", "scp", "ifconfig", "ibstat", "ibv_devices", "sudo", "lspci"})
            world->reply(std::string("which ") + name + "; echo $?", std::string("/usr/bin/") + name + "\r\n0\r\n");
        world->reply("sudo ls /root >/dev/null 2>&1", "");
        world->reply(R"(groups | grep "video" ; echo $?)", "qkuser sudo video\r\n0\r\n");
        world->reply("ls -l /sys/class/iommu/", "total 0\r\n");
        world->reply(R"(sudo lspci -vvv|grep "ACSCtl"|grep "SrcValid+" |wc -l)", "0\r\n");
        world->reply("sudo dmidecode", "Handle 0x0001, DMI type 1, 26 bytes\r\nSystem Information\r\n"
                                       "\tManufacturer: Halvard Systems\r\n\tProduct Name: HX-G8820\r\n");
        world->reply("$QORA_PATH/tools/vcoll/inspector/topo_check", "PcieTopo:1, ClusterType:0\r\n");
        world->reply("uname -n", "node1\r\n");
        world->reply("modinfo mlx5_core",
                     "filename:       /lib/modules/6.1.0-18-amd64/updates/dkms/mlx5_core.ko\r\n"
                     "version:        24.10-1.1.4\r\n");
        world->reply("ulimit -l", "unlimited\r\n");
        // The leading space is what awk leaves when it splits "Version: 2.5.1" at the colon.
        world->reply(R"(cat $QORA_PATH/Version.txt | grep Version | awk -F ':' '{print $NF}')", " 2.5.1\r\n");
    }

    Multi_Executor executor(std::vector<std::string> hosts = {kIp}) {
        return Multi_Executor("pre_check",
                              Run_Context{log.logger, "qkuser", "s3cret", std::move(hosts), log.dir.string(), ""});
    }

    // A logged-in scripted session to the host, as the pre-check opens it.
    std::unique_ptr<Session> session(const std::string &host = kIp) {
        auto s = make_session();
        wrap_login(*s, host, "qkuser", "s3cret");
        return s;
    }

    // A fresh start for the next case of a table: new node, new terminal, empty log.
    void restart() {
        // The log object survives, so its files are removed by hand between the two halves. SetUp
        // builds a new world, so replies a test added and lines it journaled are gone afterwards.
        TearDown();
        for (const char *file : {"detailed_info", "failed.csv"}) std::filesystem::remove(log.dir / file);
        std::filesystem::remove_all(log.dir / kIp);
        SetUp();
    }

    void write_config(const std::string &text) { std::ofstream(log.dir / "config.ini") << text; }
    std::filesystem::path topo_dir() const { return log.dir / kIp / "topo"; }

    // What the operator types; `close` ends the input after it.
    void type(const std::string &text, bool close = false) {
        // No line end is added, so the text must bring its own. An empty text skips the write,
        // which lets type("", true) only end the input.
        if (!text.empty()) {
            ASSERT_EQ(::write(input_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        if (close) {
            ::close(input_[1]);
            // Marks the end as closed for TearDown; typing more text after this fails the
            // assertion, since the write goes to -1.
            input_[1] = -1;
        }
    }
    // Everything the questions printed.
    std::string printed() const {
        std::fflush(out_);
        std::string text;
        std::rewind(out_);
        // Reading right to the end leaves the position there, so later questions append and the
        // next call returns the old and new text together. The int keeps EOF distinct from a 0xFF
        // byte.
        for (int c; (c = std::fgetc(out_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
    // Commands sent to the host, without the login's own line.
    std::vector<std::string> sent(const std::string &host = kIp) const {
        std::vector<std::string> lines;
        // Only the exact login line is dropped; a Ctrl-C stays in the list as "^C".
        for (auto &line : world->lines(host))
            if (line != "bind 'set enable-bracketed-paste off'") lines.push_back(line);
        return lines;
    }
    bool sent_line(const std::string &line, const std::string &host = kIp) const {
        const auto lines = sent(host);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // No WARNING, ERROR or CRITICAL line in the detailed log.
    bool quiet() const {
        const std::string text = log.text();
        // Level names are padded to eight characters, as in "ERROR" plus three spaces, so the bare
        // word inside a message does not count.
        for (const char *level : {" - WARNING  - ", " - ERROR    - ", " - CRITICAL - "})
            if (text.find(level) != std::string::npos) return false;
        return true;
    }

    TempLog log;
    std::shared_ptr<ScriptedWorld> world;
    // Optional so that TearDown can end the scope and a later SetUp can open another on the new
    // world.
    std::optional<ScopedSessionFactory> use_world;

  private:
    struct Saved {
        std::string cfg, advanced;
        bool no_qora, in_docker, without_sudo, local_test, performance;
        int port;
        std::string cluster_type;
    } saved_;
    // Read end first, write end second; -1 means not open.
    int input_[2] = {-1, -1};
    std::FILE *out_ = nullptr;
    std::unique_ptr<LineReader> reader_;
    std::optional<Question_Terminal> previous_terminal_;
};
