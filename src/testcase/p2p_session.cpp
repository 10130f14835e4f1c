// The command runner of the P2P tests.
#include "testcase/p2p_session.h"

std::string p2p_run_command(Session &session, const std::string &line) {
    session.send_line(line);
    if (session.wait_prompt()) return session.text_before();
    session.send_control('c');
    session.wait_prompt();
    throw Session_Error("Timeout exceeded.");
}
