#include "testcase/vcoll_perf.h"

VCOLL_Perf_Test::VCOLL_Perf_Test(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备执行VCOLL Perf测试");
}

bool VCOLL_Perf_Test::execute_test(bool) { throw Test_Error("vcoll_perf: not built yet"); }
void VCOLL_Perf_Test::_pre_run() {}
void VCOLL_Perf_Test::_run_test() {}
void VCOLL_Perf_Test::_post_run() {}
