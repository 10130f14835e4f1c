#include "parse/ping_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "base/ip_utils.h"
#include "base/reply.h"
#include "base/str_to_int.h"
#include "base/trim.h"

namespace {

// The line before each job's answer; the command prints it with octal escapes, so the echo of
// the command line never holds it.
constexpr std::string_view PING_MARK = "=qk-ping= ";

void check_ping_words(const Ping_Options &options, const std::vector<Ping_Job> &jobs) {
    if (!is_whole_number(options.packet_size) || !is_whole_number(options.iteration))
        throw std::invalid_argument("ping packet size and count must be whole numbers");
    for (const auto &job : jobs)
        for (const auto *word : {&job.source, &job.destination})
            if (!is_host_word(*word)) throw std::invalid_argument(fmt::format("not a host address: {:?}", *word));
}

}  // namespace

std::string ping_command(const Ping_Options &options, const Ping_Job &job) {
    if (options.form == Ping_Form::management)
        return fmt::format("ping -I {} -c {} -s {} {} ; echo $?", job.source, options.iteration, options.packet_size,
                           job.destination);
    return fmt::format("ping {} -I {} -s {} -c {} -W 5; echo $?", job.destination, job.source, options.packet_size,
                       options.iteration);
}

std::string ping_batch_command(const Ping_Options &options, const std::vector<Ping_Job> &jobs, std::size_t width) {
    check_ping_words(options, jobs);
    // $1 the job's number (its output file), $2 the destination, $3 the source.
    const std::string ping =
        options.form == Ping_Form::management
            ? fmt::format("ping -I \"$3\" -c {} -s {} \"$2\"", options.iteration, options.packet_size)
            : fmt::format("ping \"$2\" -I \"$3\" -s {} -c {} -W 5", options.packet_size, options.iteration);
    std::string list;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        list += fmt::format("{} {} {}\n", i, jobs[i].destination, jobs[i].source);
    // An interrupt ends the subshell, whose exit trap removes the outputs.
    return fmt::format(
        "(QK_PING_DIR=$(mktemp -d) || exit 1; export QK_PING_DIR; trap 'rm -rf \"$QK_PING_DIR\"' EXIT; "
        "trap 'exit 130' INT TERM HUP; "
        "xargs -n 3 -P {} sh -c '{} >\"$QK_PING_DIR/$1\" 2>&1; echo $? >>\"$QK_PING_DIR/$1\"' qk-ping; "
        "i=0; while [ \"$i\" -lt {} ]; do printf '\\075qk-ping\\075 %s\\n' \"$i\"; "
        "cat \"$QK_PING_DIR/$i\" 2>/dev/null; i=$((i+1)); done) <<'QK_PINGS'\n{}QK_PINGS",
        std::max<std::size_t>(width, 1), ping, jobs.size(), list);
}

std::chrono::seconds ping_batch_wait(std::size_t jobs, std::size_t width, long long iteration) {
    width = std::max<std::size_t>(width, 1);
    const auto rounds = static_cast<long long>((jobs + width - 1) / width);
    // About a second per request; ping then waits up to 10 s for a late reply (5 s with -W 5).
    const long long per_ping = std::clamp<long long>(iteration, 0, 3600) + 15;
    return std::chrono::seconds(30 + rounds * per_ping);
}

std::vector<std::string> read_ping_batch(std::string_view reply, const Ping_Options &options,
                                         const std::vector<Ping_Job> &jobs) {
    std::map<std::size_t, std::string> answers;
    std::string *current = nullptr;
    for (const auto &raw : split(reply, "\n")) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, PING_MARK.size()) == PING_MARK) {
            const auto index = to_int(line.substr(PING_MARK.size()));
            current = nullptr;
            if (index && *index >= 0 && static_cast<std::size_t>(*index) < jobs.size() &&
                !answers.count(static_cast<std::size_t>(*index)))
                current = &answers[static_cast<std::size_t>(*index)];
            continue;
        }
        if (current) *current += raw + "\n";
    }
    std::vector<std::string> replies;
    replies.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::string one = ping_command(options, jobs[i]);
        if (auto it = answers.find(i); it != answers.end()) one += "\r\n" + it->second;
        replies.emplace_back(trim(one));
    }
    return replies;
}
