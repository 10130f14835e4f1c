// A program running on the slave side of a fresh pseudo-terminal, owned through its master.
// Safe to use from many threads at once: every descriptor is opened close-on-exec and the child
// closes all descriptors but its terminal, so no child ever holds another session's pty.
// The child leads its own session and process group with the pty as controlling terminal;
// destroying the object closes the master, signals the whole group and reaps the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class PtyProcess {
  public:
    struct Options {
        unsigned short rows = 50;
        unsigned short columns = 1000;
        // Complete environment of the child ("NAME=value"); nothing is inherited.
        std::vector<std::string> environment;
    };

    enum class ReadStatus { Data, TimedOut, Ended };
    enum class WriteStatus { Written, TimedOut, Ended };

    // Starts `program` (searched in PATH when it has no slash) with argv {program, args...}.
    // Throws std::system_error when the pty cannot be set up or the program cannot be started.
    PtyProcess(const std::string &program, const std::vector<std::string> &args, const Options &options);
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;
    ~PtyProcess();

    pid_t pid() const { return pid_; }

    // Waits until `deadline` for output and appends everything available to `out`. Ended means
    // the terminal has closed (every holder of the slave is gone) and no byte is left.
    ReadStatus read_until(std::string &out, std::chrono::steady_clock::time_point deadline);

    // Writes all bytes, waiting for room until `deadline`. Ended when the terminal is closed.
    WriteStatus write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

    // Closes the master, then ends the child's process group (TERM, then KILL) and reaps the child.
    // Idempotent. Returns the child's wait status.
    int terminate();

  private:
    bool wait_exit(std::chrono::milliseconds limit);

    int master_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};
