// is_in_docker.
#include "run/container.h"

#include "base/exit_request.h"
#include "global_var.h"
#include "ui/console.h"

bool is_in_docker(Logger &logger, const ShellRunner &run) {
    if (run("ls /.dockerenv").status != 0) return false;
    // Set before the SSH check, so the flag stays true even when the check below throws.
    global_var.in_docker = true;
    logger.log(INFO, "正在docker内运行");
    ShellResult ssh = run("service ssh status");
    if (ssh.status != 0) {
        logger.logf(DEBUG, "('{}', '{}', {})", ssh.out, ssh.err, ssh.status);
        logger.logf(ERROR, "未配置网络服务，请先执行{} --config_docker", get_qk_vorn_name());
        throw Exit_Request(1);
    }
    // Reached only after the service has answered with status 0; outside a container the port is
    // left alone.
    global_var.ssh_port = 2222;
    return true;
}
