// The performance tests' readers on arbitrary output files and replies: the RDMA records of the
// detailed log, ping replies, the RDMA write and GPU-direct send results, the P2P host log, the
// collective test's interface lookup, network and group result file, and the kernel-log reading.
#include <stdexcept>

#include "parse/dmesg_analysis.h"
#include "parse/gdr_send_bw.h"
#include "parse/ib_write_result.h"
#include "parse/p2p.h"
#include "parse/ping.h"
#include "parse/rdma_records.h"
#include "parse/vcoll_perf.h"
#include "fuzz_support.h"

namespace {

// The hosts that "[host]" brackets name, a bounded number.
std::vector<std::string> bracketed_hosts(std::string_view text) {
    std::vector<std::string> hosts;
    // The search resumes one character after the opening bracket, not after the closing one, so
    // brackets may overlap: "[a[b]" gives "a[b" and then "b". "[]" gives an empty name.
    for (std::size_t at = text.find('['); at != std::string_view::npos && hosts.size() < 16;
         at = text.find('[', at + 1)) {
        const auto close = text.find(']', at);
        // With no closing bracket after this opening one, no later one can have any either, so the
        // search ends.
        if (close == std::string_view::npos) break;
        hosts.emplace_back(text.substr(at + 1, close - at - 1));
    }
    return hosts;
}

void records(std::string_view text) {
    // Taking the hosts from the text itself lets the lookups meet names that occur in it, which a
    // fixed name would seldom do. A host bracketed twice is looked up twice.
    for (const auto &host : bracketed_hosts(text)) {
        (void)find_host_record(text, host, "RDMA IP");
        (void)find_host_record(text, host, "RDMA Active device");
        (void)find_host_rate(text, host);
    }
    const auto rates = all_rate_records(text);
    documented<std::invalid_argument>([&] { (void)gdr_send_bw_threshold(rates, std::nullopt); });
    (void)ping_reply_passed(text);
    const auto events = analyse_link_events(text);
    // A reported event must count at least one link-up.
    for (const auto &e : events) FUZZ_CHECK(e.up >= 1);
}

void results(std::string_view text, const std::vector<std::string_view> &lines) {
    const std::string_view marker = line_at(lines, 0);
    for (const auto line : lines) (void)is_bandwidth_row(line);
    (void)gdr_send_bw_problem("10.0.0.1", std::string(text), "out.txt", 1000.0);
    (void)without_timeout_words(text);
    (void)without_job_notice(text);
    (void)status_of(text);
    // The first line doubles as the marker: "x" makes the reader look for "x Done". An empty first
    // line skips the call, as the marker would be only " Done".
    if (!marker.empty())
        documented<std::runtime_error>([&] { (void)average_bandwidth(text, std::string(marker) + " Done"); });
    (void)error_tail(text);
}

void p2p(std::string_view text, const std::vector<std::string_view> &lines) {
    P2P_Requirements req;
    // When the first line does not parse, req.d2d keeps its initial value and the analysis still
    // runs. A parsed list must have one entry for each distance label.
    if (auto d2d = parse_d2d_requirements(line_at(lines, 0))) {
        FUZZ_CHECK(d2d->size() == P2P_DISTANCE_LABELS.size());
        req.d2d = *d2d;
    }
    for (const bool kv71 : {false, true}) {
        req.kv71 = kv71;
        const auto analysis = analyze_p2p_host("10.0.0.1", text, req);
        // A pass requires that the host was judged, with no error and no failures. The reverse is
        // not demanded: a host that did not pass may have any mix of these.
        FUZZ_CHECK(!analysis.passed || (analysis.judged && !analysis.error && analysis.failures.empty()));
    }
}

void vcoll(std::string_view text, const std::vector<std::string_view> &lines) {
    (void)without_double_quotes(text);
    for (const auto line : lines) (void)read_bandwidth(line);
    (void)socket_ifname(text, "10.0.0.1");
    // The first two lines serve as the two arguments; on one-line input the second is empty.
    documented<std::invalid_argument>([&] { (void)management_network(line_at(lines, 0), line_at(lines, 1)); });
    const auto group = read_vcoll_group(text);
    // A bus bandwidth may be reported only with eight or more fields; a group without one may have
    // any number.
    FUZZ_CHECK(!group.bus_bw || group.fields.size() >= 8);
}

}  // namespace

// The text and its lines are views into the fuzzer's buffer, not copies, so they hold only during
// this call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = input_text(data, size);
    const auto lines = input_lines(text);
    records(text);
    results(text, lines);
    p2p(text, lines);
    vcoll(text, lines);
    return 0;
}
