// AUTO_TEST: the automatic diagnosis. The collective test runs over the whole host list; while it
// fails, groups of hosts are tested at once (testcase/fault_search.h) until the faulty hosts or
// links are named. On the failing pairs left the ping test, the RDMA write test (host and GPU
// memory) and last a GPU peer-to-peer check run; each stage ends the diagnosis at the first kind
// of fault it proves. The diagnosis reports through the log and an account in auto_test/result.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <memory>
#include <vector>

#include "base/list_utils.h"
#include "testcase/fault_search.h"
#include "testcase/run_test_base.h"

// One group's verdict in a stage: true, false, or none (a test skipped without a verdict).
using Group_Verdict = std::optional<bool>;

// A list of groups as messages show it: [['a', 'b'], ['c']].
std::string format_groups(const std::vector<Host_Group> &groups);
// A list of verdicts as messages show it: [true, false, none].
std::string format_verdicts(const std::vector<Group_Verdict> &verdicts);

// Ends the diagnosis: a stage's test failed before its first login, or the first collective
// round failed for its settings or its launch host (a Setup_Error), so every group would fail the
// same way. Its text is the test's error.
class Diagnosis_Stop : public std::runtime_error {
  public:
    Diagnosis_Stop(const std::string &text, bool after_login) : std::runtime_error(text), after_login_(after_login) {}
    bool after_login() const { return after_login_; }

  private:
    bool after_login_;
};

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
    // order. An error that a group's test passes up counts as false and is logged with the group
    // unless the test logged it; an error before the first login throws Diagnosis_Stop.
    virtual std::vector<Group_Verdict> _vcoll_perf_test(const std::vector<Host_Group> &groups);
    virtual std::vector<Group_Verdict> _ping_test(const std::vector<Host_Group> &groups);
    virtual std::vector<Group_Verdict> _ib_write_test(const std::vector<Host_Group> &groups);
    // The GPU peer-to-peer check over the hosts: true when it found nothing. Never throws.
    virtual bool _p2p_test(const Host_Group &hosts);

    // Runs execute_test(true) of every instance at once, one pool task each; the results in
    // instance order (false where the test passed an error up). The first instance starts alone:
    // the others start when it is about to log in, and do not run when it failed before that
    // (Diagnosis_Stop is thrown then; also for its Setup_Error in the first collective round).
    std::vector<bool> _multipul_run(const std::vector<Run_Test_Base *> &tests, const std::vector<Host_Group> &groups);
    // One test of kind Test per group (kept in `owned`), run side by side by _multipul_run.
    template <class Test>
    std::vector<bool> _run_per_group(const std::vector<Host_Group> &groups, std::vector<std::unique_ptr<Test>> &owned);

    // Super-node systems: the cable check from the run's first host; throws when it fails.
    void _check_cable_connectable();
    // Other systems: the P2P script on one host; throws when the host fails.
    void _p2p_single_test(const std::string &host);

    // Appends whole lines to the diagnosis result file (several pool tasks write it at once).
    void add_result(const std::string &text);
    // A conclusion of the diagnosis: a line of the result file and of the run report.
    void conclude(const std::string &text);
    // A context for a test of the group: the run's account, log root and configuration.
    Run_Context group_context(const Host_Group &group) const;

    std::string cluster_type_;
    std::string result_file_;
    std::string p2p_s_executable_;  // as configured; empty when not set
    std::string p2p_executable_;
    std::string p2p_to_limit_;  // whole seconds

  private:
    // One round of the search: the collective test on the groups, logged, its files kept.
    std::vector<bool> collective_round(const std::vector<Host_Group> &groups);
    // The round's per-group collective files, copied where a later round cannot overwrite them.
    void keep_round_files(const std::vector<Host_Group> &groups);
    // The search's conclusion: the ERROR lines and the account's last lines.
    void report_search(const Fault_Search_Outcome &outcome);
    // The network stages on the groups the search ended on; `named`: the search named a host,
    // a link or a pair at fault.
    void network_stages(const std::vector<Host_Group> &groups, bool named);
    bool super_node_check(const Host_Group &hosts);
    bool per_host_check(const Host_Group &hosts);

    std::mutex result_mutex_;
    std::size_t round_ = 0;
    bool setup_error_stops_ = false;  // during the first collective round
};
