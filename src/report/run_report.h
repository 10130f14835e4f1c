// The run report: a JSON file beside the failed-items table, with the run's options, hosts,
// cluster type, version, times, the verdict of each phase and test, and every failed item with
// its host and check id. Written once, at the end of the run, by replacing nothing half-written.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/line_kinds.h"
#include "log/logger.h"
#include "report/differing_values.h"

// Where a phase or test of the run began: the index of the first event logged in it (into the
// events the report is built from) and the time. A phase that is not per host (the start-up
// checks on this machine) gets no case per host in the JUnit report.
struct Phase_Mark {
    std::string name;
    std::size_t first_event = 0;
    long long start = 0;  // seconds since the epoch
    bool per_host = true;
};

struct Report_Input {
    nlohmann::json options = nlohmann::json::object();  // the run's options as parsed
    std::vector<std::string> hosts;
    std::map<std::string, std::string> host_names;  // address -> name, for hosts written by name
    std::string cluster_type;  // empty while no NIC discovery has named it
    std::string version;
    long long start_time = 0;  // seconds since the epoch
    long long end_time = 0;
    std::optional<int> exit_status;
    std::vector<Differing_Values> differing;  // the failed comparisons' hosts by value
    nlohmann::json figures;                   // the tests' figures as Test_Figures::to_json gives them
    std::vector<std::pair<std::string, std::string>> not_checked;  // hosts left out, with why
    std::map<std::string, std::string> address_owners;  // compute address -> its host
    std::vector<Phase_Mark> phases;  // in the order they began
    std::map<std::string, std::map<std::string, std::string>> inventory;  // host -> fact key -> value
    nlohmann::json drain_plan;  // the Slurm drain or undrain plan of --drain/--undrain, null without
};

// The version of the report's layout; a report of another one is not compared with this one's.
inline constexpr int REPORT_SCHEMA = 1;

// Local time with its offset from UTC: "2025-10-31T14:05:09+08:00".
std::string iso8601_local(long long when);

// The report of a run from its input and the logger's events: "verdicts" from the verdict lines,
// "items" from the failed-items rows, both in the order they were logged and each with the
// "phase" it was logged in (null before the first phase mark); "phases" with their start and
// length (the last one lasting to the end time), a repeated name numbered "{name} (2)"; "pairs"
// the ping pairs logged and then the measured pairs of the figures, which also give
// "collective", "p2p" and "diagnosis". An item's "host" is the host that owns the address its
// message names first; "outliers" lists the figures far below their fleet; "inventory" holds each
// host's facts by key; "schema" is REPORT_SCHEMA.
nlohmann::json build_run_report(const Report_Input &input, const std::vector<Log_Event> &events);

// What a later report is compared with, as the run holds it now: its layout version, the hosts,
// every host's facts and the tests' figures (the members diff_reports reads but the verdicts).
nlohmann::json report_so_far(const std::vector<std::string> &hosts);

// The report's path for a failed-items table: ".../FailedItems-{stamp}.csv" gives
// ".../report-{stamp}.json", the same stamp in the same directory.
std::string report_path_for(const std::string &table_path);

// The run's stamp in its failed-items table's name: ".../FailedItems-{stamp}.csv" gives {stamp}.
std::string table_stamp(const std::string &table_path);

// The HTML report beside a JSON report: ".../report-{stamp}.json" gives ".../report-{stamp}.html".
std::string html_path_for(const std::string &json_path);

// The JUnit report beside a JSON report: ".../report-{stamp}.json" gives ".../report-{stamp}.xml".
std::string junit_path_for(const std::string &json_path);

// Writes the text to a temporary file (0600) in the same directory and renames it over the path,
// so the path never holds a partial file. False when it could not be written.
bool write_private_file(const std::string &path, std::string_view text);

// Writes the report as JSON through write_private_file.
bool write_run_report(const std::string &path, const nlohmann::json &report);

// The report of the running program: started by the run driver once the failed-items table is
// named, written at the first end of the run that asks for it, never twice.
class Run_Report {
  public:
    // `logger` is the run's logger; its events from now on are the report's.
    void start(Logger &logger, std::string path, nlohmann::json options, long long start_time);
    void set_hosts(std::vector<std::string> hosts, std::map<std::string, std::string> host_names = {});
    // Marks the start of a phase or test: what is logged from now on was logged in it. Called by
    // the main thread between phases; nothing before start or after finish.
    void begin_phase(std::string name);
    // The report's "items" from what was logged so far (empty before start).
    nlohmann::json items_so_far() const;
    void set_drain_plan(nlohmann::json plan);
    // Whether the run's failed-items rows so far hold an ERROR or CRITICAL (false before start
    // and once written).
    bool error_recorded() const;
    // Builds and writes the report (JSON, HTML and JUnit XML) unless it was never started or is
    // already written. The run's cluster type and version are read here. True when this call wrote
    // all three; a file that cannot be written is logged at WARNING.
    bool finish(int exit_status);

  private:
    mutable std::mutex mutex_;
    Logger *logger_ = nullptr;
    std::size_t first_event_ = 0;
    std::string path_;
    Report_Input input_;
    bool written_ = false;
};

// The phase a started report is in before the first phase mark: the checks of the start-up.
inline constexpr const char *START_PHASE = "启动检查";

// The program's one report.
Run_Report &run_report();
