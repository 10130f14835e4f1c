// VCOLL_Perf_Test: the collective library's performance program over MPI, launched from the first
// host on consecutive groups of hosts (several groups at once, each from a session of its own);
// each group is judged by the launch's exit status, the program's data check and the bus bandwidth
// of its 1 GiB row.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "log/held_lines.h"
#include "testcase/run_test_base.h"

class VCOLL_Perf_Test : public Run_Test_Base {
  public:
    VCOLL_Perf_Test(const Run_Context &run, std::string cluster_type);

    // True when nothing failed. With `auto_test` (the automatic diagnosis) the whole host list is
    // one launch and the verdicts are added to the shared summary file instead of replacing it.
    // A missing launcher or program, or an unusable setting, ends the test with a Test_Error (a
    // Setup_Error for the launch host's launcher or program); in the diagnosis so does a launcher
    // that refused every launch's command line, after the verdicts.
    bool execute_test(bool auto_test = false) override;

    // The management interface names of the hosts, in host order (a host whose output names no
    // interface with its address adds none).
    std::vector<std::string> get_socket_ifname();

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    void read_settings();
    // The start of every launch line: time limit, launcher, MPI options, management network.
    void build_launch_prefix();
    // Logs the launch host's empty session slots in before the launches, a few at a time.
    void open_launch_sessions(const std::string &launch_host, std::vector<std::unique_ptr<Session>> &sessions) const;
    // Launches one group from the open session, its lines held in `lines`, and writes its result
    // file; `launched` is called once the launch line is sent. False when the launch failed.
    bool run_group(Session &session, std::size_t number, const std::vector<std::string> &group, Held_Lines &lines,
                   const std::function<void()> &launched) const;
    std::chrono::milliseconds launch_wait() const;
    // Logs the text at ERROR and throws it as a Setup_Error.
    [[noreturn]] void fail_setup(const std::string &text) const;
    // In the diagnosis: a Setup_Error when the launcher refused every launch's command line.
    void check_launcher_refusal() const;

    std::string cluster_type_;  // kept for the diagnosis; the launch does not depend on it
    bool auto_test_ = false;
    bool error_occur_ = false;

    std::string mpi_cmd_;                     // the launch prefix
    std::vector<std::string> log_file_list_;  // one result file per group, in group order
    std::vector<std::vector<std::string>> group_hosts_;  // the hosts of each group, in group order
    std::vector<std::string> socket_ifname_;

    std::string test_exec_;   // as configured (messages)
    std::string executable_;  // without its quotes, as one shell word
    std::size_t test_group_size_ = 1;
    std::string parallel_groups_;  // launches at once; "0": all groups
    std::string test_to_;  // whole seconds; "0" for no limit
    std::string test_bw_limit_;
    std::string mpi_env_;
    std::string test_param_;
    std::string test_env_;  // grows by the NIC and interface options
    std::string slots_;     // per host of the -host list
};
