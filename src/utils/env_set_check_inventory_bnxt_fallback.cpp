// Stand-in for Multi_Executor::_bnxt_init_cmd until the compute-NIC discovery, which owns it, is
// built in: a weak definition, replaced by the real one at link time. Remove this file then.
#include <stdexcept>

#include "utils/env_set_check.h"

__attribute__((weak)) std::pair<std::string, std::string> Multi_Executor::_bnxt_init_cmd(const std::string &host,
                                                                                        Session &) {
    throw std::runtime_error("[" + host + "] niccli command syntax is not available in this build");
}
