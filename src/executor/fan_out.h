// How many hosts a phase works on at once. Per-host work waits on remote shells, so the width
// follows the host count, not the processor count; what bounds it is what each host's work holds
// on this machine: descriptors (terminals, the master connection, files) and processes (ssh
// clients; threads count against the same limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Fan_Out_Limits {
    std::uint64_t open_files = 0;  // soft RLIMIT_NOFILE
    std::uint64_t processes = 0;   // soft RLIMIT_NPROC; UINT64_MAX when unlimited
};

// Descriptors and processes one host's work may hold at once.
inline constexpr std::uint64_t FAN_OUT_FILES_PER_HOST = 16;
inline constexpr std::uint64_t FAN_OUT_PROCESSES_PER_HOST = 4;
// Descriptors kept for everything else (logs, standard streams, the console).
inline constexpr std::uint64_t FAN_OUT_SPARE_FILES = 64;

// The width for `tasks` tasks: all of them, or the configured `max_workers` (0: no setting) when
// smaller, then as many as the limits allow; never below 1.
std::size_t fan_out_width(std::size_t tasks, std::size_t max_workers, const Fan_Out_Limits &limits);

// This process's limits, after raising the soft open-file limit as far as the hard one allows
// (up to 1 << 20).
Fan_Out_Limits raise_fan_out_limits();

// The configured value of `max_workers`: empty means 0 (all hosts). False for anything that is
// not a whole number.
bool parse_max_workers(const std::string &value, std::size_t &out);

// The run's setting and limits, set by the run driver before the phases start.
void set_fan_out(std::size_t max_workers, const Fan_Out_Limits &limits);
// fan_out_width for the run's setting and limits (before set_fan_out: no setting, this process's
// limits as they are).
std::size_t run_fan_out_width(std::size_t tasks);
