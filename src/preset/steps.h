// The steps of the node preset ("pre_set"), shared by its files: preset.cpp (the
// operation and its basic, group and login-shell steps), sudo.cpp (sudo) and
// keys.cpp (keys between hosts).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "executor/run_context.h"
#include "remote/session.h"

// A step failed: the preset of the host ends with this text in its error line.
class Preset_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Who the preset works for on one host. The user name has been checked with is_valid_user_name
// before any of these is used, so it may stand in a command line as it is.
struct Preset_Account {
    const Run_Context &run;
    const std::string &host;
};

// The error text for a name that must not go into a command line: what it is ("用户名", "组名")
// and the name with its special characters escaped.
std::string invalid_name_text(std::string_view host, std::string_view what, std::string_view name);

enum class Sudo_Outcome {
    Failed,                // no password-less sudo; the session sits wherever sudo left it
    Already_Passwordless,  // nothing was changed; the session is the account's shell
    Root_Shell,            // configured; the session is now a root shell
};

// The sudo step: probes sudo and, when it asks for a password or refuses, configures it through a
// root shell. Logs its own failure.
Sudo_Outcome set_up_sudo(const Preset_Account &account, Session &session);

// The prompt of a root shell entered with "sudo su".
inline constexpr const char *ROOT_PROMPT = "root@";

// The key step, in three rounds that run on every host at once (keys.cpp). Each throws
// Preset_Error, Login_Error or Session_Error when it fails.
// Makes sure the host has a key pair, tightens ~/.ssh (with sudo) and gives its public key line.
std::string gather_public_key(const Preset_Account &account, bool with_sudo);
// Adds the keys that ~/.ssh/authorized_keys lacks, on the given session.
void spread_public_keys(const Preset_Account &account, Session &session, const std::vector<std::string> &keys);
// From the host, a key login to every other host of the run; logs each one that worked and fails
// when a host cannot be reached at all. A refused key is left to the pre-check to report.
void check_peer_logins(const Preset_Account &account, Session &session);
