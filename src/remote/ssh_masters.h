// Shared SSH connections: one authenticated connection (an OpenSSH master) per host and account,
// over which the tool's sessions to that host open their own terminals and login shells. A host
// then costs one handshake on the head node instead of one per session.
//
// The control sockets live in a directory of the run, private to the user (0700), that is
// removed at every end of the run. What a session inherits from its master (groups, login shell,
// limits) is fixed when the master authenticates: renew() after anything that changes them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "remote/ssh_session.h"

class Ssh_Masters {
  public:
    Ssh_Masters() = default;
    ~Ssh_Masters();
    Ssh_Masters(const Ssh_Masters &) = delete;
    Ssh_Masters &operator=(const Ssh_Masters &) = delete;

    void set_enabled(bool enabled);
    bool enabled() const;

    // The control socket of a live master to user@host:port, started now (a login with the
    // password, by a client made from `client`: its program, environment and time-out) when none
    // runs. Nothing when sharing is off or no socket directory can be made.
    // Throws Login_Error when the master's login fails. Safe from any thread; callers for the
    // same host wait for one master.
    std::optional<std::string> control_path(const std::string &host, const std::string &user,
                                            const std::string &password, int port,
                                            const SshSession::Options &client);

    // Ends every master (and with them every session still open over one); the next session to
    // a host starts a new one. Call it while no session is in use.
    void renew();
    // renew(), then removes the socket directory.
    void shutdown();
    // For an end that cannot wait for locks (an interrupt): signals every master and removes the
    // sockets and their directory without waiting.
    void abandon();

    // Masters started so far (each one handshake), and the socket directory ("" before the first).
    std::size_t started() const;
    std::string directory() const;

  private:
    struct Entry {
        std::mutex mutex;
        std::unique_ptr<SshSession> master;
        std::string path;
    };

    std::string ensure_directory();  // with mutex_ held
    void remove_directory();         // with mutex_ held

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::string directory_;
    std::size_t started_ = 0;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    std::vector<pid_t> pids_;  // every master ever started, for abandon()
};

// The process's masters.
Ssh_Masters &ssh_masters();
