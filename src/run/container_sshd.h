// Sets up the SSH server inside a container: installs it when missing, keeps one backup of its
// configuration, makes it listen on port 2222 (and 22) with root login, checks and restarts it.
// Console output only; any failing step ends the program with status 1.
#pragma once

#include <string>
#include <vector>

class SSHInstaller {
  public:
    explicit SSHInstaller(std::string port = "2222", std::string sshd_config_file = "/etc/ssh/sshd_config",
                          const std::string &backup_suffix = ".bak");
    void run();

    void _ensure_root();
    void install_openssh();
    void backup_config();
    void update_sshd_config();
    void validate_and_restart();
    std::string _run(const std::string &command, const std::string &description = "");
    [[noreturn]] void _fatal(const std::string &message);

    std::string port;
    std::string sshd_config_file;
    std::string backup_config_file;
    std::string cmd_pre;
};

// The configuration text with the port and root-login lines rewritten as the installer does.
std::string rewrite_sshd_config(const std::string &text, const std::string &port);
