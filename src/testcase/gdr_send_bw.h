// GDR_Send_BW_Test: RDMA send bandwidth between GPU memories of neighbouring hosts. Each host in
// turn serves the perftest send tool on its first active RDMA device while the next host in the
// list runs the client against it (the host-disjoint pairs of a round at once); each host's output
// file is then judged against a threshold.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "log/held_lines.h"
#include "testcase/run_test_base.h"

class GDR_Send_BW_Test : public Run_Test_Base {
  public:
    explicit GDR_Send_BW_Test(const Run_Context &run);

    // True when the test ran to its verdict and every host passed.
    bool execute_test(bool auto_test = false) override;

    // One pair: `local` serves, `peer` runs the client. Returns the local host's output text.
    std::string single_run(const std::string &local, const std::string &peer);
    // The same with the pair's log lines held in `lines`, for a pair that runs beside others.
    std::string single_run(const std::string &local, const std::string &peer, Held_Lines &lines);

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    // The pairs of one round, those without a host in common at once; the first error in pair
    // order is passed on once the round's running pairs have finished.
    void run_round(const std::vector<std::size_t> &locals);
    // The first active RDMA device of the host from the detailed log; ERROR and Test_Error when
    // the record is missing.
    std::string active_device(const std::string &host, Held_Lines &lines) const;
    // How long the client may take: the tool's start and its transfer at a modest rate.
    std::chrono::milliseconds client_wait() const;

    std::string test_exec_;  // one shell word
    std::string iteration_;
    std::string packet_size_;
    std::string qora_dev_;
    std::string parallel_pairs_;  // pairs at once; "0": all of a round
    double bw_limit_ = 0;  // MB/s
    bool passed_ = false;
};
