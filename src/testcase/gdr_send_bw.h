// GDR_Send_BW_Test: RDMA send bandwidth between GPU memories of neighbouring hosts.
#pragma once

#include "testcase/run_test_base.h"

class GDR_Send_BW_Test : public Run_Test_Base {
  public:
    explicit GDR_Send_BW_Test(const Run_Context &run);

    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;
};
