// SIGINT watcher thread.
#include "platform/signals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

void install_interrupt_handler(std::function<void()> handler) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0 && sig == SIGINT) handler();
        }
    }).detach();
}
