#include "testcase/p2p.h"

P2P_Test::P2P_Test(const Run_Context &run) : Run_Test_Base(run) { logger.log(DEBUG, "准备执行p2p测试"); }

bool P2P_Test::execute_test(bool) { throw Test_Error("p2p: not built yet"); }
void P2P_Test::_pre_run() {}
void P2P_Test::_run_test() {}
void P2P_Test::_post_run() {}
