// IB_Write_Test: RDMA write bandwidth between the active RDMA devices of host pairs (or between
// the devices of the local host alone), in host or GPU memory, judged against a threshold.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/held_lines.h"
#include "parse/ib_write_plan.h"
#include "testcase/run_test_base.h"

class IB_Write_Test : public Run_Test_Base {
  public:
    IB_Write_Test(const Run_Context &run, std::string cluster_type);
    ~IB_Write_Test() override;

    // True when the test passed; false when it failed. A run without sudo rights is skipped
    // without a verdict: it returns true and has_verdict() is false.
    bool execute_test(bool auto_test = false) override;
    bool has_verdict() const { return has_verdict_; }

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    // What one thread works with: inside a pair worker its own sessions, and the output and
    // error buffers of the device pair it runs. A device pair that runs beside others of its
    // worker holds its lines until the pairs before it have logged theirs.
    struct Exec_Context {
        bool in_worker = false;
        std::map<std::string, std::unique_ptr<Session>> sessions;
        std::string output;
        std::string error;
        Held_Lines *held = nullptr;  // none: lines go to the log at once
    };
    // A session to use: borrowed from a map or the local session, or owned for one call.
    struct Session_Use {
        std::unique_ptr<Session> owned;
        Session *session = nullptr;
        Session &operator*() const { return *session; }
    };

    // Settings (ib_write.cpp).
    void read_settings();
    void settle_threshold();
    bool single_test() const;

    // Schedules and pair workers (ib_write_pairs.cpp).
    void cpu_test();
    void gpu_test();
    void run_rounds(const std::vector<Host_Round> &rounds);
    void do_test(const std::string &server_host, const std::string &client_host);
    void run_host_pair(Exec_Context &ctx, const std::string &server_host, const std::string &client_host);
    // Steps 1 to 9 of one device pair of a host pair; an error other than a missing address is
    // thrown on after the pair's files are kept.
    void run_device_pair(Exec_Context &ctx, const std::string &server_host, const std::string &client_host,
                         const Device_Pair &pair);
    // How many device pairs of the list a worker runs at once.
    std::size_t pair_lanes(const std::vector<Device_Pair> &pairs) const;
    void run_single_host();
    // Steps 8 and 9 of a device pair: its end marker or failure, then its files.
    void finish_pair(Exec_Context &ctx, const std::string &label, long long status, const std::string &output_file);
    // A device pair that broke off with an error keeps its files, the error at the end of its
    // error file.
    void keep_broken_pair(Exec_Context &ctx, const std::string &output_file, const std::exception &error);
    std::vector<std::string> find_active_dev(const std::string &host, const char *whose);
    std::vector<std::string> find_local_active_dev();
    // The ERROR of a host without an "RDMA Active device" record in the detailed log.
    std::string missing_device_text(const std::string &host) const;
    // Writes a verdict block to result.txt: alone it replaces the file, in the diagnosis it joins
    // the other groups' blocks under their lock (ib_write_analysis.cpp).
    bool post_result(const std::string &block);

    // A line of the context's thread: held when the context holds its lines, else logged.
    void say(Exec_Context &ctx, int level, std::string message);
    template <typename... Args>
    void sayf(Exec_Context &ctx, int level, fmt::format_string<Args...> format, Args &&...args) {
        say(ctx, level, fmt::format(format, std::forward<Args>(args)...));
    }

    // Remote work (ib_write_remote.cpp).
    Session_Use connect_to_ssh(const std::string &host, Exec_Context &ctx);
    long long remote_exec_and_check_res(const std::string &host, const std::string &cmd, Exec_Context &ctx,
                                        Wait_Timeout wait = std::nullopt);
    int remote_server_exec(const std::string &host, const std::string &cmd, Exec_Context &ctx);
    long long write_bw_check(const std::string &host, const std::string &role, const std::string &device,
                             const std::string &server_address, const std::string &gpu, const std::string &port,
                             Exec_Context &ctx);
    // Ends the host's background server, if it still runs, and brings its shell back in step.
    void end_server(const std::string &host, Exec_Context &ctx);
    // The tool check's exit status on every host, run on all of them at once: 0 where the tool
    // is there. The lines of the hosts up to the first without it are logged in host order.
    std::vector<long long> tool_check_statuses();
    // The IPv4 address of the device's interface; nothing when it has none. A failed login or
    // session throws. Read once per host and device for the whole test: every round's device
    // pairs ask for the same servers' addresses.
    std::optional<std::string> roce_get_ip_from_dev(const std::string &host, const std::string &device);
    // How long a client may take before its prompt counts as never coming back.
    Wait_Timeout client_wait() const;

    std::string cluster_type_;
    std::string result_file_;
    bool auto_test_ = false;
    std::string posted_result_;  // in the diagnosis: this instance's block in the shared result.txt
    bool terminate_test_ = false;
    std::atomic<bool> skip_{false};
    bool error_occur_ = false;
    bool has_verdict_ = true;
    std::unique_ptr<Session> local_session_;

    int use_gpu_ = 0;
    std::string gpu_list_;
    std::vector<std::string> gpu_list_arr_;
    double test_bw_limit_ = 0;
    Write_Bw_Settings tool_;
    std::size_t parallel_pairs_ = 0;     // device pairs of a worker at once; 0: all that clash with none
    std::optional<std::size_t> shifts_;  // host-memory shifts of a quick sweep; nothing: every shift
    std::mutex device_address_mutex_;
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> device_addresses_;
    std::optional<std::pair<std::size_t, std::size_t>> swept_;  // host pairs tested of all, after a sweep
};
