// One command on an open session: send the line, wait for the prompt, hand back the reply.
#pragma once

#include <string>
#include <string_view>

#include "remote/session.h"

// Sends `line` and waits for the prompt with the session's default timeout; returns the reply
// (the echoed command line, CR LF, the output; see reply.h). A time-out raises Session_Error,
// so a command that never finished is not read as a complete answer.
std::string send_command(Session &session, std::string_view line);
