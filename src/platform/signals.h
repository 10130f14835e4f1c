// The signals that end a run (Ctrl-C, SIGTERM, SIGHUP), handled outside signal context: they are
// blocked in every thread and one watcher thread waits for them with sigwait, then runs the
// handler as ordinary code.
#pragma once

#include <chrono>
#include <functional>

enum class End_Signal { interrupt, terminate, hang_up };

// "SIGINT", "SIGTERM", "SIGHUP".
const char *end_signal_name(End_Signal signal);

// The status of a program ended by the signal: 0 for Ctrl-C, 128 + the signal's number otherwise
// (143 for SIGTERM, 129 for SIGHUP), as a shell reports a job the signal stopped.
int end_signal_status(End_Signal signal);

// Blocks the three signals for the calling thread (call first in main, before any thread starts,
// so every later thread inherits the mask; children get a clean mask at spawn) and starts the
// watcher thread that calls `handler` on each of them. The handler runs on the watcher thread.
// SIGPIPE is ignored from then on: a write to a reader that went away fails instead.
void install_end_signal_handler(std::function<void(End_Signal)> handler);

// For the handler while it works: waits up to `limit` for another of the three signals (which
// stay blocked, so nothing else takes them meanwhile). True when one arrived.
bool another_end_signal(std::chrono::milliseconds limit);
