// P2P_Test_S: the super-node P2P test across the hosts of a super-node system.
#pragma once

#include "testcase/run_test_base.h"

class P2P_Test_S : public Run_Test_Base {
  public:
    explicit P2P_Test_S(const Run_Context &run);

    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;
};
