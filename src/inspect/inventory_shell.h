// One command at a time on an inventory session, and the helpers the inventory operations of
// Multi_Executor (inspect/inventory*.cpp) share.
#pragma once

#include <string>

#include "log/logger.h"

class Session;

// True when the machine that runs the tool (not a node) has an Arm processor.
bool is_arm_arch();

// One command at a time on an open session, as the inventory sends them: the command line is
// logged at DEBUG as "[{ip}] {operation}执行：['{command}']" (unless sent quietly), then the
// reply is read up to the prompt (send_command: the echoed command line and the output; a
// command that does not finish in time raises Session_Error rather than pass for an answer).
// The last command sent is kept for the failure report of the generation.
class Inventory_Shell {
  public:
    Inventory_Shell(Session &session, Logger &logger, std::string ip, std::string operation);

    std::string run(const std::string &command);
    std::string run_quietly(const std::string &command);

  private:
    Session &session_;
    Logger &logger_;
    std::string ip_;
    std::string operation_;
};

// Where the inventory of the current thread was when it failed: the operation and the last
// command it sent ("" before any). Read by _gen_topo for its DEBUG failure report.
std::string inventory_failure_site();
void reset_inventory_failure_site();
