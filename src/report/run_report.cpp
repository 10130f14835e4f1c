// The run report: building it from the logger's events, and writing it once at the end.
#include "report/run_report.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "global_var.h"
#include "report/address_owners.h"
#include "report/check_ids.h"
#include "report/html_page.h"
#include "report/junit.h"
#include "report/ping_pairs.h"
#include "report/reported_facts.h"
#include "report/test_figures.h"

namespace {

// Every file below the log directory loses its carriage returns at the end of a run, the
// failed-items table included; the report's texts drop them too, so they read as the table does.
std::string without_cr(std::string_view text) {
    // Drops each carriage return wherever it stands, not just before a line feed: "a\r\nb\rc"
    // becomes "a\nbc". The input is a view, so the caller's text stays as it was.
    std::string out(text);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

// An absent text is written as an explicit null, so the key is present in each item and a reader
// need not tell "missing" from "unknown".
nlohmann::json nullable(const std::optional<std::string> &text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// write may take fewer bytes than asked, so the view shrinks by what was taken until it is empty:
// of 10 bytes with 4 taken, the next call offers the remaining 6. A call interrupted by a signal
// is repeated. A return of 0 counts as failure, since retrying it could loop forever. An empty
// text succeeds without a call.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The member of the figures, or an empty list (null for the diagnosis, which may not have run).
nlohmann::json figures_member(const nlohmann::json &figures, const char *key) {
    // The lookup must come after the contains test: operator[] on a const object with a missing
    // key is undefined behaviour in nlohmann::json. Figures never set are null, not an object, and
    // take the fallback below.
    if (figures.is_object() && figures.contains(key)) return figures[key];
    return std::string_view(key) == "diagnosis" ? nlohmann::json(nullptr) : nlohmann::json::array();
}

nlohmann::json odd_one_out_json(const std::vector<Differing_Values> &differing) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto &d : differing) {
        nlohmann::json groups = nlohmann::json::array();
        for (const auto &g : d.grouping.groups) groups.push_back({{"value", without_cr(g.value)}, {"hosts", g.hosts}});
        // A majority is named just for values that ought to agree. Where each host must have its
        // own value, or where the grouping found none (npos), it is null. The flag also guards the
        // index into groups below, which npos would overrun.
        const bool has_majority = !d.must_be_unique && d.grouping.majority != Value_Grouping::npos;
        out.push_back({{"item", d.item},
                       {"check_id", d.check_id},
                       {"must_be_unique", d.must_be_unique},
                       {"majority", has_majority ? nlohmann::json(without_cr(d.grouping.groups[d.grouping.majority].value))
                                                 : nlohmann::json(nullptr)},
                       {"groups", std::move(groups)}});
    }
    return out;
}

// The phases' names, a name that came before numbered from its second time on ("ping测试 (2)"),
// so that an item names the one phase it was logged in.
std::vector<std::string> unique_phase_names(const std::vector<Phase_Mark> &phases) {
    std::vector<std::string> names;
    for (const auto &mark : phases) {
        // Counts equal names among the marks before this one, using the mark's own address as the
        // end of the range; the loop variable therefore has to stay a reference into the vector.
        // Three phases called "a" come out as "a", "a (2)" and "a (3)".
        const auto seen = std::count_if(phases.data(), &mark, [&](const Phase_Mark &m) { return m.name == mark.name; });
        names.push_back(seen == 0 ? mark.name : fmt::format("{} ({})", mark.name, seen + 1));
    }
    return names;
}

}  // namespace

