// The command line: the option table, its parser and the help and version screens.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Options {
    std::optional<std::string> config_file_path;  // -f
    std::string test_list;                        // -r
    std::optional<std::vector<std::string>> ip_lists;  // -t
    bool debug = false;                           // -d
    bool local_test = true;                       // -R clears it
    bool skip_pre_check = false;                  // -p
    bool no_qora = false;
    bool auto_test = false;
    bool config_docker = false;
    bool skip_unreachable = false;  // --skip_unreachable: as [global] unreachable = skip
    bool yes = false;               // --yes: every question of the run answered "y"
    std::optional<std::vector<std::string>> forget_host_keys;  // the hosts named; empty: every host
    bool strict = false;            // --strict: a run that recorded an ERROR ends with 3
    std::optional<std::string> baseline;               // --baseline: the earlier report judged against
    std::optional<std::vector<std::string>> compare;   // --compare: the old and the new report
    std::optional<std::string> drain;    // --drain[=apply]: "" for the plan only, "apply"
    std::optional<std::string> undrain;  // --undrain[=apply]: the same
};

// The list that a bare -r stands for.
inline constexpr std::string_view kDefaultTestList = "ping,ib_write,p2p,p2p_s,vcoll_perf";

// Thrown by validate_run_test with the message "{text} 有测试项无效".
struct Invalid_Option_Value : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the text unchanged when every comma-separated piece is a selectable test key.
std::string validate_run_test(const std::string &text);

// Outcome of parsing: go on with the options, or end the program now with a status after the
// given text was printed (help/version to stdout, usage + error to stderr).
struct Parse_Result {
    Options options;
    std::optional<int> exit_status;
    std::string out;  // text for standard output
    std::string err;  // text for standard error
};

Parse_Result parse_args(const std::string &prog, const std::vector<std::string> &args);

// Every flag of the option table (short and long), in table order, and whether it takes a value
// (a file path for -f, test keys for -r, addresses for -t).
struct Option_Flag {
    std::string flag;
    bool takes_value;
};
std::vector<Option_Flag> option_flags();

std::string usage_line(const std::string &prog);
std::string help_screen(const std::string &prog);
std::string version_line(const std::string &prog);
