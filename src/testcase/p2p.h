// P2P_Test: GPU-to-GPU and GPU-to-host bandwidth inside each host.
#pragma once

#include "testcase/run_test_base.h"

class P2P_Test : public Run_Test_Base {
  public:
    explicit P2P_Test(const Run_Context &run);

    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;
};
