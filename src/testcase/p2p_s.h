// P2P_Test_S: the super-node P2P test. The super-node script runs once, from the lowest-addressed
// host, over all hosts of the test, which must form an unbroken run of addresses; the configured
// hosts that take part are named by the bitmap USE_NODE. The script's JSON result turns into
// messages and one verdict line in `result`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "parse/p2p_s.h"
#include "testcase/p2p_result_file.h"
#include "testcase/run_test_base.h"

// Adds the transfers of a P2P script's result to the run's figures: the super-node's (`test`
// "p2p_s", `host` its hosts) or one host's in the diagnosis ("auto_test").
void record_p2p_transfers(const std::string &test, const std::string &host, const P2P_S_Result &result);

class P2P_Test_S : public Run_Test_Base {
  public:
    explicit P2P_Test_S(const Run_Context &run);

    // Never lets an error out: it is logged and the result file keeps no verdict. True when the
    // test reached its verdict and passed.
    bool execute_test(bool auto_test = false) override;

    // USE_NODE for the configured hosts (in their current order) and the test's hosts.
    std::string _construct_use_node() const;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    // A configuration value that must be set; the error names section and key.
    std::string setting(const std::string &key) const;
    // Judges the script's last line (its JSON result with the exit status glued to it).
    void judge(const std::string &reply);
    void add_result(const std::string &text) const;

    bool auto_test_ = false;
    std::unique_ptr<P2P_Result_File> result_file_;  // shared with other instances running at once
    std::string executable_;                        // as configured
    double to_limit_ = 0;                           // seconds
    std::string to_limit_text_;
    std::vector<std::string> origin_host_list_;
    bool all_success_ = true;
};
