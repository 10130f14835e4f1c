// What posix_spawn needs for a child of the tool: attributes and file actions, destroyed with the
// object, and the argv/envp arrays, built before spawning because nothing but
// async-signal-safe work may happen in the child.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

class SpawnSetup {
  public:
    // The child starts with an empty signal mask (the tool blocks SIGINT for its watcher thread)
    // and default dispositions; `flags` are added (POSIX_SPAWN_SETSID for a session of its own).
    explicit SpawnSetup(short flags) {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigdefault(&attr, &all);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
};

// A null-terminated array pointing into `strings`, which must outlive the spawn call.
inline std::vector<char *> c_array(std::vector<std::string> &strings) {
    std::vector<char *> out;
    out.reserve(strings.size() + 1);
    for (auto &s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}
