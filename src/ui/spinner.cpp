// The spinner's drawing thread and the process-wide lock that lets one spinner draw at a time.
#include "ui/spinner.h"

#include <array>

#include "global_var.h"
#include "ui/console.h"

namespace {
// Taken without waiting by the spinner that draws and released by that spinner's stop, which may
// run on another thread than its start: hence a flag rather than a mutex.
std::atomic_flag spinner_lock = ATOMIC_FLAG_INIT;
constexpr std::array<const char *, 4> kSpinnerChars = {"|", "/", "-", "\\"};
}  // namespace

Spinner::Spinner(std::string message, std::chrono::duration<double> delay, std::FILE *out)
    : message_(std::move(message)), delay_(delay), out_(out) {}

Spinner::~Spinner() {
    stop();
}

void Spinner::start() {
    if (global_var.debug_mode || running_) return;
    if (spinner_lock.test_and_set()) return;
    if (!console_style().animate) {
        // A file or pipe gets the text once, not a frame every tenth of a second.
        console_write(out_, message_ + "\n");
        spinner_lock.clear();
        return;
    }
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { draw(); });
}

void Spinner::stop() {
    if (!running_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    running_ = false;
    spinner_lock.clear();
}

void Spinner::draw() {
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; !stopping_; ++i) {
        console_write(out_, "\r" + message_ + " " + kSpinnerChars[i % kSpinnerChars.size()]);
        // Waits out the delay but wakes at once for stop.
        wake_.wait_for(lock, delay_, [this] { return stopping_; });
    }
    // Blank out the message, its blank and the character (in columns, as drawn).
    console_write(out_, "\r" + std::string(str_display_length(message_) + 2, ' ') + "\r");
}
