// The command runner both P2P tests use on their sessions.
#pragma once

#include <string>

#include "remote/session.h"

// Sends the line and returns its reply. A command whose prompt does not come back within the
// session's wait is interrupted (Ctrl-C, then the prompt once more), so no program is left
// running on the host, and a Session_Error ("节点在{N}秒内没有应答，命令已中断") ends the caller's run.
std::string p2p_run_command(Session &session, const std::string &line);
