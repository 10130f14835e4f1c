// The command runner of the P2P tests.
#include "testcase/p2p_session.h"

#include <fmt/format.h>

#include <chrono>

// Runs one command on a session and returns the text before the next prompt, timing the wait so
// that the error names the seconds spent before Ctrl-C was sent.
std::string p2p_run_command(Session &session, const std::string &line) {
    const auto sent = std::chrono::steady_clock::now();
    session.send_line(line);
    if (session.wait_prompt()) return session.text_before();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    session.send_control('c');
    session.wait_prompt();
    throw Session_Error(fmt::format("节点在{:.0f}秒内没有应答，命令已中断", waited));
}
