// The fan-out width rule and the limits it reads.
#include "executor/fan_out.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "base/trim.h"

std::size_t fan_out_width(std::size_t tasks, std::size_t max_workers, const Fan_Out_Limits &limits) {
    std::uint64_t width = tasks;
    if (max_workers > 0) width = std::min<std::uint64_t>(width, max_workers);
    const std::uint64_t files =
        limits.open_files > FAN_OUT_SPARE_FILES ? (limits.open_files - FAN_OUT_SPARE_FILES) / FAN_OUT_FILES_PER_HOST : 0;
    width = std::min(width, files);
    width = std::min(width, limits.processes / FAN_OUT_PROCESSES_PER_HOST);
    return static_cast<std::size_t>(std::max<std::uint64_t>(width, 1));
}

namespace {

std::uint64_t soft_limit(const rlimit &limit) {
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

}  // namespace

namespace {

std::mutex run_mutex;
std::optional<std::pair<std::size_t, Fan_Out_Limits>> run_setting;

Fan_Out_Limits current_limits() {
    Fan_Out_Limits limits;
    rlimit files{};
    limits.open_files = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? soft_limit(files) : FAN_OUT_SPARE_FILES * 2;
    rlimit processes{};
    limits.processes = ::getrlimit(RLIMIT_NPROC, &processes) == 0 ? soft_limit(processes)
                                                                   : std::numeric_limits<std::uint64_t>::max();
    return limits;
}

}  // namespace

void set_fan_out(std::size_t max_workers, const Fan_Out_Limits &limits) {
    std::lock_guard lock(run_mutex);
    run_setting = std::make_pair(max_workers, limits);
}

std::size_t run_fan_out_width(std::size_t tasks) {
    std::unique_lock lock(run_mutex);
    if (!run_setting) run_setting = std::make_pair(std::size_t{0}, current_limits());
    const auto [max_workers, limits] = *run_setting;
    lock.unlock();
    return fan_out_width(tasks, max_workers, limits);
}

Fan_Out_Limits raise_fan_out_limits() {
    Fan_Out_Limits limits;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = std::min<rlim_t>(files.rlim_max, rlim_t{1} << 20);
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
            rlimit raised = files;
            raised.rlim_cur = wanted;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
        }
        limits.open_files = soft_limit(files);
    }
    limits.processes = current_limits().processes;
    return limits;
}

bool parse_max_workers(const std::string &value, std::size_t &out) {
    const std::string_view text = trim(value);
    if (text.empty()) {
        out = 0;
        return true;
    }
    if (text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = static_cast<std::size_t>(std::stoul(std::string(text)));
    return true;
}
