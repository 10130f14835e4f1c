// VCOLL_Perf_Test: the collective library's performance program over MPI, launched per group of hosts.
#pragma once

#include <string>

#include "testcase/run_test_base.h"

class VCOLL_Perf_Test : public Run_Test_Base {
  public:
    VCOLL_Perf_Test(const Run_Context &run, std::string cluster_type);

    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    std::string cluster_type_;
};