std::string iso8601_local(long long when) {
    const auto t = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    // tm_gmtoff is in seconds east of UTC. The sign is taken off before splitting into hours and
    // minutes, because / and % on a negative number would put a minus into both parts: -12600 s is
    // -210 min, hence 210, printed as "-03:30".
    const long offset = tm.tm_gmtoff / 60;
    const long minutes = offset < 0 ? -offset : offset;
    return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// Walks the events once, in order. An event may yield a pair, a verdict and an item together, as
// the three tests are independent. The phases' first_event values must be indexes into this same
// events vector and in ascending order, otherwise items are put under the wrong phase.
nlohmann::json build_run_report(const Report_Input &input, const std::vector<Log_Event> &events) {
    nlohmann::json verdicts = nlohmann::json::array();
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json pairs = nlohmann::json::array();
    const std::vector<std::string> phase_names = unique_phase_names(input.phases);
    std::size_t next_phase = 0;  // the first phase mark not yet reached
    nlohmann::json phase = nullptr;
    for (std::size_t at = 0; at < events.size(); ++at) {
        const auto &event = events[at];
        // Moves on past each mark reached by this event. When several phases start at the same
        // index, the last one wins: with marks at 0, 5 and 5, event 5 belongs to the third, and
        // the second, having logged nothing, shows up just in "phases". Before the first mark the
        // phase stays null.
        while (next_phase < input.phases.size() && input.phases[next_phase].first_event <= at)
            phase = phase_names[next_phase++];
        if (auto pair = pair_result(event.message)) pairs.push_back(std::move(*pair));
        if (auto verdict = verdict_line(event.message))
            verdicts.push_back({{"name", verdict->name},
                                {"verdict", verdict->verdict},
                                {"time", iso8601_local(event.when)},
                                {"phase", phase}});
        // From here on the event becomes a failed item; pairs and verdicts are collected above
        // this line because their messages need not be table rows.
        if (!is_table_row(event.level, event.message)) continue;
        auto host = first_ipv4(event.message);
        // The first address in a message may be a compute address, so it is mapped to its owning
        // host with the host list and the owners table. A message without an IPv4 address keeps a
        // null host.
        if (host) host = owning_host(*host, input.hosts, input.address_owners);
        items.push_back({{"level", level_name(event.level)},
                         {"host", nullable(host)},
                         {"check_id", check_id(event.message)},
                         {"message", without_cr(event.message)},
                         {"time", iso8601_local(event.when)},
                         {"phase", phase}});
    }
    nlohmann::json phases = nlohmann::json::array();
    for (std::size_t i = 0; i < input.phases.size(); ++i) {
        const auto &mark = input.phases[i];
        // A phase lasts until the next one starts, the last until the end time: starts 100 and 160
        // with end 220 give 60 and 60 seconds. The times are wall-clock readings, which can step
        // backwards, so a negative length is raised to 0 below.
        const long long until = i + 1 < input.phases.size() ? input.phases[i + 1].start : input.end_time;
        phases.push_back({{"name", phase_names[i]},
                          {"start_time", iso8601_local(mark.start)},
                          {"seconds", std::max(0LL, until - mark.start)},
                          {"per_host", mark.per_host}});
    }
    // Appended after the loop over the events, so the logged ping pairs come first and the
    // measured pairs follow in the order of the figures.
    for (const auto &pair : figures_member(input.figures, "pairs")) pairs.push_back(pair);
    nlohmann::json not_checked = nlohmann::json::array();
    for (const auto &[host, reason] : input.not_checked) not_checked.push_back({{"host", host}, {"reason", reason}});
    nlohmann::json host_names = nlohmann::json::object();
    for (const auto &[address, name] : input.host_names) host_names[address] = name;
    nlohmann::json inventory = nlohmann::json::object();
    for (const auto &[host, facts] : input.inventory) inventory[host] = facts;
    return {
        {"schema", REPORT_SCHEMA},
        {"version", input.version},
        {"start_time", iso8601_local(input.start_time)},
        {"end_time", iso8601_local(input.end_time)},
        {"exit_status", input.exit_status ? nlohmann::json(*input.exit_status) : nlohmann::json(nullptr)},
        {"options", input.options},
        {"hosts", input.hosts},
        {"host_names", std::move(host_names)},
        {"not_checked", std::move(not_checked)},
        {"cluster_type", input.cluster_type.empty() ? nlohmann::json(nullptr) : nlohmann::json(input.cluster_type)},
        {"phases", std::move(phases)},
        {"verdicts", std::move(verdicts)},
        {"items", std::move(items)},
        {"pairs", std::move(pairs)},
        {"odd_one_out", odd_one_out_json(input.differing)},
        {"collective", figures_member(input.figures, "collective")},
        {"p2p", figures_member(input.figures, "p2p")},
        {"diagnosis", figures_member(input.figures, "diagnosis")},
        {"outliers", figures_member(input.figures, "outliers")},
        {"inventory", std::move(inventory)},
        {"drain_plan", input.drain_plan},
    };
}

// Takes figures and facts under their own separate locks, one after the other, so tests still
// running may add to one between the two reads. No events are read, which is why there are no
// verdicts or items here.
nlohmann::json report_so_far(const std::vector<std::string> &hosts) {
    const auto figures = all_test_figures.to_json();
    nlohmann::json inventory = nlohmann::json::object();
    for (const auto &[host, facts] : all_reported_facts.snapshot()) inventory[host] = facts;
    return {{"schema", REPORT_SCHEMA},
            {"hosts", hosts},
            {"inventory", std::move(inventory)},
            {"pairs", figures_member(figures, "pairs")},
            {"collective", figures_member(figures, "collective")},
            {"p2p", figures_member(figures, "p2p")}};
}

// Takes off the directory and the last extension, then the prefix if it is there:
// "logs/FailedItems-A7.csv" gives "A7", while "other.csv" gives "other".
std::string table_stamp(const std::string &table_path) {
    std::string stem = std::filesystem::path(table_path).stem().string();
    constexpr std::string_view prefix = "FailedItems-";
    if (stem.starts_with(prefix)) stem.erase(0, prefix.size());
    return stem;
}

// Keeps the table's directory: "logs/FailedItems-A7.csv" becomes "logs/report-A7.json". A bare
// file name has an empty parent path and gives a bare file name again.
std::string report_path_for(const std::string &table_path) {
    const std::filesystem::path table(table_path);
    return (table.parent_path() / ("report-" + table_stamp(table_path) + ".json")).string();
}

// Replaces just what follows the last dot, so "report-1.2.json" gives "report-1.2.html"; a name
// without an extension gets one appended.
std::string html_path_for(const std::string &json_path) {
    std::filesystem::path path(json_path);
    return path.replace_extension(".html").string();
}

std::string junit_path_for(const std::string &json_path) {
    std::filesystem::path path(json_path);
    return path.replace_extension(".xml").string();
}

// The temporary file sits beside the target because rename replaces a file atomically just within
// one file system. Its name holds the process id but nothing per thread, so two threads of this
// process must not write the same path at once. On failure the path keeps its earlier content.
bool write_private_file(const std::string &path, std::string_view text) {
    const std::string temporary = fmt::format("{}.tmp{}", path, ::getpid());
    ::unlink(temporary.c_str());  // a leftover of an earlier run with the same process id
    // O_EXCL makes open fail if the name exists, hence the unlink before it, and O_NOFOLLOW
    // refuses a symbolic link in its place.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // fchmod sets exactly 0600 whatever the umask took away at creation. The data is synced before
    // the rename, so that a crash cannot leave the new name on a file whose content never reached
    // the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // Closed on its own line, so the descriptor is released even when writing failed; close can
    // itself report a delayed write error, which counts as failure too.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool write_run_report(const std::string &path, const nlohmann::json &report) {
    // Invalid UTF-8 in a message (node output) is replaced rather than failing the whole report.
    return write_private_file(path, report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Must run before the tests and the pre-check fill their tables, since it empties the figures,
// facts and address owners. The logger is kept as a plain pointer and has to live until finish has
// returned.
void Run_Report::start(Logger &logger, std::string path, nlohmann::json options, long long start_time) {
    std::lock_guard lock(mutex_);
    logger_ = &logger;
    first_event_ = logger.event_count();
    path_ = std::move(path);
    input_.options = std::move(options);
    input_.start_time = start_time;
    written_ = false;
    input_.phases = {{START_PHASE, first_event_, start_time, false}};
    all_test_figures.clear();
    all_reported_facts.clear();
    address_owners.clear();
}

void Run_Report::set_hosts(std::vector<std::string> hosts, std::map<std::string, std::string> host_names) {
    std::lock_guard lock(mutex_);
    input_.hosts = std::move(hosts);
    input_.host_names = std::move(host_names);
}

// Builds a whole report from copies and keeps just its items, so they match those of the final
// report apart from the phase.
nlohmann::json Run_Report::items_so_far() const {
    std::lock_guard lock(mutex_);
    if (!logger_) return nlohmann::json::array();
    Report_Input input = input_;
    input.address_owners = address_owners.snapshot();
    auto events = logger_->events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(first_event_, events.size())));
    // The marks count from the logger's first event, while the events here start at first_event_.
    // Instead of shifting them as finish does, they are dropped, and each item's "phase" is null.
    input.phases.clear();
    return build_run_report(input, events)["items"];
}

void Run_Report::set_drain_plan(nlohmann::json plan) {
    std::lock_guard lock(mutex_);
    input_.drain_plan = std::move(plan);
}

void Run_Report::begin_phase(std::string name) {
    std::lock_guard lock(mutex_);
    if (!logger_ || written_) return;
    // The event count is the index the next logged event will get, counted over the whole logger;
    // finish converts it to the report's own numbering.
    input_.phases.push_back({std::move(name), logger_->event_count(), static_cast<long long>(std::time(nullptr))});
}

// Applies the same row test as the report's items, so an error that is logged but is no table row
// does not count.
bool Run_Report::error_recorded() const {
    std::lock_guard lock(mutex_);
    // A written report's logger may be gone already.
    if (!logger_ || written_) return false;
    const auto events = logger_->events();
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(std::min(first_event_, events.size())),
                       events.end(),
                       [](const Log_Event &e) { return e.level >= ERROR && is_table_row(e.level, e.message); });
}

