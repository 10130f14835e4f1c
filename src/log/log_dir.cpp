// Log directory, real home and carriage-return removal.
#include "log/log_dir.h"

#include "base/file_io.h"
#include "global_var.h"
#include "log/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Places log files below the real user's home, reserves time-stamped names against other runs and
// strips carriage returns from finished files. A successful claim creates an empty file and
// remembers its path under this mutex; the release step later deletes that file if nothing was
// written. Only the latest claim is remembered.
std::mutex claim_mutex;
// Callers must hold claim_mutex while they use the returned reference.
std::string &claimed_path() {
    static std::string path;
    return path;
}

std::string stamp_of(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    // The stamp takes 19 characters and a terminator, as in "2024-01-02~03-04-05".
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d~%H-%M-%S", &tm);
    return stamp;
}

std::string home_of(const passwd *pw) { return pw && pw->pw_dir ? pw->pw_dir : ""; }

std::string lookup_home(const char *user) {
    // The passwd fields point into this buffer, so it must live until home_of has copied the
    // directory.
    std::vector<char> buf(16384);
    passwd pw{}, *out = nullptr;
    if (getpwnam_r(user, &pw, buf.data(), buf.size(), &out) == 0 && out) return home_of(out);
    return "";
}

std::string own_home() {
    // A non-empty HOME wins over the account entry of the effective user; "/" is used when that
    // lookup finds no entry.
    if (const char *home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buf(16384);
    passwd pw{}, *out = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out) return home_of(out);
    return "/";
}
}  // namespace

std::string get_real_home() {
    // Under sudo, HOME may be root's, so the invoking user's account is consulted first. An
    // unknown user or an empty directory falls through to own_home.
    if (const char *sudo_user = std::getenv("SUDO_USER"); sudo_user && *sudo_user) {
        std::string home = lookup_home(sudo_user);
        if (!home.empty()) return home;
    }
    return own_home();
}

std::string stamped_log_path(const std::string &prefix, const std::string &suffix) {
    return get_real_home() + "/inspector_logs/" + prefix + stamp_of(std::time(nullptr)) + suffix;
}

Stamp_Clock system_stamp_clock() {
    return {[] { return std::time(nullptr); },
            [] {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                // Sleeps for the rest of the second plus a margin: at 250,000,000 ns that is 750
                // ms + 1 ms, which lands just past the boundary.
                std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec) +
                                            std::chrono::milliseconds(1));
            }};
}

std::string claim_stamped_path(const std::string &dir, const std::string &prefix, const std::string &suffix, int tries,
                               const Stamp_Clock &clock) {
    std::string path;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The first attempt does not wait, so five tries wait at most four times.
        if (attempt > 0) clock.wait_next_second();
        path = fmt::format("{}/{}{}{}", dir, prefix, stamp_of(clock.now()), suffix);
        // Creation and the check for an existing file are one atomic step, which makes the file
        // itself the lock between processes. The descriptor is not needed after that.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::lock_guard lock(claim_mutex);
            claimed_path() = path;
            return path;
        }
        // The path is returned without being remembered as claimed, so release_unused_claim will
        // not delete it.
        if (errno != EEXIST) return path;
    }
    throw Stamp_Taken(fmt::format("连续{}秒的时间戳均已被其他运行占用（最后一个为{}）", tries, path));
}

void release_unused_claim() {
    std::lock_guard lock(claim_mutex);
    struct stat st {};
    const std::string &path = claimed_path();
    // lstat does not follow links, so a symbolic link at this path is not a regular file and stays
    // in place.
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

std::pair<std::string, std::string> init_log_dir(Logger &) {
    // Set before anything is created, so new directories get mode 0700. The mask applies to the
    // whole process.
    umask(077);
    const std::string dir = get_real_home() + "/inspector_logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string detailed = dir + "/detailed_info";
    if (!global_var.skip_pre_check) write_file(detailed, "");
    return {dir, detailed};
}

void remove_caret_m(const std::string &path) {
    auto content = read_file(path);
    if (!content) {
        fmt::print("处理失败 {}: cannot read file\n", path);
        return;
    }
    // A file without carriage returns is not rewritten and keeps its modification time.
    if (content->find('\r') == std::string::npos) return;
    content->erase(std::remove(content->begin(), content->end(), '\r'), content->end());
    if (!write_file(path, *content)) fmt::print("处理失败 {}: cannot write file\n", path);
}

void batch_remove_caret_m(const std::string &directory) {
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // An entry whose type cannot be read counts as not regular and is skipped without ending
        // the walk.
        if (it->is_regular_file(type_ec)) remove_caret_m(it->path().string());
    }
}
