// Ctrl-C handling outside signal context: SIGINT is blocked in every thread and one watcher
// thread waits for it with sigwait, then runs the handler as ordinary code.
#pragma once

#include <functional>

// Blocks SIGINT for the calling thread (call first in main, before any thread starts, so every
// later thread inherits the mask) and starts the watcher thread that calls `handler` on each
// SIGINT. The handler runs on the watcher thread.
void install_interrupt_handler(std::function<void()> handler);
