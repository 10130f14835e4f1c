// Ping_Test: plain IP reachability between every ordered pair of hosts, over the management
// addresses on InfiniBand and over every pair of RDMA interface addresses on RoCE.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "parse/ping_batch.h"
#include "testcase/run_test_base.h"

class Ping_Test : public Run_Test_Base {
  public:
    Ping_Test(const Run_Context &run, std::string cluster_type);

    // True when no pair failed (and when the test had nothing to do).
    bool execute_test(bool auto_test = false) override;

  protected:
    void _pre_run() override;
    void _run_test() override;
    void _post_run() override;

  private:
    struct Pair {
        std::size_t source;
        std::size_t destination;
    };
    // What one source host's session brought back: one reply per job, or the error that ended it.
    struct Source_Pings {
        std::vector<std::string> replies;
        std::exception_ptr error;
    };
    using Records = std::vector<std::optional<std::vector<std::string>>>;

    // Every ordered pair of two different hosts, sources and destinations in host-list order.
    std::vector<Pair> pairs() const;
    // One session on the source host runs all its jobs; errors are kept, not thrown.
    Source_Pings ping_from(const std::string &source, const Ping_Options &options,
                           const std::vector<Ping_Job> &source_jobs) const;
    // One ordered pair's messages and its block of the report, from the replies of its jobs
    // (they start at `first_job` among its source's). Throws what ended the source's session.
    void log_pair(const Pair &pair, const Records &records, const Ping_Options &options, std::size_t first_job,
                  const Source_Pings &pings);
    // A host's RDMA interface addresses as found in the detailed log; ERROR and Test_Error when
    // it has no record.
    const std::vector<std::string> &rdma_addresses(const std::string &host, const char *whose,
                                                   const std::optional<std::vector<std::string>> &record);

    std::string cluster_type_;
    std::string result_file_;
    std::string test_result_;
    bool error_occur_ = false;
    bool skip_ = false;
    bool auto_test_ = false;  // the diagnosis: result.txt is shared with other instances
    std::string packet_size_;
    std::string iteration_;
    std::size_t width_ = DEFAULT_PING_WIDTH;  // pings of one source host at once
};
