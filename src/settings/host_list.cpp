// Host entries to addresses: expansion, the checks of each entry, and name resolution in threads.
#include "settings/host_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/exit_request.h"
#include "base/host_ranges.h"
#include "base/ip_utils.h"
#include "base/list_utils.h"
#include "base/shown_text.h"
#include "log/logger.h"

namespace {

// Names in one message: all of them up to this many, then the count.
constexpr std::size_t kNamedHosts = 100;

std::string named_hosts(const std::vector<std::string> &hosts) {
    std::string out;
    for (std::size_t i = 0; i < hosts.size() && i < kNamedHosts; ++i) out += (i ? ", " : "") + hosts[i];
    if (hosts.size() > kNamedHosts) out += fmt::format(" 等共{}个", hosts.size());
    return out;
}

// Text of digits and dots only is a mistyped address, never a name.
bool looks_like_address(const std::string &entry) {
    return entry.find_first_not_of("0123456789.") == std::string::npos;
}

// "主机 a 与 b 解析为同一地址 X" for every address that more than one entry gives, in the order
// the first of them was written; empty when there is none.
std::string shared_addresses(const std::vector<std::pair<std::string, std::string>> &entry_addresses) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> entries_of;
    for (const auto &[entry, address] : entry_addresses) {
        auto &entries = entries_of[address];
        if (entries.empty()) order.push_back(address);
        entries.push_back(entry);
    }
    std::string out;
    for (const auto &address : order) {
        const auto &entries = entries_of[address];
        if (entries.size() < 2) continue;
        std::string named;
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) named += (i ? "、" : "") + entries[i];
        out +=
            fmt::format("{}主机 {} 与 {} 解析为同一地址 {}", out.empty() ? "" : "；", named, entries.back(), address);
    }
    return out;
}

}  // namespace

std::optional<std::string> resolve_with_system(const std::string &name) {
    // A numeric text would be read as an address in one of the old short forms ("10.1"): no name.
    in_addr numeric{};
    if (::inet_aton(name.c_str(), &numeric) != 0) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<std::string> address;
    for (const addrinfo *a = found; a && !address; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
    }
    ::freeaddrinfo(found);
    return address;
}

std::vector<std::optional<std::string>> resolve_names(const std::vector<std::string> &names,
                                                      const Name_Resolver &resolve, std::size_t threads) {
    std::vector<std::optional<std::string>> answers(names.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < names.size(); i = next++) {
            try {
                answers[i] = resolve(names[i]);
            } catch (const std::exception &) {
                answers[i] = std::nullopt;  // a resolver that fails has no address to give
            }
        }
    };
    std::vector<std::thread> workers;
    const std::size_t count = std::min(threads, names.size());
    for (std::size_t t = 1; t < count; ++t) workers.emplace_back(work);
    work();
    for (auto &worker : workers) worker.join();
    return answers;
}

Host_List resolve_host_list(Logger &logger, const std::vector<std::string> &entries, const Name_Resolver &resolve) {
    std::vector<std::string> expanded;
    try {
        expanded = drop_repeats(expand_host_words(entries));
    } catch (const Host_Pattern_Error &e) {
        logger.log(ERROR, e.what());
        throw Exit_Request(1);
    }

    std::vector<std::string> names;
    for (const auto &host : expanded) {
        if (looks_like_address(host)) logger.logf(DEBUG, "验证IPv4合法性：{}", shown_text(host));
        if (is_ipv4(host)) {
            logger.logf(DEBUG, "IPv4地址合法: {}", host);
        } else if (looks_like_address(host)) {
            logger.logf(ERROR, "IPv4地址不合法: {}", shown_text(host));
            throw Exit_Request(1);
        } else if (is_host_name(host)) {
            names.push_back(host);
        } else {
            logger.logf(ERROR, "主机名不合法: {}", shown_text(host));
            throw Exit_Request(1);
        }
    }

    const auto answers = resolve_names(names, resolve);
    std::map<std::string, std::string> address_of;
    std::vector<std::string> unresolved;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!answers[i] || !is_ipv4(*answers[i])) {
            unresolved.push_back(names[i]);
            continue;
        }
        logger.logf(DEBUG, "主机名{}解析为{}", names[i], *answers[i]);
        address_of[names[i]] = *answers[i];
    }
    if (!unresolved.empty()) logger.logf(ERROR, "无法解析的主机名：{}", named_hosts(unresolved));

    Host_List out;
    std::vector<std::pair<std::string, std::string>> entry_addresses;
    for (const auto &host : expanded) {
        if (is_ipv4(host)) {
            entry_addresses.emplace_back(host, host);
        } else if (auto found = address_of.find(host); found != address_of.end()) {
            entry_addresses.emplace_back(host, found->second);
            out.names[found->second] = host;
        }
    }
    const std::string shared = shared_addresses(entry_addresses);
    if (!shared.empty()) logger.log(ERROR, shared);
    if (!unresolved.empty() || !shared.empty()) throw Exit_Request(1);

    for (const auto &pair : entry_addresses) out.addresses.push_back(pair.second);
    return out;
}
