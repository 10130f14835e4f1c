// Readings of ibstat, driver listings, mst and bnxtlist for compute-NIC discovery.
#include "parse/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "base/reply.h"
#include "parse/ibstat.h"

namespace {

// Turns the text of NIC tools into names, rates and states for choosing compute NICs. The ibstat
// text becomes a table with one entry per CA, which the rate and state filters then read. The mst
// and bnxtlist readers match an address column against given candidates and return RDMA names,
// which can be checked against that table. Chain helpers cut slash-separated paths into the parts
// used for comparison. The functions keep no state between calls, and malformed listing rows throw
// instead of being dropped.
bool contains(const std::vector<std::string> &list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string join_pieces(const std::vector<std::string> &pieces, std::size_t first, std::size_t last) {
    std::string out;
    // The range is half-open and stops at the last piece, so callers may ask for more than there
    // is: from {a, b, c}, 0 to 2 gives "a/b", and from {a} it gives "a".
    for (std::size_t i = first; i < last && i < pieces.size(); ++i) {
        if (i > first) out += '/';
        out += pieces[i];
    }
    return out;
}

// The text from its `count`-th code point on (empty when shorter).
std::string from_code_point(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; seen < count && pos < text.size(); ++seen) {
        // Steps over UTF-8 continuation bytes (10xxxxxx), so a multi-byte character counts once
        // and is never cut in half.
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0U) == 0x80U) ++pos;
    }
    return std::string(text.substr(pos));
}

// Fields separated by runs of white space, none empty.
std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    constexpr std::string_view white = " \t\r\n\v\f";
    std::size_t pos = line.find_first_not_of(white);
    while (pos != std::string_view::npos) {
        const std::size_t end = line.find_first_of(white, pos);
        // Without further white space the field runs to the end of the line, and pos becomes npos,
        // which ends the loop.
        fields.emplace_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = end == std::string_view::npos ? end : line.find_first_not_of(white, end);
    }
    return fields;
}

}  // namespace

Ca_Table parse_ca_table(std::string_view ibstat_text) {
    Ca_Table table;
    for (const auto &ca : parse_ibstat(ibstat_text)) {
        // A CA without a main port keeps these defaults; being inactive, it fails the rate and
        // state filters.
        Ca_Entry entry{ca.name, 0, "", false, ca.type};
        if (const auto *port = ca.main_port()) {
            // An unreadable rate counts as 0, which is below any positive minimum.
            entry.rate = rate_gbps(port->rate).value_or(0);
            entry.physical_state = port->physical_state;
            entry.active = port->active();
        }
        // A repeated name overwrites the earlier entry in place: the first position is kept with
        // the last values, and names stay unique for find_ca.
        auto it = std::find_if(table.begin(), table.end(), [&](const Ca_Entry &e) { return e.name == ca.name; });
        if (it == table.end()) {
            table.push_back(std::move(entry));
        } else {
            *it = std::move(entry);
        }
    }
    return table;
}

// The pointer refers into the table and is valid only while the table exists unchanged; null means
// the name is unknown.
const Ca_Entry *find_ca(const Ca_Table &table, std::string_view name) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Ca_Entry &e) { return e.name == name; });
    return it == table.end() ? nullptr : &*it;
}

std::string format_ca_table(const Ca_Table &table) {
    std::string out = "{";
    for (const auto &e : table) {
        // A length above 1 means an entry already follows the brace. One entry reads {'mlx5_0':
        // (400, 'LinkUp')}, an empty table {}.
        if (out.size() > 1) out += ", ";
        out += fmt::format("'{}': ({}, '{}')", e.name, e.rate, e.physical_state);
    }
    return out + "}";
}

std::optional<std::string> network_type(std::string_view ibstat_text, std::string_view ca_name) {
    const auto cas = parse_ibstat(ibstat_text);
    const Ibstat_Ca *ca = find_ibstat_ca(cas, ca_name);
    // The link layer is taken from an active port, not the main port, so a CA with no active port
    // has no network type. An unknown CA or another link layer also gives nothing.
    const Ibstat_Port *port = ca == nullptr ? nullptr : ca->active_port();
    if (port == nullptr) return std::nullopt;
    if (port->link_layer == "InfiniBand") return "ib";
    if (port->link_layer == "Ethernet") return "roce";
    return std::nullopt;
}

