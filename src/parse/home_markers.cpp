// The home markers' commands and the reading of their answers.
#include "parse/home_markers.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "base/reply.h"

namespace {

constexpr std::string_view SEEN_MARK = "qk-home-seen ";
constexpr std::string_view DONE_MARK = "qk-home-done";

void require_token(std::string_view run) {
    if (!is_home_marker_token(run)) throw std::invalid_argument("not a home marker token");
}

std::size_t root_of(std::vector<std::size_t> &parent, std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

bool is_home_marker_token(std::string_view run) {
    return run.size() >= 8 && run.size() <= 32 &&
           std::all_of(run.begin(), run.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string home_marker_create_command(std::string_view run, std::size_t index) {
    require_token(run);
    return fmt::format("(umask 077; : > \"$HOME/{}{}-{}\"); echo $?", HOME_MARKER_PREFIX, run, index);
}

std::string home_marker_check_command(std::string_view run, std::size_t count) {
    require_token(run);
    // Each name is looked up, never read from a listing of the home: on an NFS client a listing
    // may come from the client's cached copy of the directory (kept for up to its attribute-cache
    // time, 30 to 60 seconds by default), so a marker another client made a moment ago can be
    // missing from it. A name this client has never looked up is not in its cache at all, so the
    // lookup asks the server, which holds every marker once its creation has returned.
    return fmt::format("i=0; while [ $i -lt {} ]; do [ -e \"$HOME/{}{}-$i\" ] && echo \"{}$i\"; i=$((i+1)); done; "
                       "echo {}",
                       count, HOME_MARKER_PREFIX, run, SEEN_MARK, DONE_MARK);
}

std::string home_marker_remove_command(std::string_view run, std::size_t index, bool sweep) {
    require_token(run);
    std::string command = fmt::format("rm -f \"$HOME/{}{}-{}\"", HOME_MARKER_PREFIX, run, index);
    if (sweep)
        command += fmt::format("; find \"$HOME\" -maxdepth 1 -name '{}*' -mmin +1440 -delete 2>/dev/null",
                               HOME_MARKER_PREFIX);
    return command + "; echo $?";
}

std::optional<std::vector<std::size_t>> read_home_markers(std::string_view reply, std::size_t count) {
    std::vector<std::size_t> found;
    bool done = false;
    const std::vector<std::string> lines = split(reply, "\n");
    // The first line is the command's echo, which holds both marks followed by "$i" and code.
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = trim(lines[n]);
        if (line == DONE_MARK) {
            done = true;
            continue;
        }
        if (line.substr(0, SEEN_MARK.size()) != SEEN_MARK) continue;
        const std::string_view digits = line.substr(SEEN_MARK.size());
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const auto index = to_int(digits);
        if (index && *index >= 0 && static_cast<unsigned long long>(*index) < count)
            found.push_back(static_cast<std::size_t>(*index));
    }
    if (!done) return std::nullopt;
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<std::vector<std::string>> group_by_home(const std::vector<std::string> &hosts,
                                                    const std::vector<std::optional<std::vector<std::size_t>>> &seen) {
    std::vector<std::size_t> parent(hosts.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t i = 0; i < hosts.size() && i < seen.size(); ++i) {
        if (!seen[i]) continue;
        for (std::size_t j : *seen[i]) {
            if (j >= hosts.size()) continue;
            // The smaller index becomes the root, so a group's root is its first host.
            const std::size_t a = root_of(parent, i), b = root_of(parent, j);
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
    }
    std::vector<std::vector<std::string>> groups;
    std::vector<std::size_t> group_of_root(hosts.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::size_t root = root_of(parent, i);
        if (group_of_root[root] == hosts.size()) {
            group_of_root[root] = groups.size();
            groups.emplace_back();
        }
        groups[group_of_root[root]].push_back(hosts[i]);
    }
    return groups;
}
