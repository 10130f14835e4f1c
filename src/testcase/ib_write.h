// IB_Write_Test: RDMA write bandwidth between the active RDMA devices of host pairs.
#pragma once

#include <string>

#include "testcase/run_test_base.h"

class IB_Write_Test : public Run_Test_Base {
  public:
    IB_Write_Test(const Run_Context &run, std::string cluster_type);

    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    std::string cluster_type_;
};
