// SshSession: waits, sends and the transcript over the expect engine (the login is in ssh_login.cpp).
#include "remote/ssh_session.h"

#include <fmt/format.h>

#include "base/reply.h"

namespace {

// Texts of the failures an operator may read after "[{ip}] ": what happened to the connection,
// in the tool's words, never the engine's.
constexpr const char *kEnded = "与节点的SSH连接已断开";

// The g format drops trailing zeros: 1500 ms reads as 1.5 and 3000 ms as 3.
std::string no_answer(std::chrono::milliseconds limit) {
    return fmt::format("节点在{:g}秒内没有应答", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

SshSession::SshSession(Options options) : options_(std::move(options)) {}

SshSession::~SshSession() = default;

pid_t SshSession::client_pid() const {
    return pty_ ? pty_->pid() : -1;
}

PtyExpect::Result SshSession::raw_expect(const std::vector<const PcreRegex *> &patterns,
                                         std::chrono::milliseconds timeout) {
    if (!pty_) throw Session_Error("SSH会话尚未登录");
    const auto result = pty_->expect(patterns, timeout);
    // Copied after every outcome, a time-out included, so the text can still be read once fail()
    // has dropped the terminal.
    before_ = pty_->before();
    return result;
}

void SshSession::send_raw(std::string_view bytes) {
    if (!pty_) throw Session_Error("SSH会话尚未登录");
    // A send that does not complete within the session's time-out is reported as a lost
    // connection.
    if (!pty_->send(bytes, options_.timeout)) throw Session_Error(fmt::format("{}，命令无法发送", kEnded));
}

void SshSession::send_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    send_raw(line);
}

void SshSession::send_control(char letter) {
    // Keeps the low five bits, as the Ctrl key does: 'c' (0x63) and 'C' (0x43) both give 0x03, the
    // interrupt character.
    const char code = static_cast<char>(static_cast<unsigned char>(letter) & 0x1FU);
    send_raw(std::string_view(&code, 1));
}

bool SshSession::wait_prompt(Wait_Timeout timeout) {
    // set_prompt() fills prompt_ as its last step, so a Master, which skips that step, throws here
    // even while connected.
    if (!prompt_) throw Session_Error("SSH会话尚未登录");
    const auto result = raw_expect({prompt_.get()}, timeout.value_or(options_.timeout));
    if (result.outcome == PtyExpect::Outcome::Ended) throw Session_Error(kEnded);
    // A time-out is an ordinary false for the caller to handle; only an ended client throws.
    return result.outcome == PtyExpect::Outcome::Matched;
}

std::string SshSession::prompt_pattern() const {
    return prompt_ ? prompt_->pattern() : std::string();
}

std::string SshSession::text_before() const {
    return decode_utf8(before_);
}

std::size_t SshSession::expect(const std::vector<ExpectEntry> &entries, Wait_Timeout timeout) {
    std::vector<PcreRegex> compiled;
    // The engine numbers the patterns alone, so this maps back to the caller's positions: with
    // entries {TimeOut, Pattern, Pattern} it holds {1, 2}, and a match at index 1 returns 2.
    std::vector<std::size_t> entry_of_pattern;
    std::optional<std::size_t> end_index, timeout_index;
    compiled.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        switch (entries[i].kind()) {
            case ExpectEntry::Kind::Pattern:
                compiled.emplace_back(entries[i].pattern());
                entry_of_pattern.push_back(i);
                break;
            case ExpectEntry::Kind::EndOfSession:
                // The first entry of this kind wins; later duplicates are never returned.
                if (!end_index) end_index = i;
                break;
            case ExpectEntry::Kind::TimeOut:
                if (!timeout_index) timeout_index = i;
                break;
        }
    }
    // Pointers are taken only once compiled is complete, because a vector that grows may move its
    // elements.
    std::vector<const PcreRegex *> patterns;
    patterns.reserve(compiled.size());
    for (const auto &regex : compiled) patterns.push_back(&regex);

    const auto limit = timeout.value_or(options_.timeout);
    const auto result = raw_expect(patterns, limit);
    switch (result.outcome) {
        case PtyExpect::Outcome::Matched:
            return entry_of_pattern[result.index];
        case PtyExpect::Outcome::TimedOut:
            // An entry for the time-out turns it into a normal result; without one it is an error
            // naming the limit that was applied.
            if (timeout_index) return *timeout_index;
            throw Session_Error(no_answer(limit));
        case PtyExpect::Outcome::Ended:
            if (end_index) return *end_index;
            throw Session_Error(kEnded);
    }
    throw Session_Error("SSH会话等待结果异常");
}

void SshSession::set_transcript(const std::string &path) {
    // Kept even when a terminal is open, since start_client() reads it for each client it starts.
    transcript_ = path;
    if (!pty_) return;  // applied when the client starts
    try {
        pty_->set_transcript(path);
    } catch (const std::system_error &e) {
        throw Session_Error(fmt::format("无法写入会话记录文件{}：{}", path, e.code().message()));
    }
}
