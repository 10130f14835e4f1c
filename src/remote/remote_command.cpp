// send_command: a command line and its reply, under one of three time-out policies.
#include "remote/remote_command.h"

#include <fmt/format.h>

#include <chrono>

// The session's wait is not known here, so the time actually waited is what the text names.
std::string unfinished_text(std::chrono::steady_clock::time_point since) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return fmt::format("节点在{:.0f}秒内没有应答，命令未执行完", seconds);
}

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string send_command(Session &session, std::string_view line, On_Timeout on_timeout) {
    const auto sent = Clock::now();
    session.send_line(line);
    if (session.wait_prompt()) return session.text_before();
    switch (on_timeout) {
        case On_Timeout::Fail:
            throw Session_Error(unfinished_text(sent));
        case On_Timeout::Interrupt: {
            std::string reply = session.text_before();
            session.send_control('c');
            // A shell that does not come back even then would take every later command into the
            // hung one: that is the host's failure, not an answer.
            if (!session.wait_prompt()) throw Session_Error(unfinished_text(sent) + "，且无法中断");
            return reply;
        }
        case On_Timeout::Partial:
            break;
    }
    return session.text_before();
}

void settle_at_prompt(Session &session) {
    if (session.wait_prompt()) return;
    session.send_control('c');
    session.wait_prompt();
}
