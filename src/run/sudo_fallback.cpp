// The sudo fallback of the node preset: some hosts did not get password-less sudo, so the
// operator chooses between reduced checks and ending the run.
#include <fmt/format.h>

#include "base/list_utils.h"
#include "global_var.h"
#include "run/baseline.h"
#include "run/remote_env.h"
#include "ui/console.h"

namespace {
std::string run_without_sudo_prompt(int left) {
    return fmt::format("[INPUT] 是否继续降级执行?({}s后默认no)? (n/y): ", left);
}
}  // namespace

std::string ask_run_without_sudo(LineReader &in, std::FILE *out, std::chrono::milliseconds tick) {
    CountdownQuestion question;
    question.prompt = run_without_sudo_prompt;
    question.invalid_message = "输入无效，请输入 'y/Y' 或者 'n/N'.";
    const CountdownAnswer answer = ask_with_countdown(question, in, out, tick);
    // A typed answer ended its own line; otherwise the next line would overwrite the prompt.
    if (answer.kind != CountdownAnswer::answered) console_write(out, "\n");
    return answer.text;
}

void sudo_fallback(const Run_Context &run, const std::vector<std::string> &failed_hosts, LineReader &in, std::FILE *out,
                   std::chrono::milliseconds tick) {
    Logger &logger = run.logger;
    logger.logf(WARNING, "节点{} 无法设置免密sudo,建议退出设置后重试。否则部分测试无法执行。",
                format_list(failed_hosts));
    std::string answer;
    if (const auto unattended = unattended_answer("n")) {
        logger.log(INFO, unattended_answer_line(run_without_sudo_prompt(10), *unattended));
        answer = unattended->text;
    } else {
        answer = ask_run_without_sudo(in, out, tick);
    }
    logger.logf(DEBUG, "用户输入{}", answer);
    if (answer == "y" || answer == "Y") {
        global_var.run_without_sudo = true;
        logger.log(DEBUG, "set global_var.run_without_sudo True");
        return;
    }
    logger.log(INFO, "退出运行。 请检查所有节点免密sudo权限后重试!");
    clear_test_env_exit(run, 1);
}
