// The preset's short waits that may end at the prompt, and their benchmark statistics.
#include "preset/waits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/file_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Callers need a valid index for the prompt case, so a list without TIME_OUT throws before
// anything is waited for, not only when the prompt happens to win.
std::size_t time_out_index(const std::vector<ExpectEntry> &entries) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind() == ExpectEntry::Kind::TimeOut) return i;
    throw std::logic_error("a wait that may end at the prompt must list TIME_OUT");
}

}  // namespace

bool early_ends_enabled() {
    static const bool enabled = [] {
        const char *value = std::getenv("QK_FIXED_WAITS");
        // Only the exact value "1" turns early ends off; unset, empty or "0" leaves them on.
        return value == nullptr || std::string_view(value) != "1";
    }();
    return enabled;
}

std::chrono::seconds short_wait_limit(std::chrono::seconds fixed) {
    // With early ends, 1s becomes 30s and 45s stays 45s; without them 1s stays 1s.
    return early_ends_enabled() ? std::max(fixed, std::chrono::seconds(30)) : fixed;
}

Wait_End expect_or_prompt(Session &session, const std::vector<ExpectEntry> &entries, Wait_Timeout timeout,
                          const std::string &prompt, std::string_view host, std::string_view name) {
    const std::size_t time_out = time_out_index(entries);
    std::vector<ExpectEntry> waited = entries;
    const bool with_prompt = early_ends_enabled() && !prompt.empty();
    // Appended last, so the caller's indexes keep their meaning and a tie goes to the caller's
    // entry. With three entries the prompt is index 3, which is then returned as the index of
    // TIME_OUT.
    if (with_prompt) waited.emplace_back(prompt);
    const auto start = Clock::now();
    const std::size_t index = session.expect(waited, timeout);
    const bool at_prompt = with_prompt && index == entries.size();
    // A wait that throws leaves no line in the statistics.
    record_wait(host, name, Clock::now() - start, at_prompt ? "prompt" : index == time_out ? "time-out" : "answer");
    return {at_prompt ? time_out : index, at_prompt};
}

void settle(Session &session, Wait_Timeout timeout) {
    try {
        // The result is dropped: after a time-out the command may still be running.
        session.wait_prompt(timeout);
    } catch (const Session_Error &) {
        // An ended session takes no more input either; what follows finds that out itself.
    }
}

void record_wait(std::string_view host, std::string_view name, std::chrono::steady_clock::duration spent,
                 std::string_view how) {
    static const char *const path = std::getenv("QK_WAIT_STATS");
    if (path == nullptr || *path == '\0') return;
    static std::mutex mutex;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
    // Hosts may be served by several threads; the lock keeps their appends from overlapping.
    std::lock_guard lock(mutex);
    append_file(path, fmt::format("{}\t{}\t{}\t{}\n", host, name, ms, how));
}
