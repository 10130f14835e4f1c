// analyse_link_events: the link-flap reading of a collected kernel log.
#include "parse/dmesg_analysis.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/pcre_regex.h"

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++count;
    return count;
}

namespace {

// One wording of link messages: the up message names the link; `up` and `down` are the texts
// counted for it, "{0}" standing for the name (group 1) and "{1}" for a port (group 2).
struct Wording {
    PcreRegex up_message;
    std::string up, down;
    std::string name;  // how the link is called in findings
};

std::string fill(std::string text, const std::string &first, const std::string &second) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{0}", first}, {"{1}", second}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

const std::vector<Wording> &wordings() {
    static const std::vector<Wording> table = [] {
        std::vector<Wording> t;
        t.push_back({PcreRegex(R"((\w+): Link up)"), "{0}: Link up", "{0}: Link down", "{0}"});
        t.push_back({PcreRegex(R"((\w+): NIC Link is Up)"), "{0}: NIC Link is Up", "{0}: NIC Link is Down", "{0}"});
        t.push_back({PcreRegex(R"((\w+): Port: (\d+) Link ACTIVE)"), "{0}: Port: {1} Link ACTIVE",
                     "{0}: Port: {1} Link DOWN", "{0} port {1}"});
        return t;
    }();
    return table;
}

}  // namespace

std::vector<Link_Events> analyse_link_events(std::string_view kernel_log) {
    struct Seen {
        std::size_t position;
        Link_Events events;
    };
    std::vector<Seen> seen;
    for (const auto &wording : wordings()) {
        std::vector<std::string> counted;  // names this wording has counted already
        for (const auto &match : wording.up_message.find_all(kernel_log)) {
            const std::string first(*match.group(1));
            const std::string second(match.group(2).value_or(""));
            const std::string name = fill(wording.name, first, second);
            if (std::find(counted.begin(), counted.end(), name) != counted.end()) continue;
            counted.push_back(name);
            const std::size_t up = count_occurrences(kernel_log, fill(wording.up, first, second));
            const std::size_t down = count_occurrences(kernel_log, fill(wording.down, first, second));
            // A link a driver words two ways adds up the counts of both.
            auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.events.name == name; });
            if (it == seen.end()) {
                seen.push_back({match.start(), {name, up, down}});
            } else {
                it->position = std::min(it->position, match.start());
                it->events.up += up;
                it->events.down += down;
            }
        }
    }
    std::stable_sort(seen.begin(), seen.end(), [](const Seen &a, const Seen &b) { return a.position < b.position; });
    std::vector<Link_Events> found;
    for (auto &s : seen) found.push_back(std::move(s.events));
    return found;
}
