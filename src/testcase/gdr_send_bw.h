// GDR_Send_BW_Test: RDMA send bandwidth between GPU memories of neighbouring hosts. Each host in
// turn serves the perftest send tool on its first active RDMA device while the next host in the
// list runs the client against it; each host's output file is then judged against a threshold.
#pragma once

#include <chrono>
#include <string>

#include "testcase/run_test_base.h"

class GDR_Send_BW_Test : public Run_Test_Base {
  public:
    explicit GDR_Send_BW_Test(const Run_Context &run);

    // True when the test ran to its verdict and every host passed.
    bool execute_test(bool auto_test = false) override;

    // One pair: `local` serves, `peer` runs the client. Returns the local host's output text.
    std::string single_run(const std::string &local, const std::string &peer);

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    // The first active RDMA device of the host from the detailed log; ERROR and Test_Error when
    // the record is missing.
    std::string active_device(const std::string &host);
    // How long the client may take: the tool's start and its transfer at a modest rate.
    std::chrono::milliseconds client_wait() const;

    std::string test_exec_;  // one shell word
    std::string iteration_;
    std::string packet_size_;
    std::string qora_dev_;
    double bw_limit_ = 0;  // MB/s
    bool passed_ = false;
};
