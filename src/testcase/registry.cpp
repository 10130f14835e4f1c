// The performance-test table and the runner of one selectable test.
#include "testcase/registry.h"

#include <fmt/format.h>

#include "base/exit_request.h"
#include "base/list_utils.h"
#include "report/run_report.h"
#include "testcase/gdr_send_bw.h"
#include "testcase/ib_write.h"
#include "testcase/p2p.h"
#include "testcase/outlier_pass.h"
#include "testcase/p2p_s.h"
#include "testcase/ping.h"
#include "testcase/vcoll_perf.h"
#include "ui/frame.h"

namespace {

// Adapts a constructor taking the run and the cluster type to the plain function pointer
// Test_Factory, since a constructor has no address of its own to put in the table.
template <typename Test>
std::unique_ptr<Run_Test_Base> with_cluster_type(const Run_Context &run, const std::string &cluster_type) {
    return std::make_unique<Test>(run, cluster_type);
}

// Takes the cluster type unnamed and drops it, so create_test_instance can call each row's factory
// with the same two arguments.
template <typename Test>
std::unique_ptr<Run_Test_Base> without_cluster_type(const Run_Context &run, const std::string &) {
    return std::make_unique<Test>(run);
}

// The arguments of a construction as its error shows them; the password stays out.
std::string named_arguments(const Run_Context &run, const Test_Entry &entry, const std::string &cluster_type) {
    // Doubled braces are fmt's escape for one literal brace; the one opened here is closed by the
    // return statement, after the optional cluster type.
    std::string text = fmt::format("{{'logger': <Logger>, 'config_file': '{}', 'log_dir': '{}', 'host_list': {}",
                                   run.config_file, run.log_dir, format_list(run.hosts));
    if (entry.takes_cluster_type) text += fmt::format(", 'cluster_type': '{}'", cluster_type);
    return text + fmt::format(", 'user_name': '{}'}}", run.user_name);
}

}  // namespace

// The table is built on the first call, so it is ready even for code that runs during static
// initialization, and later calls return the same object.
const std::vector<Test_Entry> &test_registry() {
    static const std::vector<Test_Entry> table = {
        {"ping", "Ping_Test", true, with_cluster_type<Ping_Test>},
        {"ib_write", "IB_Write_Test", true, with_cluster_type<IB_Write_Test>},
        {"gdr_send_bw", "GDR_Send_BW_Test", false, without_cluster_type<GDR_Send_BW_Test>},
        {"vcoll_perf", "VCOLL_Perf_Test", true, with_cluster_type<VCOLL_Perf_Test>},
        {"p2p", "P2P_Test", false, without_cluster_type<P2P_Test>},
        {"p2p_s", "P2P_Test_S", false, without_cluster_type<P2P_Test_S>},
    };
    return table;
}

// Derived once from the table, so a new row with a key becomes selectable without a second list to
// maintain.
const std::vector<std::string> &selectable_test_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto &entry : test_registry())
            if (!entry.key.empty()) out.emplace_back(entry.key);
        return out;
    }();
    return keys;
}

// Looks up by class name, not by key: "Ping_Test" is found, "ping" is not. A row whose factory is
// null is skipped and ends in the same error as an unknown name.
std::unique_ptr<Run_Test_Base> create_test_instance(const std::string &class_name, const Run_Context &run,
                                                    const std::string &cluster_type) {
    for (const auto &entry : test_registry()) {
        if (entry.class_name != class_name || !entry.make) continue;
        try {
            return entry.make(run, cluster_type);
        } catch (const Exit_Request &) {
            // Passed on before the general handler, so a request to end the run is not turned into
            // a failed construction.
            throw;
        } catch (const std::exception &e) {
            throw Test_Error(fmt::format("创建测试实例[{}]时出错!{}\n传入参数为：()\n传入关键字参数为：{}", class_name,
                                         e.what(), named_arguments(run, entry, cluster_type)));
        }
    }
    throw Test_Error(fmt::format("{}是不支持的测试！请重试", class_name));
}

// The test is built before run_framed is called, so an unknown key or a failed construction is
// logged and returns false without opening a frame or a report phase.
bool run_tests(const Run_Context &run, const std::string &key, const std::string &cluster_type) {
    const Test_Entry *entry = nullptr;
    // The empty-key check keeps an empty `key` from matching a row that is not selectable.
    for (const auto &row : test_registry())
        if (!row.key.empty() && row.key == key) entry = &row;
    std::unique_ptr<Run_Test_Base> test;
    try {
        if (!entry) throw Test_Error(fmt::format("{}是不支持的测试！请重试", key));
        test = create_test_instance(std::string(entry->class_name), run, cluster_type);
    } catch (const Test_Error &e) {
        run.logger.log(ERROR, e.what());
        return false;
    }
    return run_framed(run, key + "测试", [&] {
        // The marks must be taken before the test adds its figures; report_fleet_outliers receives
        // them afterwards. If execute_test throws, that report is skipped.
        const Figure_Marks before = all_test_figures.marks();
        const bool passed = test->execute_test();
        report_fleet_outliers(run, before);
        return passed;
    });
}

bool run_framed(const Run_Context &run, const std::string &title, const std::function<bool()> &body) {
    run_report().begin_phase(title);
    PrintFrame frame(run.logger, run.log_dir, title);
    frame.print_test_head();
    bool passed = false;
    try {
        passed = body();
    } catch (const Exit_Request &) {
        // Leaves at once: neither the logging below nor print_test_tail runs for it.
        throw;
    } catch (const Test_Error &e) {
        // Test_Error is itself a std::exception, so this handler has to come before the general
        // one, which would log an already logged text again.
        if (!e.logged()) run.logger.log(ERROR, e.what());
    } catch (const std::exception &e) {
        run.logger.log(ERROR, e.what());
    }
    frame.print_test_tail();
    return passed;
}
