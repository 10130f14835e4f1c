#include "testcase/p2p_s.h"

P2P_Test_S::P2P_Test_S(const Run_Context &run) : Run_Test_Base(run) { logger.log(DEBUG, "准备执行p2p_s测试"); }

bool P2P_Test_S::execute_test(bool) { throw Test_Error("p2p_s: not built yet"); }
void P2P_Test_S::_pre_run() {}
void P2P_Test_S::_run_test() {}
void P2P_Test_S::_post_run() {}
