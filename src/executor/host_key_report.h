// A host whose SSH key differs from the pinned one is named once per run, with how to forget
// the old key, however many of its logins meet the refusal (phases, sessions, masters).
#pragma once

#include <exception>
#include <string>

class Logger;

// True when `error` is a refused host key (Host_Key_Error): the first time for `host` this logs
// the ERROR that names it, later times only the client's reason at DEBUG. False for any other
// error, which the caller reports in its own words. Safe from any thread.
bool report_host_key_change(Logger &logger, const std::string &host, const std::exception &error);
