// The selectable test table.
#include "testcase/registry.h"

const std::vector<std::string> &selectable_test_keys() {
    static const std::vector<std::string> keys = {"ping", "ib_write", "gdr_send_bw", "vcoll_perf", "p2p", "p2p_s"};
    return keys;
}
