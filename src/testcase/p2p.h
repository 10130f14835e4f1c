// P2P_Test: GPU-to-GPU and GPU-to-host bandwidth inside each host. Every host at once records its
// GPU topology matrix and the P2P program's bandwidth table in its own log file; each figure is
// then judged against the threshold of its pair's topological distance (D2D) or the one
// GPU-to-CPU threshold (D2H), and every host gets its PASS or FAIL line in `result`.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "parse/p2p.h"
#include "testcase/p2p_result_file.h"
#include "testcase/run_test_base.h"

class P2P_Test : public Run_Test_Base {
  public:
    explicit P2P_Test(const Run_Context &run);

    // True when every host passed.
    bool execute_test(bool auto_test = false) override;

    // Whether the cluster's GPUs are model KV71, from the first host's GPU0 inventory file.
    bool is_KV71() const;
    // One host's run: its log file holds the matrix and the table, or the reason it has none.
    // Throws when the host could not run the program (the reason is logged).
    void run_single(const std::string &host);
    // One host's verdict on its log file; the failed figures are appended to it.
    bool analyze_single_result(const std::string &host);

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    std::string host_file(const std::string &host) const { return log_dir + "/" + host; }

    std::unique_ptr<P2P_Result_File> result_file_;  // shared with other instances running at once
    std::string test_exec_;                         // as configured, for messages
    std::string program_;                           // the same as one shell word
    std::chrono::seconds to_limit_{0};
    P2P_Requirements requirements_;
    bool passed_ = false;
};
