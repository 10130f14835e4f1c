#include "testcase/ib_write.h"

IB_Write_Test::IB_Write_Test(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备执行ib_write测试");
}

bool IB_Write_Test::execute_test(bool) { throw Test_Error("ib_write: not built yet"); }
void IB_Write_Test::_pre_run() {}
void IB_Write_Test::_run_test() {}
void IB_Write_Test::_post_run() {}
