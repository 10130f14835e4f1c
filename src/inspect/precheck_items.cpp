// The pre-check's system items A to F, H and K (see precheck_items.h).
#include "inspect/precheck_items.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "base/list_utils.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "executor/host_tables.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/precheck_facts.h"
#include "inspect/precheck_support.h"
#include "parse/peer_logins.h"
#include "parse/precheck.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

// Asks the host for each program with `which` and goes on after a missing one, so a single run
// names all that have to be installed. An exception ends the item at once and fails the host.
void check_installed_software(Precheck_Run &run) {
    Logger &logger = run.executor.logger;
    try {
        const auto names = software_to_check(run.config("installation"), global_var.no_qora, global_var.in_docker);
        logger.logf(DEBUG, "[{}] 安装软件检查开始", run.ip);
        for (const auto &name : names) {
            // The echoed exit status comes last, so the last line of the reply decides, whatever
            // `which` prints before it. Quoting keeps a configured name one word for the shell.
            const std::string reply = run.run("which " + shell_quote(name) + "; echo $?");
            if (read_integer(reply_last_line(reply), "the exit status of which") == 0) continue;
            logger.logf(WARNING, "[{}] {}未安装，请检查环境！", run.ip, name);
            // Comes in addition to the warning above, since inside a container the missing tool
            // also means that the IB NICs cannot be read.
            if (name == "ibstat" && global_var.in_docker)
                logger.logf(WARNING, "[{}] 无法获取IB网卡信息，请在宿主机上重新运行，检查网络配置！", run.ip);
            run.failed = true;
        }
        logger.logf(DEBUG, "[{}] 安装软件检查结束", run.ip);
    } catch (const std::exception &) {
        run.failed = true;
        logger.logf(ERROR, "[{}] 安装软件检查失败", run.ip);
    }
}

// Runs a harmless sudo command and watches for one second what the terminal shows. The redirection
// hides the listing but not a password prompt, which sudo writes to the terminal itself.
void check_passwordless_sudo(Precheck_Run &run) {
    Logger &logger = run.executor.logger;
    const std::string command = "sudo ls /root >/dev/null 2>&1";
    logger.logf(DEBUG, "[{}] _try_pre_check执行：['{}']", run.ip, command);
    run.session.send_line(command);
    // The enumerators are the positions of the patterns in the expect call below; a pattern added
    // or moved there needs the same change here.
    enum { ended, password, denied, quiet };
    const auto seen = run.session.expect({END_OF_SESSION, "[P|p]assword", "Permission denied", TIME_OUT},
                                         std::chrono::seconds(1));
    if (seen == password) {
        logger.logf(WARNING, "[{}] 检测到未配置免密sudo，部分检查将跳过", run.ip);
        // sudo is still waiting for a password. Without the interrupt it would take the next line
        // sent to the session as its input.
        run.session.send_control('c');
    } else if (seen == denied) {
        logger.logf(WARNING, "[{}] 检测到无sudo权限，部分检查将跳过", run.ip);
    } else {
        logger.logf(DEBUG, "[{}] 免密sudo检查通过", run.ip);
    }
    // Done on every outcome, because the items that follow share this session and need it back at
    // a prompt.
    settle_at_prompt(run.session);
}

void check_video_group(Precheck_Run &run) {
    // In a pipeline `$?` is the status of the last command, here grep: 0 when a line matched, 1
    // when none did.
    const std::string reply = run.run(R"(groups | grep "video" ; echo $?)");
    // Compared as text, so a reply without a readable status also counts as not being in the
    // group.
    if (reply_last_line(reply) != "0") {
        run.executor.logger.logf(ERROR, "[{}] group检查异常： 用户<{}> 未加入 video group", run.ip,
                                 run.executor.context.user_name);
    }
}

// Takes the stored reply of the node preset or asks the host itself, then reads that reply against
// the other hosts in list order. With hosts A, B, C and this run on B, the logins to A and C are
// judged; if both fail, only A is named.
void check_ssh_between_hosts(Precheck_Run &run) {
    const Multi_Executor &executor = run.executor;
    const std::string &user = executor.context.user_name;
    std::vector<std::string> others = executor.context.hosts;
    std::erase(others, run.ip);
    try {
        // The node preset of this run has tried these logins once every key was in place; when it
        // has not, the host tries them now, all in one command.
        std::optional<std::string> reply = all_peer_logins.get(run.ip);
        // A host that is alone in the list has no one to log in to, so nothing is sent and the
        // reply stays unset.
        if (!reply && !others.empty()) {
            const std::vector<std::string> peers = walk_order(executor.context.hosts, run.ip);
            const std::string command = peer_login_command(peers, global_var.ssh_port);
            // The command spans several lines; only its first is logged.
            executor.logger.logf(DEBUG, "[{}] _try_pre_check执行：['{}']", run.ip, command.substr(0, command.find('\n')));
            run.session.send_line(command);
            // One command covers all peers, so the time allowed depends on their number.
            if (!run.session.wait_prompt(peer_login_wait(peers.size()))) {
                // Before throwing, the session is brought back to a prompt for the items that
                // follow.
                settle_at_prompt(run.session);
                throw std::runtime_error("the key-login check did not end");
            }
            reply = run.session.text_before();
        }
        // The first host that cannot be logged in to by key ends the item, in host-list order.
        for (const auto &login : read_peer_logins(reply.value_or(""), others)) {
            if (login.state != Peer_Login_State::ok) {
                executor.logger.logf(DEBUG, "[{}] ssh到[{}]: {}", run.ip, login.host, login.reason);
                run.failed = true;
                executor.logger.logf(ERROR, "[{}] --> [{}] 用户[{}]节点间免密ssh 检查失败!", run.ip, login.host, user);
                // Leaves the item here, so that the success line at the end is not reached.
                return;
            }
            executor.logger.logf(DEBUG, "[{}] ssh到[{}]成功！", run.ip, login.host);
        }
    } catch (const std::exception &e) {
        run.failed = true;
        // No answer at all: the first host of the list is the first login that could not be shown.
        executor.logger.logf(ERROR, "[{}] --> [{}] 用户[{}]节点间免密ssh 检查失败!", run.ip, others.empty() ? run.ip : others.front(), user);
        log_failure_details(executor.logger, run.ip, e);
        return;
    }
    executor.logger.logf(DEBUG, "[{}] 用户[{}]节点间免密ssh 检查成功!", run.ip, user);
}

