// The run-wide settings record and the program directory.
#include "global_var.h"

#include <filesystem>

Global_Var global_var;

// Returns a copy made under the lock, so the caller's string is unaffected by later writes.
std::string Global_Var::cluster_type() const {
    std::lock_guard lock(mutex_);
    return cluster_type_;
}

void Global_Var::set_cluster_type(std::string value) {
    std::lock_guard lock(mutex_);
    cluster_type_ = std::move(value);
}

std::map<std::string, std::string> Global_Var::mlx_list() const {
    std::lock_guard lock(mutex_);
    return mlx_list_;
}

void Global_Var::set_mlx_list_entry(const std::string &host, std::string devices) {
    std::lock_guard lock(mutex_);
    // A second call for the same host replaces its earlier entry.
    mlx_list_[host] = std::move(devices);
}

bool Global_Var::is_super_node() const {
    std::lock_guard lock(mutex_);
    return is_super_node_;
}

void Global_Var::set_is_super_node(bool value) {
    std::lock_guard lock(mutex_);
    is_super_node_ = value;
}

void Global_Var::init_paths(const std::string &program_dir) {
    // Must come first, since both default paths below are built from script_path.
    script_path = program_dir;
    DFT_CFG_FILE = default_cfg_file();
    DFT_ADVANCED_CFG_FILE = default_advanced_cfg_file();
}

std::string bin_path() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; the current directory then stands
    // in for the link's target directory.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path().string();
    return exe.parent_path().string();
}