std::string gpu_switch_path(std::string_view chain) {
    const auto pieces = split(chain, "/");
    // Drops the last two pieces: "a/b/c/d" gives "a/b". The size test also keeps the unsigned
    // subtraction from wrapping on a single piece.
    return pieces.size() <= 2 ? std::string() : join_pieces(pieces, 0, pieces.size() - 2);
}

std::string chain_head(std::string_view chain) {
    // "a/b/c" gives "a/b"; a shorter chain comes back whole.
    return join_pieces(split(chain, "/"), 0, 2);
}

std::string short_address(std::string_view chain) {
    // Five code points cover a PCI domain and its colon: "a/0000:3b:00.0" gives "3b:00.0".
    return from_code_point(split(chain, "/").back(), 5);
}

std::vector<std::string> mst_compute_names(std::string_view reply, const std::vector<std::string> &candidates) {
    std::string_view text = trim(reply);
    // Cut off first, because rows of the cable section would otherwise be read as device rows.
    if (auto cable = text.find("Cable devices"); cable != std::string_view::npos) text = text.substr(0, cable);
    // The device table runs from "DEVICE_TYPE" to the end of the text when white space follows
    // the word (as "DEVICE_TYPE(\s.*)*" matches), found without a pattern: repeating a group once
    // per line exhausts the regex engine's stack on long tables.
    const auto start = text.find("DEVICE_TYPE");
    if (start == std::string_view::npos) return {};
    std::string_view table = text.substr(start);
    constexpr std::string_view word = "DEVICE_TYPE";
    // The word alone has one field, so the field count check below throws; such a reply is
    // reported as malformed and not as an empty list.
    if (table.size() > word.size() && std::string_view(" \t\r\n\v\f").find(table[word.size()]) == std::string_view::npos)
        table = word;
    std::vector<std::string> names;
    for (const auto &line : split(table, "\n")) {
        const auto fields = fields_of(line);
        if (fields.empty()) continue;
        // The heading row passes through here too and needs three fields; it is left out because
        // its third field is not among the candidates.
        if (fields.size() < 3) throw std::runtime_error(fmt::format("mst status: too few fields in '{}'", trim(line)));
        if (!contains(candidates, fields[2])) continue;
        // The fourth field is required only of matching rows, so other devices may lack an RDMA
        // name.
        if (fields.size() < 4) throw std::runtime_error(fmt::format("mst status: no RDMA name in '{}'", trim(line)));
        names.push_back(fields[3]);
    }
    return names;
}

std::vector<std::string> bnxtlist_compute_names(std::string_view reply, const std::vector<std::string> &candidates) {
    std::vector<std::string> names;
    for (const auto &line : reply_output_lines(reply)) {
        // The shell's complaint about a missing tool is no table row, even from a login shell,
        // whose "-bash: ..." would otherwise pass for a rule line.
        if (line.find("command not found") != std::string::npos)
            throw std::runtime_error(fmt::format("bnxtlist not found: '{}'", line));
        // The empty test must come first, since front() on an empty string is undefined. Rule
        // lines and any line containing "PN" are skipped.
        if (trim(line).empty() || line.front() == '-' || line.front() == '=' || line.find("PN") != std::string::npos)
            continue;
        const auto fields = split(line, " | ");
        if (fields.size() < 3) throw std::runtime_error(fmt::format("bnxtlist: too few fields in '{}'", line));
        // Candidates are compared without the five-character domain prefix: "0000:3b:00.0" matches
        // "3b:00.0". Unlike here, mst_compute_names compares its address column as written.
        if (contains(candidates, from_code_point(fields[1], 5))) names.emplace_back(trim(fields[2]));
    }
    return names;
}

bool is_fast_and_up(const Ca_Entry &entry, long long min_rate) {
    // The minimum is inclusive: with 200, an active 200 passes and an active 100 does not.
    return entry.rate >= min_rate && entry.active;
}