// Does nothing unless the configuration asks for it with "1". Any entry in the directory means
// that the kernel has an IOMMU registered, which fails the host.
void check_iommu(Precheck_Run &run) {
    if (run.config("verify_iommu") != "1") return;
    if (!listing_has_entries(run.run("ls -l /sys/class/iommu/"))) return;
    run.failed = true;
    // The machine type is asked only once the host has failed, since it just chooses the name in
    // the message: SMMU on Arm, IOMMU elsewhere.
    if (names_arm_machine(run.run("uname -m")))
        run.executor.logger.logf(ERROR, "[{}] 服务器配置异常： SMMU 未关闭", run.ip);
    else
        run.executor.logger.logf(ERROR, "[{}] 服务器配置异常： IOMMU 未关闭", run.ip);
}

void check_pcie_acs(Precheck_Run &run) {
    // Without root, lspci does not show the capability lines that are counted here, so the item is
    // skipped when the run goes without sudo.
    if (run.config("verify_pcie_acs") != "1" || global_var.run_without_sudo) return;
    // `wc -l` prints a number even when nothing matches, so a host with no such device answers 0.
    const std::string command = R"(sudo lspci -vvv|grep "ACSCtl"|grep "SrcValid+" |wc -l)";
    const std::string reply = run.run(command, false);
    run.executor.logger.logf(DEBUG, "[{}] _try_pre_check执行：['{}'] \nres:{}", run.ip, command, trim(reply));
    // Up to two devices with the setting on are accepted: a count of 2 passes, 3 fails.
    if (read_integer(reply_last_line(reply), "the ACS device count") > 2) {
        run.failed = true;
        run.executor.logger.logf(ERROR, "[{}] 服务器配置异常： PCIe ACS 未关闭", run.ip);
    }
}

// Both paths are looked at whatever the first one gives, so one run names each mapping that is
// absent.
void check_container_mappings(Precheck_Run &run) {
    if (!listing_has_entries(run.run("ls -l /etc/vantor.conf"))) {
        run.failed = true;
        run.executor.logger.logf(
            WARNING, "[{}] docker内请查阅《参考集群部署指南》，检查是否需要映射/etc/vantor.conf！", run.ip);
    }
    if (!listing_has_entries(run.run("ls -l /opt/pci_switch_link/virtual_switch_links/"))) {
        run.failed = true;
        run.executor.logger.logf(
            WARNING, "[{}] docker内请查阅《参考集群部署指南》，检查是否需要映射/opt/pci_switch_link！", run.ip);
    }
}

void record_qora_version(Precheck_Run &run) {
    // awk prints what follows the last colon of a line, so "a:b:3.1" gives 3.1. When several lines
    // contain "Version", the last one is kept. The variable is expanded by the host's shell, not
    // by this program.
    const std::string reply = run.run(R"(cat $QORA_PATH/Version.txt | grep Version | awk -F ':' '{print $NF}')");
    const std::string version = reply_last_line(reply);
    run.executor.logger.logf(DEBUG, "[{}] QORA version: {}", run.ip, version);
    all_qora_version.set(run.ip, version);
}

void Multi_Executor::get_hostname(const std::string &ip, Session &session) {
    const std::string name = reply_last_line(run_on_node(logger, session, ip, "uname -n", nullptr));
    logger.logf(DEBUG, "[{}] hostname is {}", ip, name);
    all_hostname.set(ip, name);
}

// Its findings are only logged: the method has no flag through which it could fail the host.
void Multi_Executor::check_lock_in_memory_size(const std::string &ip, Session &session, const std::string &limit) {
    // `limit` is the configured value; an empty text stands for a missing one.
    const std::string actual = reply_last_line(run_on_node(logger, session, ip, "ulimit -l", nullptr));
    logger.logf(DEBUG, "[{}] locked-in-memory size is {} (kbytes)", ip, actual);
    // Only "unlimited" or a whole number is recorded, so that an error text in the reply is not
    // compared between hosts as if it were a value. A limit of 0 is recorded too, as the test asks
    // whether there is a number, not whether it is nonzero.
    if (actual == "unlimited" || to_int(actual)) record_inventory_fact(ip, inventory_fact::locked_memory, actual);
    const std::optional<std::string> configured = limit.empty() ? std::nullopt : std::optional(limit);
    switch (lock_in_memory_verdict(actual, configured)) {
        case Lock_Verdict::must_be_unlimited:
            logger.logf(ERROR, "[{}] 当前系统配置锁页内存是 {}，需要设置为{}", ip, actual, limit);
            break;
        case Lock_Verdict::too_small:
            logger.logf(ERROR, "[{}] 当前系统配置锁页内存是 {}，需要至少为{}", ip, actual, limit);
            break;
        case Lock_Verdict::ok:
            break;
    }
}
