// Pseudo-terminal child process: spawn with posix_spawn, non-blocking master I/O driven by ppoll
// to a steady-clock deadline, and a tear-down that leaves neither processes nor zombies behind.
#include "platform/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/spawn_setup.h"

namespace {

std::system_error sys_error(int code, const std::string &what) {
    return std::system_error(code, std::generic_category(), what);
}

// Remaining time to `deadline` as a timespec for ppoll (never negative).
timespec remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left < std::chrono::steady_clock::duration::zero()) left = std::chrono::steady_clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Waits for `events` on fd until the deadline. True when the descriptor is ready.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        timespec ts = remaining(deadline);
        const int rc = ppoll(&p, 1, &ts, nullptr);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

PtyProcess::PtyProcess(const std::string &program, const std::vector<std::string> &args, const Options &options) {
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = options.environment;
    std::vector<char *> argv = c_array(argv_strings);
    std::vector<char *> envp = c_array(env_strings);

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw sys_error(errno, "posix_openpt");
    char slave[128];
    int rc = 0;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || (rc = ptsname_r(master_, slave, sizeof slave)) != 0) {
        const int err = rc != 0 ? rc : errno;
        ::close(master_);
        throw sys_error(err, "pty setup");
    }
    // A wide window keeps readline from wrapping long command lines and ps from truncating.
    winsize ws{options.rows, options.columns, 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &ws);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    SpawnSetup setup(POSIX_SPAWN_SETSID);
    // The slave is opened only in the child, after setsid, so it becomes the controlling terminal
    // and the parent never holds a slave descriptor that would hide the end of the session.
    posix_spawn_file_actions_addopen(&setup.actions, 0, slave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    rc = posix_spawnp(&pid_, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) {
        ::close(master_);
        master_ = -1;
        pid_ = -1;
        throw sys_error(rc, "cannot start " + program);
    }
    // Close-on-exec by definition; -1 (old kernel) falls back to polling waitid. Called through
    // syscall because glibc's header declares the wrapper without C linkage.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

PtyProcess::~PtyProcess() {
    terminate();
}

PtyProcess::ReadStatus PtyProcess::read_until(std::string &out, std::chrono::steady_clock::time_point deadline) {
    if (master_ < 0) return ReadStatus::Ended;
    char buffer[65536];
    for (;;) {
        bool got = false;
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                got = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            // EIO (Linux) or 0: every slave holder is gone and the queue is drained.
            return got ? ReadStatus::Data : ReadStatus::Ended;
        }
        if (got) return ReadStatus::Data;
        if (!wait_fd(master_, POLLIN, deadline)) return ReadStatus::TimedOut;
    }
}

PtyProcess::WriteStatus PtyProcess::write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    if (master_ < 0) return WriteStatus::Ended;
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_fd(master_, POLLOUT, deadline)) return WriteStatus::TimedOut;
            continue;
        }
        return WriteStatus::Ended;
    }
    return WriteStatus::Written;
}

// True once the child has exited (it stays a zombie, so its process-group id cannot be reused
// while we signal the group).
bool PtyProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pidfd_ >= 0) {
            wait_fd(pidfd_, POLLIN, deadline);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

int PtyProcess::terminate() {
    if (master_ >= 0) {
        ::close(master_);  // hangs up the terminal: the child gets SIGHUP
        master_ = -1;
    }
    if (pid_ > 0 && !reaped_) {
        if (!wait_exit(std::chrono::milliseconds(100))) {
            ::kill(-pid_, SIGTERM);
            if (!wait_exit(std::chrono::milliseconds(1000))) {
                ::kill(-pid_, SIGKILL);
                while (!wait_exit(std::chrono::milliseconds(1000))) {
                }
            }
        }
        // Whatever the child left in its group goes with it.
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    return status_;
}
