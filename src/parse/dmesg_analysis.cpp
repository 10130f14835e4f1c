// analyse_link_events: the link-flap reading of a collected kernel log.
#include "parse/dmesg_analysis.h"

#include <algorithm>

#include "base/pcre_regex.h"

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++count;
    return count;
}

std::vector<Link_Events> analyse_link_events(std::string_view kernel_log) {
    static const PcreRegex link_up(R"((\w+): Link up)");
    std::vector<Link_Events> found;
    for (const auto &match : link_up.find_all(kernel_log)) {
        const std::string name(*match.group(1));
        if (std::any_of(found.begin(), found.end(), [&](const Link_Events &e) { return e.name == name; })) continue;
        found.push_back({name, count_occurrences(kernel_log, name + ": Link up"),
                         count_occurrences(kernel_log, name + ": Link down")});
    }
    return found;
}