bool Run_Report::finish(int exit_status) {
    std::lock_guard lock(mutex_);
    if (!logger_ || written_) return false;
    // Set before anything is written: a failed write is not tried again by a later call, which
    // returns false at once.
    written_ = true;
    Report_Input input = input_;
    input.cluster_type = global_var.cluster_type();
    input.version = Global_Var::VERSION;
    input.end_time = static_cast<long long>(std::time(nullptr));
    input.exit_status = exit_status;
    input.differing = all_differing_values.snapshot();
    input.figures = all_test_figures.to_json();
    input.not_checked = global_var.not_checked;
    input.address_owners = address_owners.snapshot();
    input.inventory = all_reported_facts.snapshot();
    // A copy taken before the files are written, so the warnings about failed writes below go to
    // the log but not into the report.
    auto events = logger_->events();
    const std::size_t skipped = std::min(first_event_, events.size());
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(skipped));
    // Shifts the marks by as many events as were cut off the front: with 40 skipped, the start-up
    // mark goes from 40 to 0 and a mark at 55 to 15. The min keeps the unsigned subtraction from
    // wrapping.
    for (auto &mark : input.phases) mark.first_event -= std::min(mark.first_event, skipped);
    const auto report = build_run_report(input, events);
    bool written = true;
    // The three files are attempted independently, so one that fails does not keep the others from
    // being written. The HTML and JUnit forms are rendered from the report in memory and do not
    // depend on the JSON file.
    if (!write_run_report(path_, report)) {
        logger_->logf(WARNING, "写入{}失败", path_);
        written = false;
    }
    const std::string html = html_path_for(path_);
    if (!write_private_file(html, render_report_html(report))) {
        logger_->logf(WARNING, "写入{}失败", html);
        written = false;
    }
    const std::string junit = junit_path_for(path_);
    if (!write_private_file(junit, render_report_junit(report))) {
        logger_->logf(WARNING, "写入{}失败", junit);
        written = false;
    }
    return written;
}

Run_Report &run_report() {
    // Constructed on the first call; the language makes that initialisation happen once even when
    // several threads call at the same time.
    static Run_Report report;
    return report;
}
