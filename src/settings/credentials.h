// The account and the host list of a run: read from config.ini, checked, proved by one login, and
// asked for again on the terminal when the password is refused.
//
// The password is held in memory only: it goes to the login function and nowhere else (no log
// line, no console output, no file).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/host_list.h"

class Logger;

struct Account {
    std::string user_name;
    std::string password;
};

struct Run_Account {
    Account account;
    std::vector<std::string> hosts;  // IPv4 addresses, in order, without repeats, never empty
    std::map<std::string, std::string> host_names = {};  // address -> name, for hosts written by name
};

// The terminal as the account questions use it; the terminal layer supplies the three parts.
struct Terminal_Io {
    enum class Status { Line, Timed_Out, Closed };
    struct Read {
        Status status;
        std::string line;  // without its line end
    };
    // Prints the text as it is and flushes.
    std::function<void(std::string_view)> write;
    // Waits up to `seconds` for a complete line on standard input; Closed at end of input.
    std::function<Read(int seconds)> read_line;
    // Terminal echo on or off.
    std::function<void(bool on)> set_echo;
};

// One SSH login with the account: nothing when it succeeded, else the failure text (which holds
// "password refused" when the password was refused).
using Login_Attempt = std::function<std::optional<std::string>(const Account &account, const std::string &host)>;

// Account names that are safe to put into command lines: a small letter or "_", then small
// letters, digits, "_" or "-", at most 32 characters.
bool is_valid_user_name(std::string_view name);

// Reads `base` from config.ini: the user name (empty: the user the tool runs as), the password
// (empty: asked on the terminal with echo off) and the hosts (local mode or an empty value:
// 127.0.0.1), whose names `resolve` turns into addresses (settings/host_list.h). Logs and raises
// Exit_Request(1) on an invalid user name or host entry.
Run_Account check_configs(Logger &logger, const std::string &config_file, const Terminal_Io &terminal,
                          const Name_Resolver &resolve = resolve_with_system);

// Proves the account by one login on `host`. After a refused password it asks for another
// account, at most twice; returns the account that logged in. Logs and raises Exit_Request(1) on
// a third refusal or any other login failure.
Account check_credential(Logger &logger, Account account, const std::string &host, const Login_Attempt &login,
                         const std::function<Account()> &ask_account);

// Asks for user name and password on the terminal, asking again after an empty answer or 30
// seconds of silence. At end of input it logs and raises Exit_Request(1).
Account get_credential_from_input(Logger &logger, const Terminal_Io &terminal);

// Refused logins so far in this process.
int &login_attempt_counter();
