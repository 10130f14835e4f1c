#include "parse/rdma_records.h"

#include <map>

#include "base/reply.h"
#include "base/trim.h"

namespace {

// Calls `visit` with each line (without its line end) until it returns true.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (visit(line)) return;
        // The last line may lack a line end; it has been visited by now, and nothing is left to
        // cut off.
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::vector<std::string>> find_host_record(std::string_view log_text, std::string_view host,
                                                         std::string_view label) {
    std::string needle = "[" + std::string(host) + "] " + std::string(label);
    std::string after = std::string(label) + ":";
    std::optional<std::vector<std::string>> found;
    for_each_line(log_text, [&](std::string_view line) {
        if (line.find(needle) == std::string_view::npos) return false;
        std::size_t at = line.find(after);
        // A line that names the label without a colon still ends the search, with an empty value.
        std::string_view value = at == std::string_view::npos ? std::string_view() : line.substr(at + after.size());
        found = split(trim(value), ", ");
        return true;
    });
    return found;
}

std::vector<std::optional<std::vector<std::string>>> find_host_records(std::string_view log_text,
                                                                       const std::vector<std::string> &hosts,
                                                                       std::string_view label) {
    std::vector<std::optional<std::vector<std::string>>> found(hosts.size());
    std::map<std::string_view, std::vector<std::size_t>, std::less<>> wanted;  // host: its places
    for (std::size_t i = 0; i < hosts.size(); ++i) wanted[hosts[i]].push_back(i);
    const std::string tail = "] " + std::string(label);
    for_each_line(log_text, [&](std::string_view line) {
        for (std::size_t at = line.find(tail); at != std::string_view::npos; at = line.find(tail, at + 1)) {
            const std::size_t open = line.rfind('[', at);
            if (open == std::string_view::npos) continue;
            const auto it = wanted.find(line.substr(open + 1, at - open - 1));
            if (it == wanted.end()) continue;
            const auto record = find_host_record(line, it->first, label);
            for (std::size_t place : it->second) found[place] = record;
            wanted.erase(it);
        }
        return wanted.empty();
    });
    return found;
}

std::optional<std::string> find_host_rate(std::string_view log_text, std::string_view host) {
    std::string needle = "[" + std::string(host) + "] RDMA bandwidth:";
    std::optional<std::string> found;
    for_each_line(log_text, [&](std::string_view line) {
        if (line.find(needle) == std::string_view::npos) return false;
        // The search text ends in a colon, so `rfind` always finds one here.
        found = std::string(trim(line.substr(line.rfind(':') + 1)));
        return true;
    });
    return found;
}

std::vector<std::string> all_rate_records(std::string_view log_text) {
    static constexpr std::string_view LABEL = "RDMA bandwidth:";
    std::vector<std::string> rates;
    for_each_line(log_text, [&](std::string_view line) {
        std::size_t at = line.find(LABEL);
        if (at != std::string_view::npos) rates.emplace_back(trim(line.substr(at + LABEL.size())));
        return false;
    });
    return rates;
}
