// parse_ibstat: the CA blocks of an ibstat reply and their ports.
#include "parse/ibstat.h"

#include <algorithm>

#include "base/pcre_regex.h"
#include "base/reply.h"

// Turns an ibstat reply into CA records in one pass over its lines, where the last CA and the last
// port pushed are the ones being filled. The lookups then return pointers into those vectors, so
// the parsed result must outlive them and must not grow while they are in use.
const Ibstat_Port *Ibstat_Ca::active_port() const {
    auto it = std::find_if(ports.begin(), ports.end(), [](const Ibstat_Port &p) { return p.active(); });
    return it == ports.end() ? nullptr : &*it;
}

const Ibstat_Port *Ibstat_Ca::main_port() const {
    if (const auto *port = active_port()) return port;
    return ports.empty() ? nullptr : &ports.front();
}

std::vector<Ibstat_Ca> parse_ibstat(std::string_view text) {
    static const PcreRegex ca_header(R"(^\s*CA '([^']+)')");
    static const PcreRegex port_header(R"(^\s*Port (\d+):\s*$)");
    std::vector<Ibstat_Ca> cas;
    for (const auto &raw : split(text, "\n")) {
        const std::string_view line = trim(raw);
        if (const auto m = ca_header.search(raw)) {
            cas.push_back({std::string(*m->group(1)), "", {}});
            continue;
        }
        // Lines ahead of the first CA header are dropped here, which also keeps every cas.back()
        // below valid.
        if (cas.empty()) continue;
        if (const auto m = port_header.search(raw)) {
            cas.back().ports.push_back({std::string(*m->group(1)), "", "", "", ""});
            continue;
        }
        // Splits at the first colon only, so a value may hold colons itself; "Rate: 40" gives key
        // "Rate" and value "40".
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::string value(trim(line.substr(colon + 1)));
        if (key == "CA type") {
            // Once a port has begun, a "CA type" line no longer changes the card's type.
            if (cas.back().ports.empty()) cas.back().type = value;
            continue;
        }
        // Picks the port member to fill; null marks a key that is not kept, such as "Number of
        // ports".
        std::string Ibstat_Port::*field = key == "State"            ? &Ibstat_Port::state
                                          : key == "Physical state" ? &Ibstat_Port::physical_state
                                          : key == "Rate"           ? &Ibstat_Port::rate
                                          : key == "Link layer"     ? &Ibstat_Port::link_layer
                                                                    : nullptr;
        if (field == nullptr) continue;
        // Port values without a "Port N:" line belong to a port of their own.
        if (cas.back().ports.empty()) cas.back().ports.push_back({});
        cas.back().ports.back().*field = value;
    }
    return cas;
}

const Ibstat_Ca *find_ibstat_ca(const std::vector<Ibstat_Ca> &cas, std::string_view name) {
    auto it = std::find_if(cas.begin(), cas.end(), [&](const Ibstat_Ca &ca) { return ca.name == name; });
    return it == cas.end() ? nullptr : &*it;
}

std::optional<long long> rate_gbps(std::string_view rate) {
    // Without a non-digit the search gives npos and substr keeps the whole text; a leading blank
    // leaves no digits, so the result is nothing.
    const std::string_view digits = rate.substr(0, rate.find_first_not_of("0123456789"));
    return digits.empty() ? std::nullopt : to_int(digits);
}
