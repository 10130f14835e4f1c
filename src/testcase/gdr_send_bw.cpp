#include "testcase/gdr_send_bw.h"

GDR_Send_BW_Test::GDR_Send_BW_Test(const Run_Context &run) : Run_Test_Base(run) {
    logger.log(DEBUG, "准备执行gdr send bw测试");
}

bool GDR_Send_BW_Test::execute_test(bool) { throw Test_Error("gdr_send_bw: not built yet"); }
void GDR_Send_BW_Test::_pre_run() {}
void GDR_Send_BW_Test::_run_test() {}
void GDR_Send_BW_Test::_post_run() {}
