// Multi_Executor::_check_nic_items: the run's inputs of the pre-check's NIC items.
#include "inspect/precheck_nic.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/reply.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/inventory_shell.h"
#include "remote/remote_command.h"

// Gathers what check_nic_items needs from the run and passes it on. Exceptions are not caught
// here, so they reach the caller.
void Multi_Executor::_check_nic_items(const std::string &ip, Session &session, bool &failed) {
    // Kept in a local because the iterator below points into it.
    const auto lists = global_var.mlx_list();
    const auto listed = lists.find(ip);
    // Discovery failed on the host (its ERROR says why).
    if (listed == lists.end()) throw std::runtime_error(fmt::format("[{}] 没有计算网卡列表：识别计算网卡失败", ip));
    // The members are filled by position. The last one holds the session by reference and sends
    // its command only when called.
    const Nic_Items_Input input{ip,
                                context.log_dir + "/" + ip + "/topo",
                                context.log_dir + "/config.ini",
                                listed->second,
                                global_var.cluster_type(),
                                is_arm_arch(),
                                [&session] { return reply_last_line(send_command(session, "uname -r")); }};
    check_nic_items(input, logger, failed);
}