std::vector<std::string> keep_fast_and_up(const std::vector<std::string> &names, const Ca_Table &table,
                                          long long min_rate) {
    std::vector<std::string> kept;
    for (const auto &name : names) {
        const Ca_Entry *entry = find_ca(table, name);
        // A name missing from the table throws, so a mismatch between the tools is not mistaken
        // for a slow or inactive card.
        if (entry == nullptr) throw std::runtime_error(fmt::format("{} is not in the CA table of ibstat", name));
        if (is_fast_and_up(*entry, min_rate)) kept.push_back(name);
    }
    return kept;
}

std::vector<std::string> fast_and_up_cas(const Ca_Table &table, long long min_rate) {
    std::vector<std::string> names;
    for (const auto &e : table)
        if (is_fast_and_up(e, min_rate)) names.push_back(e.name);
    return names;
}

std::vector<Inactive_Port> fast_linked_but_inactive(const std::vector<std::string> &names, std::string_view ibstat_text,
                                                    long long min_rate) {
    const auto cas = parse_ibstat(ibstat_text);
    std::vector<Inactive_Port> found;
    for (const auto &name : names) {
        const Ibstat_Ca *ca = find_ibstat_ca(cas, name);
        // The main port is used because the ports sought are not active. The text is parsed again
        // since the table does not hold the port's logical state.
        const Ibstat_Port *port = ca == nullptr ? nullptr : ca->main_port();
        // Finds ports whose physical link is up at sufficient speed while the logical state is not
        // active. Unknown names are skipped here, not reported.
        if (port != nullptr && !port->active() && port->physical_state == "LinkUp" &&
            rate_gbps(port->rate).value_or(0) >= min_rate)
            found.push_back({name, port->state, port->physical_state});
    }
    return found;
}

std::vector<std::string> misplaced_fast_cas(const Ca_Table &table, const std::vector<std::string> &compute,
                                            long long min_rate) {
    std::vector<std::string> names;
    // Lists fast, active CAs that the compute list lacks, except those whose name starts with
    // "vantor".
    for (const auto &e : table)
        if (is_fast_and_up(e, min_rate) && !contains(compute, e.name) && !e.name.starts_with("vantor"))
            names.push_back(e.name);
    return names;
}

std::vector<Slow_Link> degraded_compute_links(const Ca_Table &table, const std::vector<std::string> &behind_gpus,
                                              const std::vector<std::string> &compute, long long min_rate) {
    std::vector<std::string> compute_models;
    // Collects the types of the known compute cards. Empty types are left out, here and in the
    // comparison below, so two cards of unknown type do not count as the same model.
    for (const auto &name : compute)
        if (const Ca_Entry *entry = find_ca(table, name); entry != nullptr && !entry->type.empty())
            compute_models.push_back(entry->type);
    std::vector<Slow_Link> slow;
    for (const auto &e : table) {
        // Only active links can be slow; an inactive one is passed over. With a minimum of 400, an
        // active link at 200 goes on to the next test and one at 400 does not.
        if (!e.active || e.rate >= min_rate) continue;
        // Either sign is enough: the CA is in the behind_gpus list, or it shares its type with a
        // compute card.
        if (contains(behind_gpus, e.name) || (!e.type.empty() && contains(compute_models, e.type)))
            slow.push_back({e.name, e.rate});
    }
    return slow;
}

std::optional<std::pair<std::string, std::string>> niccli_syntax(std::string_view version) {
    static const struct {
        const char *version, *pci_option, *qos_subcommand;
    } syntaxes[] = {
        {"v231", "-pci", "get_qos"},
        {"v233", "-pci", "getqos"},
        {"v234", "--pci", "qos --ets --show"},
    };
    // The first row whose version occurs anywhere in the text wins: text containing "v233" gives
    // "-pci" and "getqos". A version not listed gives nothing, so the caller must handle that
    // case.
    for (const auto &s : syntaxes)
        if (version.find(s.version) != std::string_view::npos) return std::pair<std::string, std::string>(s.pci_option, s.qos_subcommand);
    return std::nullopt;
}
