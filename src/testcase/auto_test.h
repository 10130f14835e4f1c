// AUTO_TEST: the automatic diagnosis. The collective test runs over the whole host list; while it
// fails, the failing hosts are cut into smaller groups that are tested at once, until the first
// group left has two hosts or fewer. On what is left the ping test, the RDMA write test (host and
// GPU memory) and last a GPU peer-to-peer check run; each stage ends the diagnosis at the first
// kind of fault it proves. The diagnosis reports through the log only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/list_utils.h"
#include "testcase/run_test_base.h"

// One group's verdict in a stage: true, false, or none (a test skipped without a verdict).
using Group_Verdict = std::optional<bool>;

// A list of groups as messages show it: [['a', 'b'], ['c']].
std::string format_groups(const std::vector<Host_Group> &groups);
// A list of verdicts as messages show it: [true, false, none].
std::string format_verdicts(const std::vector<Group_Verdict> &verdicts);

class AUTO_TEST : public Run_Test_Base {
  public:
    AUTO_TEST(const Run_Context &run, std::string cluster_type);

    // Runs the diagnosis to its end (the argument is not used); its findings are in the log and
    // the result is always true. Errors of the preparation (an unusable setting) leave it; errors
    // of a group's test count as that group's failure.
    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

    // One stage: a test instance per group, all run at once; one verdict per group in group
    // order. An error that a group's test passes up is logged with the group and counts as false.
    virtual std::vector<Group_Verdict> _vcoll_perf_test(const std::vector<Host_Group> &groups);
    virtual std::vector<Group_Verdict> _ping_test(const std::vector<Host_Group> &groups);
    virtual std::vector<Group_Verdict> _ib_write_test(const std::vector<Host_Group> &groups);
    // The GPU peer-to-peer check over the hosts: true when it found nothing. Never throws.
    virtual bool _p2p_test(const Host_Group &hosts);

    // Runs execute_test(true) of every instance at once, one pool task each; the results in
    // instance order (false where the test passed an error up).
    std::vector<bool> _multipul_run(const std::vector<Run_Test_Base *> &tests, const std::vector<Host_Group> &groups);

    // Super-node systems: the cable check from the run's first host; throws when it fails.
    void _check_cable_connectable();
    // Other systems: the P2P script on one host; throws when the host fails.
    void _p2p_single_test(const std::string &host);

    // Appends whole lines to the diagnosis result file (several pool tasks write it at once).
    void add_result(const std::string &text);
    // A context for a test of the group: the run's account, log root and configuration.
    Run_Context group_context(const Host_Group &group) const;

    std::string cluster_type_;
    std::string result_file_;
    std::string p2p_s_executable_;  // as configured; empty when not set
    std::string p2p_executable_;
    std::string p2p_to_limit_;  // whole seconds

  private:
    // The network stages on the groups the bisection left.
    void network_stages(const std::vector<Host_Group> &groups);
    bool super_node_check(const Host_Group &hosts);
    bool per_host_check(const Host_Group &hosts);

    std::mutex result_mutex_;
};
