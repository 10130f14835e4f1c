// Broadcom QoS checks of the pre-check's NIC items, run locally on the inventory's QoS dump.
#include <fmt/format.h>

#include "inspect/precheck_nic.h"
#include "log/logger.h"
#include "platform/shell.h"

// Each check runs even when an earlier one failed, so one pass reports all bad settings of the
// NIC.
void check_bnxt_qos(Logger &logger, const std::string &device, const std::string &dump_path,
                    const Bnxt_Qos_Refs &refs) {
    for (const Bnxt_Check check : {Bnxt_Check::PFC, Bnxt_Check::CNP, Bnxt_Check::RoCE}) {
        const Bnxt_Check_Line line = bnxt_check_line(check, dump_path, refs);
        std::string result;
        bool passed = false;
        // A refused line carries its reason in place of a result: nothing is run, and the check
        // counts as failed.
        if (line.refused) {
            result = *line.refused;
        } else {
            const ShellResult run = run_shell_cmd(line.command);
            // Only the exit status decides; the output is kept for the failure log.
            passed = run.status == 0;
            result = fmt::format("('{}', '{}', {})", run.out, run.err, run.status);
        }
        if (passed) {
            logger.log(DEBUG, bnxt_check_message(check, true, device, refs));
            continue;
        }
        logger.logf(DEBUG, "cmd:{}\n{}", line.command, result);
        logger.log(ERROR, bnxt_check_message(check, false, device, refs));
    }
}
