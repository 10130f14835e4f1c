// Ping_Test: plain IP reachability between every ordered pair of hosts, over the management
// addresses on InfiniBand and over every pair of RDMA interface addresses on RoCE.
#pragma once

#include <string>

#include "testcase/run_test_base.h"

class Ping_Test : public Run_Test_Base {
  public:
    Ping_Test(const Run_Context &run, std::string cluster_type);

    // True when no pair failed (and when the test had nothing to do).
    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    // One ordered pair: pings, messages, its block of the report. False when it failed.
    bool run_pair(const std::string &source, const std::string &destination);
    // The RoCE pings of a pair, appended to `output`.
    bool ping_rdma_addresses(Session &session, const std::string &source, const std::string &destination,
                             std::string &output);
    // The pair's RDMA interface addresses from the detailed log; ERROR and Test_Error when missing.
    std::vector<std::string> rdma_addresses(const std::string &host, const char *whose);
    // Sends one ping command and judges its reply.
    bool ping_once(Session &session, const std::string &command, std::string &reply);

    std::string cluster_type_;
    std::string result_file_;
    std::string test_result_;
    bool error_occur_ = false;
    bool skip_ = false;
    bool auto_test_ = false;  // the diagnosis: result.txt is shared with other instances
    std::string packet_size_;
    std::string iteration_;
};
