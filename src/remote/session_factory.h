// Where operations get their sessions: make_session (the real SSH session, or a test's scripted
// fake) and wrap_login, the login every operation uses.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "remote/session.h"

// Makes an unconnected session whose waits default to `timeout` (DEFAULT_SESSION_TIMEOUT when
// not given). Safe from any thread.
using Session_Factory = std::function<std::unique_ptr<Session>(Wait_Timeout timeout)>;
std::unique_ptr<Session> make_session(Wait_Timeout timeout = std::nullopt);

// Replaces the factory behind make_session (an empty one restores the real sessions) and returns
// the previous one. For tests; call it while no worker is running.
Session_Factory set_session_factory(Session_Factory factory);

// The login every operation uses: log in at the run-wide SSH port without first-prompt
// synchronisation, switch bracketed paste off and wait for the prompt. Login_Error passes through.
void wrap_login(Session &session, const std::string &host, const std::string &user, const std::string &passwd);
