// Expect loop over a PtyProcess: search, read with the remaining time, search again.
#include "platform/pty_expect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

// Drives a program on a pseudo-terminal by waiting for patterns in its output. Each wait searches
// the buffered bytes before it reads more, so output left behind by one match can satisfy the next
// wait at once. Reads append to that buffer and a match cuts it off at the front. Once the session
// is marked ended, waits only search what is left.
PtyExpect::PtyExpect(const std::string &program, const std::vector<std::string> &args,
                     const PtyProcess::Options &options)
    : process_(program, args, options) {}

PtyExpect::~PtyExpect() {
    close();
    if (transcript_ >= 0) ::close(transcript_);
}

PtyExpect::Result PtyExpect::expect(const std::vector<const PcreRegex *> &patterns, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Per pattern, the offset before which no match can appear any more: the buffer is not
    // searched again from its start after every read.
    std::vector<std::size_t> resume(patterns.size(), 0);
    for (;;) {
        std::optional<PcreRegex::Match> best;
        std::size_t best_index = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            auto found = patterns[i]->search_stream(buffer_, resume[i]);
            resume[i] = found.resume;
            // The strict comparison keeps the lower index on a tie: matches starting at 7, 3 and 3
            // select index 1.
            if (found.match && (!best || found.match->start() < best->start())) {
                best = std::move(found.match);
                best_index = i;
            }
        }
        if (best) {
            // The match offsets refer to the uncut buffer, so both copies come before the erase.
            // With "ab$ cd" and a match over 2 to 4, before_ is "ab", matched_ is "$ " and "cd"
            // stays.
            before_ = buffer_.substr(0, best->start());
            matched_ = buffer_.substr(best->start(), best->end() - best->start());
            buffer_.erase(0, best->end());
            return {Outcome::Matched, best_index};
        }
        // Tested after the search, so the last bytes received still get a chance to match.
        if (ended_) {
            before_ = std::move(buffer_);
            buffer_.clear();
            matched_.clear();
            return {Outcome::Ended};
        }
        const std::size_t old_size = buffer_.size();
        const auto status = process_.read_until(buffer_, deadline);
        if (transcript_ >= 0 && buffer_.size() > old_size) {
            std::string_view fresh(buffer_.data() + old_size, buffer_.size() - old_size);
            while (!fresh.empty()) {
                const ssize_t n = ::write(transcript_, fresh.data(), fresh.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // a full disk must not stop the session
                fresh.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        if (status == PtyProcess::ReadStatus::Ended) ended_ = true;
        if (status == PtyProcess::ReadStatus::TimedOut) {
            before_ = buffer_;
            matched_.clear();
            return {Outcome::TimedOut};
        }
    }
}

bool PtyExpect::send(std::string_view bytes, std::chrono::milliseconds timeout) {
    if (ended_) return true;
    // A write that finds the terminal closed also returns true; ended_ stays unset, so the next
    // expect still reads remaining output.
    return process_.write_all(bytes, std::chrono::steady_clock::now() + timeout) != PtyProcess::WriteStatus::TimedOut;
}

void PtyExpect::set_transcript(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open transcript " + path);
    // The old transcript is closed only once the new one is open, so a failed open leaves it in
    // use.
    if (transcript_ >= 0) ::close(transcript_);
    transcript_ = fd;
}

void PtyExpect::close() {
    process_.terminate();
    ended_ = true;
}
