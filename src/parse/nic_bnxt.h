// The three Broadcom QoS checks on a NIC's niccli QoS dump (PFC_DSCP_NIC{n} of the inventory):
// their shell test lines and messages. The configured priorities and DSCP values go into the
// lines only after they have read as the decimal numbers they are; anything else is never handed
// to a shell and fails its check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class Bnxt_Check {
    PFC,   // the "PFC enabled" line names exactly the RoCE priority
    CNP,   // the CNP priority's entry carries the CNP DSCP
    RoCE,  // the RoCE priority's entry carries the RoCE DSCP
};

// Section `roce` of the configuration, as read (nothing when a key is missing).
struct Bnxt_Qos_Refs {
    std::optional<std::string> roce_prio;
    std::optional<std::string> roce_dscp;
    std::optional<std::string> cnp_prio;
    std::optional<std::string> cnp_dscp;
};

// One check ready to run: the shell test line (exit status 0 = pass) and, when a value is not a
// plain decimal number, why the line must not run (the check then fails).
struct Bnxt_Check_Line {
    std::string command;
    std::optional<std::string> refused;
};
Bnxt_Check_Line bnxt_check_line(Bnxt_Check check, const std::string &dump_path, const Bnxt_Qos_Refs &refs);

// "Pass: 网卡 {device} ... success" / "Fail: 网卡 {device} ... fail" of one check.
std::string bnxt_check_message(Bnxt_Check check, bool passed, std::string_view device, const Bnxt_Qos_Refs &refs);
