// 32 sessions opened at once from worker threads, as a phase does: no child may hold another
// session's pseudo-terminal, each session sees its end once its child exits, and no child is
// left unreaped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <barrier>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "remote/session.h"
#include "remote/ssh_session.h"

using namespace std::chrono_literals;

namespace {

// Each of 32 threads starts an SshSession on a fake client script, found from this source file's
// path under tests/data. While all sessions are open, a thread compares its child's descriptors
// with that child's own terminal. It then sends exit, waits for the end of the session, destroys
// it and checks that the child was reaped. Two barriers keep the threads in step, and one mutex
// guards the shared terminals and failures.
const std::string kFakeSsh =
    (std::filesystem::path(__FILE__).parent_path().parent_path() / "data/fake_ssh/ssh").string();

// Lists what the process has open by reading the links under /proc/<pid>/fd. A link that can't be
// read sets ec and gives an empty string instead of throwing.
std::vector<std::string> fd_targets(pid_t pid) {
    std::vector<std::string> targets;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
    }
    return targets;
}

}  // namespace

TEST(SessionSpawn, ThirtyTwoConcurrentSessionsStayApart) {
    constexpr int kSessions = 32;
    // Both barriers count all 32 threads, so each thread must arrive at both even when its login
    // failed. That is why the catch block only clears logged_in: a return there would leave the
    // others waiting forever.
    std::barrier all_open(kSessions);
    std::barrier all_checked(kSessions);
    std::mutex mutex;
    std::set<std::string> terminals;
    std::vector<std::string> failures;
    auto fail = [&](const std::string &what) {
        std::lock_guard lock(mutex);
        failures.push_back(what);
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&] {
            // Declared outside the inner block so that it outlives the session. It stays -1 when
            // login threw, which skips the reaping check.
            pid_t pid = -1;
            {
                SshSession::Options options;
                options.client = {"bash", kFakeSsh};
                SshSession session(options);
                bool logged_in = true;
                try {
                    session.login("key", "alice", "");
                    pid = session.client_pid();
                } catch (const std::exception &e) {
                    fail(std::string("login: ") + e.what());
                    logged_in = false;
                }
                all_open.arrive_and_wait();  // every session is open while descriptors are checked
                if (logged_in) {
                    const auto targets = fd_targets(pid);
                    // Descriptor 0 is the child's standard input, and every other descriptor must
                    // lead to the same target.
                    const std::string own =
                        targets.empty()
                            ? ""
                            : std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string();
                    for (const auto &target : targets)
                        if (target != own) fail("child " + std::to_string(pid) + " holds " + target);
                    // Locked only after the loop, because fail() takes the same non-recursive
                    // mutex and would deadlock if it were already held.
                    std::lock_guard lock(mutex);
                    terminals.insert(own);
                }
                // No session is told to exit until every thread has finished comparing, so all the
                // terminals still exist during the checks.
                all_checked.arrive_and_wait();
                if (!logged_in) return;
                session.send_line("exit");
                try {
                    session.expect({END_OF_SESSION}, 10s);
                } catch (const std::exception &e) {
                    fail(std::string("no end of session: ") + e.what());
                }
            }
            // With the session destroyed, -1 with ECHILD means the process is no longer a waitable
            // child. A result of 0 would mean it still runs, and its pid that it was left for this
            // call to reap.
            if (pid > 0 && !(::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD))
                fail("child " + std::to_string(pid) + " was not reaped");
        });
    }
    for (auto &thread : threads) thread.join();
    // The streamed text is evaluated only when the expectation fails, so front() isn't called on
    // an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
    // A set drops repeats, so 32 names means that no two children had the same terminal.
    EXPECT_EQ(terminals.size(), static_cast<std::size_t>(kSessions));
}
