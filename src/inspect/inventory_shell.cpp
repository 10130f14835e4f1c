// Inventory_Shell, the inventory's failure site, and the small host facts the inventory
// operations share.
#include "inspect/inventory_shell.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <utility>

#include "executor/multi_executor.h"
#include "parse/inventory.h"
#include "remote/remote_command.h"

namespace {

// Sends the inventory's commands and remembers the latest one per thread, so that _gen_topo can
// name it after a failure. Shells on the same thread share this one variable, which _gen_topo
// clears before it starts on a host.
thread_local std::string failure_site;

}  // namespace

Inventory_Shell::Inventory_Shell(Session &session, Logger &logger, std::string ip, std::string operation)
    : session_(session), logger_(logger), ip_(std::move(ip)), operation_(std::move(operation)) {}

std::string Inventory_Shell::run(const std::string &command) {
    logger_.logf(DEBUG, "[{}] {}执行：['{}']", ip_, operation_, command);
    return run_quietly(command);
}

std::string Inventory_Shell::run_quietly(const std::string &command) {
    // Set before sending: if send_command throws, the site already names the command that failed.
    failure_site = fmt::format("{} ['{}']", operation_, command);
    return send_command(session_, command);
}

std::string inventory_failure_site() {
    return failure_site;
}

void reset_inventory_failure_site() {
    failure_site.clear();
}

bool is_arm_arch() {
    // When uname fails, the machine counts as not Arm.
    utsname names{};
    if (uname(&names) != 0) return false;
    return is_arm_machine(names.machine);
}

std::string Multi_Executor::_get_pcie_folder_from_addr(const std::string &pcie_addr) {
    return "/sys/bus/pci/devices/" + pcie_addr;
}
