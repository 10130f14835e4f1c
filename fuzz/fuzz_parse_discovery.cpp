// The readers behind compute-NIC discovery and the NIC checks on arbitrary node output: the CA
// table and link layers of ibstat, driver chains, mst and bnxtlist tables, ibdev2netdev,
// ifconfig, modinfo, and the Broadcom QoS check lines built from configured values.
#include <stdexcept>

#include "base/shell_quote.h"
#include "base/trim.h"
#include "parse/discovery.h"
#include "parse/nic.h"
#include "parse/nic_bnxt.h"
#include "fuzz_support.h"

namespace {

// Every blank-separated word of the text, a bounded number: candidates for the table readers.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = text.find_first_not_of(" \t\r\n");
    while (at != std::string_view::npos && words.size() < 64) {
        const auto end = text.find_first_of(" \t\r\n", at);
        words.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = text.find_first_not_of(" \t\r\n", end == std::string_view::npos ? text.size() : end);
    }
    return words;
}

void ca_table(std::string_view text) {
    Ca_Table table;
    if (!documented<std::runtime_error>([&] { table = parse_ca_table(text); })) return;
    std::vector<std::string> names;
    for (const auto &entry : table) {
        names.push_back(entry.name);
        FUZZ_CHECK(find_ca(table, entry.name) == &entry);
        (void)network_type(text, entry.name);
    }
    (void)format_ca_table(table);
    FUZZ_CHECK(keep_fast_and_up(names, table, 200) == fast_and_up_cas(table, 200));
    const auto compute = fast_and_up_cas(table, 200);
    (void)misplaced_fast_cas(table, {}, 200);
    for (const auto &slow : degraded_compute_links(table, names, compute, 200)) FUZZ_CHECK(slow.rate < 200);
    (void)ib_active_devices(text, text);
}

void tables(std::string_view text, const std::vector<std::string_view> &lines) {
    const auto candidates = words_of(text);
    std::vector<std::string> shorts;
    for (const auto line : lines) {
        (void)gpu_switch_path(line);
        (void)chain_head(line);
        shorts.push_back(short_address(line));
        (void)driver_version_number(line);
        (void)niccli_syntax(line);
    }
    documented<std::runtime_error>([&] { (void)mst_compute_names(text, candidates); });
    documented<std::runtime_error>([&] { (void)bnxtlist_compute_names(text, shorts); });
    for (const auto &link : roce_up_links(text, text)) FUZZ_CHECK(link.interface.starts_with("en"));
    (void)ifconfig_mtu(text);
    (void)last_output_line(text);
    (void)parse_modinfo_mlx5(text);
}

void qos_lines(const std::vector<std::string_view> &lines) {
    auto value = [&](std::size_t i) -> std::optional<std::string> {
        if (i >= lines.size()) return std::nullopt;
        return std::string(lines[i]);
    };
    const Bnxt_Qos_Refs refs{value(0), value(1), value(2), value(3)};
    FUZZ_CHECK(cnp_values_equal(refs.cnp_dscp, refs.cnp_dscp));
    (void)cnp_values_equal(refs.roce_dscp, refs.cnp_dscp);
    const std::string path(line_at(lines, 4));
    for (const auto check : {Bnxt_Check::PFC, Bnxt_Check::CNP, Bnxt_Check::RoCE}) {
        const auto line = bnxt_check_line(check, path, refs);
        // A line that may run holds no configured text but digits, and the path as one word.
        if (!line.refused) FUZZ_CHECK(line.command.find(shell_quote(path)) != std::string::npos);
        (void)bnxt_check_message(check, true, path, refs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = input_text(data, size);
    const auto lines = input_lines(text);
    ca_table(text);
    tables(text, lines);
    qos_lines(lines);
    return 0;
}
