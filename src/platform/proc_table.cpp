// /proc walk for the process table.
#include "platform/proc_table.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// An empty file still counts as read: inserting no characters sets failbit on buf, not on in, so a
// process with an empty cmdline is kept.
bool read_all(const fs::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    out = buf.str();
    return !in.bad();
}
}  // namespace

std::vector<Process_Info> list_processes(const std::string &proc_root) {
    std::vector<Process_Info> out;
    std::error_code ec;
    // A root that cannot be opened gives an empty list, and an error mid-walk ends the loop with
    // the entries gathered so far.
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        Process_Info info;
        try {
            info.pid = std::stoi(name);
        } catch (...) {
            continue;
        }
        std::string comm, raw;
        if (!read_all(it->path() / "comm", comm) || !read_all(it->path() / "cmdline", raw)) continue;
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
        info.name = comm;
        while (!raw.empty() && raw.back() == '\0') raw.pop_back();
        // Arguments are separated by NUL bytes. With the trailing ones already gone, "ls\0-l\0"
        // becomes "ls -l" with no blank at the end.
        for (char &c : raw)
            if (c == '\0') c = ' ';
        info.cmdline = raw;
        out.push_back(std::move(info));
    }
    return out;
}
