// The end-signal watcher thread.
#include "platform/signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

namespace {

sigset_t end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

int signal_number(End_Signal signal) {
    switch (signal) {
        case End_Signal::interrupt: return SIGINT;
        case End_Signal::terminate: return SIGTERM;
        case End_Signal::hang_up: return SIGHUP;
    }
    return SIGTERM;
}

}  // namespace

const char *end_signal_name(End_Signal signal) {
    switch (signal) {
        case End_Signal::interrupt: return "SIGINT";
        case End_Signal::terminate: return "SIGTERM";
        case End_Signal::hang_up: return "SIGHUP";
    }
    return "SIGTERM";
}

int end_signal_status(End_Signal signal) {
    return signal == End_Signal::interrupt ? 0 : 128 + signal_number(signal);
}

void install_end_signal_handler(std::function<void(End_Signal)> handler) {
    const sigset_t set = end_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader of the output that went away (a `tee` ended by the same Ctrl-C) must not kill the
    // program before its end has run; a failed write is ignored instead. Children are spawned
    // with default dispositions, so they are not affected.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            handler(sig == SIGINT ? End_Signal::interrupt : sig == SIGHUP ? End_Signal::hang_up : End_Signal::terminate);
        }
    }).detach();
}

bool another_end_signal(std::chrono::milliseconds limit) {
    const sigset_t set = end_signal_set();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        if (sigtimedwait(&set, nullptr, &wait) > 0) return true;
        if (errno != EINTR || ns == 0) return false;
    }
}
