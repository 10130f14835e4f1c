// The short waits of the node preset, and the answers it types into password prompts.
//
// Some preset steps wait a fixed time for an answer that may never come (the sudo probe, each
// group addition, each ssh-copy-id). When the shell's prompt comes back first, the command has
// finished and nothing more can come: such a wait then ends at once with the outcome of its
// time-out. Nothing is typed into a command that is still running because of it. (The waits of
// ssh-copy-id may also last longer than their second; see keys.cpp.)
//
// For benchmarks only: QK_FIXED_WAITS=1 in the environment makes every such wait last its whole
// time; QK_WAIT_STATS=FILE appends one line per wait ("host<TAB>name<TAB>milliseconds<TAB>how").
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "remote/session.h"

// What the preset recognises as a password prompt it may answer: a line that mentions the
// password and ends, as the last thing received, in a colon. A "password" anywhere else (e.g.
// "3 incorrect password attempts") is never answered, so the password cannot land in a shell.
inline constexpr const char *PASSWORD_PROMPT = "[P|p]assword[^\\r\\n]*:[ \\t]*\\z";

// False when QK_FIXED_WAITS=1: the waits last their whole time (read once per process).
bool early_ends_enabled();

// The limit of a short wait that ends at the prompt: `fixed` when the waits last their whole time;
// otherwise half a minute, since the answer or the prompt ends the wait anyway and the limit only
// matters for a node that stopped answering (a loaded node may take seconds to print either).
std::chrono::seconds short_wait_limit(std::chrono::seconds fixed);

struct Wait_End {
    std::size_t index;  // of the entry that ended the wait; TIME_OUT's when the prompt came first
    bool at_prompt;     // the prompt came first: the command has finished
};

// session.expect(entries, timeout) where `entries` lists TIME_OUT. With early ends enabled and a
// non-empty `prompt` (a regular expression), the prompt is listed too and, when it comes first,
// counts as the time-out. `host` and `name` only label the benchmark statistics.
Wait_End expect_or_prompt(Session &session, const std::vector<ExpectEntry> &entries, Wait_Timeout timeout,
                          const std::string &prompt, std::string_view host, std::string_view name);

// Waits for the prompt after a command whose end matters to what follows (so no line is typed into
// it), up to the timeout. A time-out is not an error; the end of the session is not either.
void settle(Session &session, Wait_Timeout timeout = std::nullopt);

// Adds one line to the benchmark statistics when QK_WAIT_STATS is set.
void record_wait(std::string_view host, std::string_view name, std::chrono::steady_clock::duration spent,
                 std::string_view how);
