// The tool's known-hosts options and the reading of a refused host key.
#include "remote/host_keys.h"

#include "base/pcre_regex.h"

std::vector<std::string> known_hosts_options(const std::string &file) {
    if (file.empty()) return {};
    // KnownHostsCommand=none: an account's ssh_config cannot add keys from elsewhere either.
    return {"-o", "UserKnownHostsFile=" + ssh_config_path(file),
            "-o", "GlobalKnownHostsFile=/dev/null",
            "-o", "KnownHostsCommand=none"};
}

std::string ssh_config_path(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    return quoted + "\"";
}

bool host_key_refused(std::string_view client_output) {
    static const PcreRegex refused("remote host identification has changed|host key verification failed", true);
    return refused.contains_match(client_output);
}
