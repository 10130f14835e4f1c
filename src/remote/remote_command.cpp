// send_command: a command line and its reply.
#include "remote/remote_command.h"

std::string send_command(Session &session, std::string_view line) {
    session.send_line(line);
    if (!session.wait_prompt()) throw Session_Error("Timeout exceeded.");
    return session.text_before();
}
