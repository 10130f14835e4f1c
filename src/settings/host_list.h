// The host list of a run from the entries as written: bracket ranges expanded, host names resolved
// to IPv4 addresses once, before any login, and every entry checked.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Logger;

// One host name's IPv4 address, or nothing when it has none. Called from several threads at once.
using Name_Resolver = std::function<std::optional<std::string>(const std::string &name)>;

// The system resolver (getaddrinfo, IPv4 only): the first address it gives.
std::optional<std::string> resolve_with_system(const std::string &name);

// Every name looked up, at most `threads` at a time; the answers in the order of the names.
std::vector<std::optional<std::string>> resolve_names(const std::vector<std::string> &names,
                                                      const Name_Resolver &resolve, std::size_t threads = 32);

struct Host_List {
    std::vector<std::string> addresses;        // in the order written, without repeats
    std::map<std::string, std::string> names;  // address -> the name it was written as
};

// The entries as split from the configuration: ranges expanded, the same text written twice kept
// once, addresses taken as they are, names resolved. A malformed range, an entry that is neither
// an address nor a host name, a name without an IPv4 address, or two entries with one address are
// logged at ERROR and raise Exit_Request(1); the names are all looked up before that, so one run
// names every unresolvable host at once.
Host_List resolve_host_list(Logger &logger, const std::vector<std::string> &entries, const Name_Resolver &resolve);
