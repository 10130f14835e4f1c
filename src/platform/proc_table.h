// A reader of the process table from /proc.
#pragma once

#include <string>
#include <vector>

struct Process_Info {
    int pid = 0;
    std::string name;     // /proc/PID/comm
    std::string cmdline;  // arguments joined by single blanks
};

// Every process that could be read; processes that vanish mid-walk are skipped.
std::vector<Process_Info> list_processes(const std::string &proc_root = "/proc");
