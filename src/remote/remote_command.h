// One command on an open session: send the line, wait for the prompt, hand back the reply.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "remote/session.h"

// What a command whose prompt does not come back within the session's default timeout means.
enum class On_Timeout {
    Fail,       // Session_Error "节点在{N}秒内没有应答，命令未执行完": an unfinished command is never
                // read as an answer
    Interrupt,  // Ctrl-C, then the prompt is awaited once more, so the next command is not typed
                // into the waiting one (a password prompt, for instance); the reply is what arrived.
                // A prompt that does not come back after the Ctrl-C either is a Session_Error.
    Partial,    // the reply is what arrived; the command may still be running
};

// Sends `line` and waits for the prompt; returns the reply (the echoed command line, CR LF, the
// output; see reply.h). A session that ends raises Session_Error whatever the policy.
std::string send_command(Session &session, std::string_view line, On_Timeout on_timeout = On_Timeout::Fail);

// The operator's reading of a command whose prompt never came back, waited for since `since`:
// "节点在{N}秒内没有应答，命令未执行完".
std::string unfinished_text(std::chrono::steady_clock::time_point since);

// Waits for the prompt; on a time-out interrupts the command (Ctrl-C) and waits once more.
void settle_at_prompt(Session &session);
