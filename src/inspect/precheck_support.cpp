// What the pre-check's steps share: command runner, questions' terminal, failure details.
#include "inspect/precheck_support.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "executor/multi_executor.h"
#include "platform/terminal.h"
#include "remote/remote_command.h"
#include "remote/session.h"
#include "settings/config_lookup.h"

// Runs the pre-check's node commands, operator questions and failure reports. A command is logged
// first when an operation is named and is then sent with the interrupting timeout mode;
// Precheck_Run supplies its own host, session and logger to that path. A question takes the
// unattended answer when there is one, and otherwise goes to a terminal whose override is shared
// under a mutex.
std::string precheck_config_file(const Multi_Executor &executor) {
    return executor.context.log_dir + "/config.ini";
}

std::string run_on_node(Logger &logger, Session &session, const std::string &ip, const std::string &command,
                        const char *operation) {
    // Logged before sending, so the log names the command even when the call below does not return
    // normally.
    if (operation != nullptr) logger.logf(DEBUG, "[{}] {}执行：['{}']", ip, operation, command);
    return send_command(session, command, On_Timeout::Interrupt);
}

std::string Precheck_Run::run(const std::string &command, bool logged) {
    return run_on_node(executor.logger, session, ip, command, logged ? "_try_pre_check" : nullptr);
}

std::optional<std::string> Precheck_Run::config(const std::string &key) const {
    return get_config(config_file, "global", key);
}

namespace {

std::mutex terminal_mutex;
std::optional<Question_Terminal> terminal_override;

}  // namespace

Question_Terminal question_terminal() {
    std::lock_guard lock(terminal_mutex);
    // The pointers are copied out and the lock ends with this function, so an override's reader
    // and stream must outlive any question already using them.
    if (terminal_override) return *terminal_override;
    return {&stdin_line_reader(), stdout, std::chrono::seconds(1)};
}

std::optional<Question_Terminal> set_question_terminal(std::optional<Question_Terminal> terminal) {
    std::lock_guard lock(terminal_mutex);
    // The swap leaves the previous override in the parameter; passing the returned value back in
    // restores it.
    std::swap(terminal, terminal_override);
    return terminal;
}

std::optional<std::string> ask_precheck_question(Logger &logger, std::function<std::string(int)> prompt,
                                                 int seconds) {
    // This must come before the terminal is looked up: an unattended run neither waits nor reads
    // input.
    if (const auto unattended = unattended_answer("n")) {
        logger.log(INFO, unattended_answer_line(prompt(seconds), *unattended));
        logger.logf(DEBUG, "用户输入: {}", unattended->text);
        return unattended->text;
    }
    const Question_Terminal terminal = question_terminal();
    CountdownQuestion question;
    question.prompt = std::move(prompt);
    question.seconds = seconds;
    question.invalid_message = "输入无效，请输入 'y' 或者 'n'.";
    question.stop_on_invalid = true;
    const CountdownAnswer answer = ask_with_countdown(question, *terminal.in, terminal.out, terminal.tick);
    // An invalid reply leaves before the answer is logged, which keeps it distinct from an empty
    // answer.
    if (answer.kind == CountdownAnswer::invalid) return std::nullopt;
    std::fputs("\n", terminal.out);
    std::fflush(terminal.out);
    logger.logf(DEBUG, "用户输入: {}", answer.text);
    return answer.text;
}

void log_failure_details(Logger &logger, const std::string &ip, const std::exception &error) {
    // Through the reference, typeid gives the dynamic type, so a std::runtime_error is named as
    // such and not as std::exception.
    const char *mangled = typeid(error).name();
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as deleter; a nonzero status
    // falls back to the mangled name.
    std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    logger.logf(DEBUG, "[{}] {}: {}", ip, status == 0 && readable ? readable.get() : mangled, error.what());
}
