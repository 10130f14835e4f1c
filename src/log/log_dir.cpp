// Log directory, real home and carriage-return removal.
#include "log/log_dir.h"

#include "base/file_io.h"
#include "global_var.h"
#include "log/logger.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string home_of(const passwd *pw) { return pw && pw->pw_dir ? pw->pw_dir : ""; }

std::string lookup_home(const char *user) {
    std::vector<char> buf(16384);
    passwd pw{}, *out = nullptr;
    if (getpwnam_r(user, &pw, buf.data(), buf.size(), &out) == 0 && out) return home_of(out);
    return "";
}

std::string own_home() {
    if (const char *home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buf(16384);
    passwd pw{}, *out = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out) return home_of(out);
    return "/";
}
}  // namespace

std::string get_real_home() {
    if (const char *sudo_user = std::getenv("SUDO_USER"); sudo_user && *sudo_user) {
        std::string home = lookup_home(sudo_user);
        if (!home.empty()) return home;
    }
    return own_home();
}

std::string stamped_log_path(const std::string &prefix, const std::string &suffix) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d~%H-%M-%S", &tm);
    return get_real_home() + "/inspector_logs/" + prefix + stamp + suffix;
}

std::pair<std::string, std::string> init_log_dir(Logger &) {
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
        if (it->is_regular_file(type_ec)) remove_caret_m(it->path().string());
    }
}
