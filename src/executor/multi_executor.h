// Multi_Executor: runs one named per-host operation on every host at once, in a pool of worker
// threads, and folds the per-host results into one verdict. One executor per phase: build it with
// the command name, call run() once, then read the sudo results (after "pre_set").
//
// Per-host operations are methods named in operations.h and defined beside their concern
// (preset/, inspect/, the reachability check here); run() and has_operation() are defined in
// run/operation_table.cpp, above every operation, so that nothing here calls up. Each operation
// opens its own sessions (make_session), catches its own expected errors, logs them with the host
// prefix and returns a success flag. Several workers run at once: anything an operation writes
// besides its own sessions goes through the locked setters below or the run-wide tables of
// global_var.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/pcie_tree.h"
#include "executor/host_tables.h"
#include "executor/run_context.h"
#include "log/logger.h"

class Session;

class Multi_Executor {
  public:
    using Operation = std::function<bool(const std::string &host)>;

    Multi_Executor(std::string command, Run_Context context);

    // Looks the command up and runs it on every host: true when every host succeeded.
    // An unknown command throws std::invalid_argument before any host is contacted. A worker's
    // Exit_Request is thrown on after every other task has finished.
    bool run();

    // The fan-out of run(): operation(host) for every host in a pool of fan_out(hosts) threads,
    // results folded as the tasks finish; an error escaping a task is logged and counts as failure.
    bool _multiple_wait(const Operation &operation);

    // Threads for `tasks` per-host tasks: the run's fan-out width (executor/fan_out.h).
    static std::size_t fan_out(std::size_t tasks);

    // True when `command` names a per-host operation of the table.
    static bool has_operation(const std::string &command);

    // The hosts whose task failed (gave false or raised) in any fan-out of this executor so far,
    // in host-list order.
    std::vector<std::string> failed_hosts() const;

    // Sudo results of "pre_set", safe for concurrent writers.
    bool check_sudo() const;
    std::vector<std::string> get_sudo_failure_ip() const;
    void set_passwordless_sudo(bool value);
    void add_no_sudo_privilege_ip(const std::string &host);

    // "pre_set" over all hosts, in rounds that each end on every host before the next starts
    // (preset/preset.cpp): basics, sudo, groups and the host's public key; the other hosts' keys
    // into its authorized_keys; key logins to the other hosts and the login shell. Key pair and
    // authorized_keys of a home that several hosts share are its writer's alone (home_writer).
    // _try_preset_env is the same for one host alone.
    bool _run_preset();
    bool _preset_until_keys(const std::string &host, Host_Table<std::string> &keys);
    // The spreading round leaves its session in `open` for the host's last round, which takes it
    // (or logs in anew when there is none).
    bool _preset_spread_keys(const std::string &host, const std::map<std::string, std::string> &keys,
                             Host_Table<std::shared_ptr<Session>> &open);
    bool _preset_after_keys(const std::string &host, Host_Table<std::shared_ptr<Session>> &open);

    // The sudo step of "pre_set": true when the account has password-less sudo on the host,
    // already or after configuring it through `session`, which is then left in a root shell.
    bool _set_up_sudo_auth(Session &session, const std::string &host);

#define QK_OPERATION(name, method) bool method(const std::string &host);
#include "executor/operations.h"
#undef QK_OPERATION

    // --- Node inspection helpers, run inside the per-host operations (one file per concern) ---
    // Inventory and topology (inspect/inventory*.cpp).
    bool _gen_topo(const std::string &ip, const std::string &log_dir);
    void _gen_gpu_topo(const std::string &ip, const std::string &log_dir, Session &session, Pcie_Tree &tree);
    void _gen_gpu_info_file(const std::string &ip, int gpu_index, const std::string &pcie_addr,
                            const std::string &topo_folder);
    void _gen_nic_info_file(const std::string &ip, int nic_index, const std::string &pcie_addr,
                            const std::string &topo_folder);
    static std::string _get_pcie_folder_from_addr(const std::string &pcie_addr);
    bool identify_topo(const std::string &ip, Session &session);
    bool is_OAM(const std::string &ip);
    bool is_KV71(const std::string &ip);
    bool is_KV72(const std::string &ip);
    bool is_KV73(const std::string &ip);
    bool is_VantorlinkSwitchBox(const std::string &ip);
    bool is_Vuzavirov16Cube(const std::string &ip);
    // Compute-NIC discovery (inspect/discovery.cpp).
    void _get_calc_ib_and_cluster_no_qora(const std::string &host, const std::string &ibstat_text);
    std::pair<std::string, std::string> _bnxt_init_cmd(const std::string &host, Session &session);
    // Pre-check system items (inspect/precheck*.cpp).
    void cpu_mode_check(const std::string &ip);
    void check_lock_in_memory_size(const std::string &ip, Session &session, const std::string &limit);
    void get_hostname(const std::string &ip, Session &session);
    // Pre-check GPU block (inspect/precheck_gpu.cpp); sets `failed` on a failing item.
    void _check_gpu_items(const std::string &ip, Session &session, bool &failed);
    // Pre-check NIC items, RDMA records and driver check (inspect/precheck_nic*.cpp).
    void _check_nic_items(const std::string &ip, Session &session, bool &failed);
    void _log_rdma_records(const std::string &ip, Session &session, bool &failed);
    bool net_driver_check(const std::string &ip, bool only_mlx);

    const std::string command;
    const Run_Context context;
    Logger &logger;  // context.logger

    // Host address -> PCIe tree, filled by the inventory step of the pre-check; safe for
    // concurrent writers.
    Host_Table<Pcie_Tree> all_topo_tree;

  private:
    mutable std::mutex failed_mutex_;
    std::set<std::string> failed_;
    mutable std::mutex sudo_mutex_;
    bool passwordless_sudo_ = true;
    std::vector<std::string> no_sudo_privilege_ips_;
};
