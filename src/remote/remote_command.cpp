// send_command: a command line and its reply, under one of three time-out policies.
#include "remote/remote_command.h"

std::string send_command(Session &session, std::string_view line, On_Timeout on_timeout) {
    session.send_line(line);
    if (session.wait_prompt()) return session.text_before();
    switch (on_timeout) {
        case On_Timeout::Fail:
            throw Session_Error("Timeout exceeded.");
        case On_Timeout::Interrupt: {
            std::string reply = session.text_before();
            session.send_control('c');
            session.wait_prompt();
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
