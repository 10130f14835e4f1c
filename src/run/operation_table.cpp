// Multi_Executor::run and has_operation: a phase's command name looked up in the table of per-host
// operations. The table lives with the run driver, not with the executor, because the operations
// it names are defined in preset/ and inspect/, above the executor: the executor never calls up.
#include <map>
#include <stdexcept>
#include <string>

#include "executor/multi_executor.h"

namespace {

using Method = bool (Multi_Executor::*)(const std::string &);

const std::map<std::string, Method> &operation_table() {
    static const std::map<std::string, Method> operations = {
#define QK_OPERATION(name, method) {name, &Multi_Executor::method},
#include "executor/operations.h"
#undef QK_OPERATION
    };
    return operations;
}

}  // namespace

bool Multi_Executor::has_operation(const std::string &command) {
    return operation_table().count(command) != 0;
}

bool Multi_Executor::run() {
    const auto &operations = operation_table();
    const auto it = operations.find(command);
    if (it == operations.end()) throw std::invalid_argument("unknown per-host operation: " + command);
    // The preset spreads keys between hosts: it runs in rounds over all hosts, not as one task each.
    if (command == "pre_set") return _run_preset();
    const Method method = it->second;
    return _multiple_wait([this, method](const std::string &host) { return (this->*method)(host); });
}

