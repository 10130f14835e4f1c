// Spawning children with posix_spawn, reading both pipes and the child's exit with one poll loop.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/spawn_setup.h"

extern char **environ;

ChildEnv ChildEnv::inherit() {
    ChildEnv env;
    env.inherit_ = true;
    return env;
}

ChildEnv ChildEnv::only(std::map<std::string, std::string> vars) {
    ChildEnv env;
    env.vars_ = std::move(vars);
    return env;
}

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Spawn {
    std::vector<std::string> argv;
    const ChildEnv *env = nullptr;
    bool own_session = true;  // false: stay in our process group, attached to the terminal
    bool capture = true;
};

// Kills and reaps a child that is left behind when its reader fails, so none outlives its owner.
struct ChildGuard {
    pid_t pid;
    bool own_group;
    bool reaped = false;
    ~ChildGuard() {
        if (reaped) return;
        ::kill(own_group ? -pid : pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

int exit_status(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return -WTERMSIG(wstatus);
    return -1;
}

// True once the child has ended; it stays a zombie until reaped.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) return true;  // not our child any more: nothing to wait for
    }
    return info.si_pid == pid;
}

int reap(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return exit_status(wstatus);
}

// One read per readiness, so a child that writes without pause cannot keep us past the
// deadline. False once the pipe is closed.
bool read_some(int fd, std::string &into) {
    std::array<char, 65536> buf;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            into.append(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) return errno == EAGAIN;
    }
}

[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int poll_ms(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

RunResult run_child(const Spawn &spec, std::optional<std::chrono::milliseconds> timeout) {
    RunResult result;
    // Everything the child needs is built before spawning: nothing is allocated in the child.
    std::vector<std::string> argv_text = spec.argv;
    std::vector<char *> argv = c_array(argv_text);
    std::vector<std::string> env_text;
    env_text.reserve(spec.env->vars().size());
    for (const auto &[k, v] : spec.env->vars()) env_text.emplace_back(k).append("=").append(v);
    std::vector<char *> envp = c_array(env_text);

    Fd out_r, out_w, err_r, err_w;
    if (spec.capture) {
        std::array<int, 2> p{};
        std::array<int, 2> q{};
        if (::pipe2(p.data(), O_CLOEXEC) != 0) fail("pipe2");
        out_r = Fd(p[0]);
        out_w = Fd(p[1]);
        if (::pipe2(q.data(), O_CLOEXEC) != 0) fail("pipe2");
        err_r = Fd(q[0]);
        err_w = Fd(q[1]);
        // Only our read ends are non-blocking; the child's write ends stay blocking.
        ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
    }

    // A session of its own: the child and everything it starts form one group to kill, and it
    // can neither stop on nor read from the operator's terminal.
    SpawnSetup setup(spec.own_session ? POSIX_SPAWN_SETSID : 0);
    if (spec.own_session) posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (spec.capture) {
        posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
        posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
    }
    // Other threads may open descriptors without close-on-exec; none of them reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    pid_t pid = -1;
    char **child_env = spec.env->inherits() ? environ : envp.data();
    int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), child_env);
    if (rc != 0) {
        result.status = 127;
        result.err = spec.argv[0] + ": " + std::strerror(rc);
        return result;
    }
    out_w.reset();
    err_w.reset();
    ChildGuard guard{pid, spec.own_session};

    if (!spec.capture) {
        guard.reaped = true;
        result.status = reap(pid);
        return result;
    }

    // A pidfd makes the child's exit one more event of the poll; without one (old kernels) the
    // loop checks the child on a short tick. The raw call: glibc 2.36's C++ declaration of the
    // wrapper lacks C linkage.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    bool out_open = true, err_open = true, exited = false;
    while (out_open || err_open || !exited) {
        int wait = poll_ms(deadline);
        if (deadline && wait == 0) {
            result.timed_out = true;
            break;
        }
        std::array<pollfd, 3> fds{};
        nfds_t n = 0;
        auto add = [&](int fd) {
            fds[n] = pollfd{fd, POLLIN, 0};
            return n++;
        };
        nfds_t i_out = out_open ? add(out_r.get()) : 3;
        nfds_t i_err = err_open ? add(err_r.get()) : 3;
        nfds_t i_pid = (!exited && pidfd.get() >= 0) ? add(pidfd.get()) : 3;
        if (!exited && pidfd.get() < 0) wait = (wait < 0 || wait > 20) ? 20 : wait;
        if (::poll(fds.data(), n, wait) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (i_out < 3 && fds[i_out].revents) out_open = read_some(out_r.get(), result.out);
        if (i_err < 3 && fds[i_err].revents) err_open = read_some(err_r.get(), result.err);
        if (!exited && (pidfd.get() < 0 || (i_pid < 3 && fds[i_pid].revents))) exited = has_exited(pid);
    }
    // The child is reaped only now: until then its zombie keeps its id, and so its group's id,
    // from being reused, and the kill below cannot reach a stranger.
    if (result.timed_out) ::kill(spec.own_session ? -pid : pid, SIGKILL);
    guard.reaped = true;
    result.status = reap(pid);
    return result;
}

}  // namespace

RunResult run_process(const std::vector<std::string> &argv, const ChildEnv &env,
                      std::optional<std::chrono::milliseconds> timeout) {
    if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
    return run_child(Spawn{argv, &env, true, true}, timeout);
}

RunResult run_bash(const std::string &line, const ChildEnv &env, std::optional<std::chrono::milliseconds> timeout) {
    return run_child(Spawn{{"/bin/bash", "-c", line}, &env, true, true}, timeout);
}

RunResult run_in_terminal(const std::string &line, TerminalOutput output, const ChildEnv &env) {
    return run_child(Spawn{{"/bin/sh", "-c", line}, &env, false, output == TerminalOutput::captured}, std::nullopt);
}
