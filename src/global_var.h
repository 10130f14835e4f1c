// The run-wide settings record: one instance for the process, filled by the run driver from the
// options and read by every phase. Fields that per-host workers write while a phase runs are
// private and reached through locked accessors; everything else is written only by the main
// thread while no worker runs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct Global_Var {
    static constexpr const char *VERSION = "202510.0.05";
    static constexpr bool collect_dmesg = true;
    static constexpr int msg_len = 100;
    static constexpr const char *DEFAULT_QORA_PATH = "/opt/qora";
    static constexpr std::pair<const char *, const char *> res_table_header{"告警等级", "失败原因"};

    std::string script_path;            // directory of the running executable
    std::string DFT_CFG_FILE;           // script_path + "/config.ini" until resolved
    std::string DFT_ADVANCED_CFG_FILE;  // script_path + "/advanced_config.ini" until resolved

    bool run_without_sudo = false;
    bool local_test = true;
    bool skip_pre_check = false;
    std::string QORA_PATH = DEFAULT_QORA_PATH;
    bool debug_mode = false;
    bool run_performance_test = false;
    bool auto_test = false;
    std::string cpu_mode;
    std::string res_table_file = "data.csv";
    bool no_qora = false;
    bool in_docker = false;
    int ssh_port = 22;
    // [global] unreachable = skip (or --skip_unreachable): a host that cannot be reached or whose
    // preset fails is left out and the run goes on, while at most max_skip_share of the hosts are.
    bool skip_unreachable = false;
    double max_skip_share = 0.1;
    // The hosts left out of the run, each with why, in the order they were left out. Written by
    // the main thread between phases.
    std::vector<std::pair<std::string, std::string>> not_checked;
    // --strict: the normal end's status is 3 instead of 0 when the run recorded an ERROR.
    bool strict = false;
    // Each host name of config.ini's hosts -> the IPv4 address it resolved to at start-up, so that
    // the configuration's list read again later gives the run's addresses without a second lookup.
    std::map<std::string, std::string> host_addresses;
    static constexpr long long DEFAULT_MIN_COMPUTE_RATE = 200;
    long long min_compute_rate = DEFAULT_MIN_COMPUTE_RATE;  // Gb/s from which an RDMA card is a compute NIC
    std::string known_hosts_file;  // every local ssh client's only known-hosts file ("": ssh's own)

    // Written by per-host workers (each its own host's entry), read after the phase ends.
    std::string cluster_type() const;
    void set_cluster_type(std::string value);
    std::map<std::string, std::string> mlx_list() const;
    void set_mlx_list_entry(const std::string &host, std::string devices);
    bool is_super_node() const;
    void set_is_super_node(bool value);

    // Start-up defaults of the configuration paths (beside the executable), whatever -f chose.
    std::string default_cfg_file() const { return script_path + "/config.ini"; }
    std::string default_advanced_cfg_file() const { return script_path + "/advanced_config.ini"; }

    // Sets script_path and the two configuration paths from the executable's directory.
    void init_paths(const std::string &program_dir);

  private:
    mutable std::mutex mutex_;
    std::string cluster_type_;
    std::map<std::string, std::string> mlx_list_;
    bool is_super_node_ = false;
};

extern Global_Var global_var;

// The directory of the running executable, absolute.
std::string bin_path();
