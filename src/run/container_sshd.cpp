// SSH server set-up inside a container.
#include "run/container_sshd.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "base/trim.h"
#include "platform/process.h"

namespace {
// Flushes at once, so a step's heading is visible before a slow command starts, even when stdout
// is buffered.
void say(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}
}  // namespace

SSHInstaller::SSHInstaller(std::string port_, std::string config_file, const std::string &backup_suffix)
    : port(std::move(port_)), sshd_config_file(std::move(config_file)),
      backup_config_file(sshd_config_file + backup_suffix) {}

// The order matters. _ensure_root comes first because _run puts cmd_pre in front of each command,
// the backup is taken before the configuration is rewritten, and the restart comes last. A failing
// step throws Exit_Request, so the later ones do not run.
void SSHInstaller::run() {
    _ensure_root();
    install_openssh();
    backup_config();
    update_sshd_config();
    validate_and_restart();
    say(fmt::format("\n✅ SSH 配置完成\n端口: {}\nroot 登录: 已允许\n连接方式: ssh -p {} user@<IP>\n", port, port));
}

void SSHInstaller::_ensure_root() {
    if (geteuid() != 0) cmd_pre = "sudo";
}

void SSHInstaller::install_openssh() {
    if (run_process({"dpkg", "-s", "openssh-server"}, ChildEnv::inherit()).status == 0) return;
    _run("apt update", "更新 apt 索引");
    _run("apt install -y openssh-server", "安装 openssh-server");
}

void SSHInstaller::backup_config() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(sshd_config_file, ec)) _fatal(sshd_config_file + " 不存在");
    // An existing backup is kept: on a second run the configuration has already been rewritten,
    // and copying it again would lose the earlier text.
    if (fs::exists(backup_config_file, ec)) return;
    if (!fs::copy_file(sshd_config_file, backup_config_file, ec))
        _fatal(fmt::format("无法备份配置文件 {}: {}", backup_config_file, ec.message()));
    say(fmt::format("✔ 已备份配置文件: {}\n", backup_config_file));
}

// Only commented-out defaults are replaced: with port "2222", "#Port 22" becomes "Port 2222",
// while other lines are copied as they are. sshd listens on each Port line, so the appended "Port
// 22" keeps that port open beside the new one. Every output line ends in a newline, even if the
// input's last one did not.
std::string rewrite_sshd_config(const std::string &text, const std::string &port) {
    std::istringstream in(text);
    std::string line, out;
    bool root_login_replaced = false;
    while (std::getline(in, line)) {
        const std::string stripped(trim(line));
        if (stripped.rfind("#Port", 0) == 0) {
            out += "Port " + port + "\n";
        } else if (stripped.rfind("#PermitRootLogin", 0) == 0) {
            out += "PermitRootLogin yes\n";
            root_login_replaced = true;
        } else {
            out += line + "\n";
        }
    }
    out += "\nPort 22\n";
    if (!root_login_replaced) out += "\nPermitRootLogin yes\n";
    return out;
}

void SSHInstaller::update_sshd_config() {
    say("\n== 修改 sshd_config ==\n");
    auto text = read_file(sshd_config_file);
    // _fatal does not return, so text holds a value from here on.
    if (!text) _fatal(fmt::format("无法读取 {}", sshd_config_file));
    if (!write_file(sshd_config_file, rewrite_sshd_config(*text, port)))
        _fatal(fmt::format("无法写入 {}", sshd_config_file));
}

void SSHInstaller::validate_and_restart() {
    // "sshd -t" only tests the configuration. When it fails, _run throws and the running service
    // is not restarted with a file it would reject.
    _run("sshd -t", "校验 sshd 配置");
    _run("service ssh restart", "重启 SSH 服务");
    _run("service ssh status", "确认 SSH 服务状态");
}

std::string SSHInstaller::_run(const std::string &command, const std::string &description) {
    if (!description.empty()) say(fmt::format("\n== {} ==\n", description));
    say(fmt::format("[CMD] {}\n", command));
    // As root cmd_pre is empty and the command merely starts with a space. The output is captured
    // so that the failure message can quote it.
    RunResult r = run_in_terminal(cmd_pre + " " + command, TerminalOutput::captured);
    if (r.status != 0) {
        std::string msg = fmt::format("\n❌ 命令执行失败\n命令: {}\n", command);
        if (!r.out.empty()) msg += "stdout:\n" + r.out + "\n";
        if (!r.err.empty()) msg += "stderr:\n" + r.err + "\n";
        say(msg);
        throw Exit_Request(1);
    }
    return r.out;
}

void SSHInstaller::_fatal(const std::string &message) {
    say(fmt::format("\n❌ {}\n", message));
    throw Exit_Request(1);
}
