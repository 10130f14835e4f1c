// The JUnit XML report: XML escaping and the suites, cases and counts built from the JSON report.
#include "report/junit.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Builds the JUnit document in two passes over a list of suites. The first pass makes the suites
// from the report's phases and files verdicts, items, hosts and left-out hosts into them; the
// second counts the cases and prints them, escaping texts as they are written. Cases point at the
// report's items instead of copying them, so the report has to outlive the suites. The first pass
// depends on its order: items go in before the hosts are filled in, because a host gets a passed
// case only where it has no case yet.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Below U+0020 only tab, LF and CR pass, so a form feed (0x0C) fails. Surrogates fall in the gap
// after 0xD7FF, U+FFFE and U+FFFF in the one after 0xFFFD.
bool xml_allows(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or
// nothing (a stray byte, a cut or overlong sequence, a surrogate, a point past U+10FFFF).
std::optional<std::pair<std::size_t, char32_t>> utf8_at(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so `text` must not be empty; the loop in xml_escape sees to
    // that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair<std::size_t, char32_t>{1, lead};
    std::size_t length = 0;
    char32_t c = 0;
    // The leading one bits of the first byte give the length, the mask keeps its payload: 0xE2
    // gives length 3 and c = 0x02. A continuation byte in first place, such as 0x82, matches no
    // branch.
    if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07;
    else return std::nullopt;
    // Has to come before the loop, which would otherwise read past the end of a cut sequence.
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        // Each continuation byte (10xxxxxx) adds six bits: E2 82 AC takes c from 0x2 to 0x82 to
        // 0x20AC.
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length (0 and 1 are fillers). C0
    // 80 decodes to 0 with length 2, which is below 0x80 and so overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    return std::pair{length, c};
}

// Returns a reference into `object`, or to a shared empty array when the key is missing or of
// another type, so callers can loop over the result without a check.
const nlohmann::json &junit_array(const nlohmann::json &object, const char *key) {
    static const nlohmann::json empty = nlohmann::json::array();
    return object.is_object() && object.contains(key) && object[key].is_array() ? object[key] : empty;
}

// A missing member, one that is no string and an empty string all come back as "", which callers
// treat alike.
std::string junit_string(const nlohmann::json &object, const char *key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
    return object[key].get<std::string>();
}

// A value of the report as property text: a string as it is, anything else as JSON.
std::string junit_value(const nlohmann::json &value) {
    // dump() throws on invalid UTF-8 by default; the replace handler puts U+FFFD there instead. A
    // plain string is passed on as it is, since xml_escape does the same replacement later.
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Junit_Case {
    std::string classname;
    std::string name;
    // Not owned: elements of the report's "items" array. Empty for a case that was only added to
    // list a host.
    std::vector<const nlohmann::json *> items;
    std::string skip_reason;  // of a host left out
    bool is_skipped = false;

    // Any level other than WARNING fails the case, a missing one included. Without items any_of is
    // false, so a filled-in case passes.
    bool failed() const {
        return std::any_of(items.begin(), items.end(), [](const nlohmann::json *item) {
            const std::string level = junit_string(*item, "level");
            return level != "WARNING";
        });
    }
};

struct Junit_Suite {
    std::string name;
    std::string timestamp;  // local time without its offset, as the schema's dateTime pattern takes it
    std::optional<long long> seconds;
    bool per_host = true;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<Junit_Case> cases;

    // Finds the case or appends it. The reference points into `cases`, and a later call that
    // appends may move the vector, so use it before calling again.
    Junit_Case &case_for(const std::string &classname, const std::string &case_name) {
        for (auto &c : cases)
            if (c.classname == classname && c.name == case_name) return c;
        cases.push_back({classname, case_name, {}, {}, false});
        return cases.back();
    }
    // Looks at the classname alone: one case of any name is enough for a host to count as listed.
    bool names(const std::string &classname) const {
        return std::any_of(cases.begin(), cases.end(), [&](const Junit_Case &c) { return c.classname == classname; });
    }
};

std::vector<Junit_Suite> junit_suites(const nlohmann::json &report) {
    std::vector<Junit_Suite> suites;
    for (const auto &phase : junit_array(report, "phases")) {
        Junit_Suite suite;
        suite.name = junit_string(phase, "name");
        // "YYYY-MM-DDThh:mm:ss" is 19 characters, so the cut drops what follows, such as an
        // offset. A shorter or empty string stays whole.
        suite.timestamp = junit_string(phase, "start_time").substr(0, 19);
        if (phase.contains("seconds") && phase["seconds"].is_number_integer())
            suite.seconds = phase["seconds"].get<long long>();
        // Per host unless the phase explicitly holds false; a missing or non-boolean member counts
        // as true.
        suite.per_host = !phase.contains("per_host") || !phase["per_host"].is_boolean() ||
                         phase["per_host"].get<bool>();
        // A phase without a name gets no suite. An entry without a phase therefore matches none
        // and goes to the first suite.
        if (!suite.name.empty()) suites.push_back(std::move(suite));
    }
    // Keeps the list from being empty, which junit_suite_of and render_report_junit rely on when
    // they call front().
    if (suites.empty()) suites.push_back({"qk-vorn", {}, std::nullopt, true, {}, {}});
    return suites;
}

// The suite an item or verdict was logged in: the one its phase names (phase names are unique),
// else the first.
Junit_Suite &junit_suite_of(std::vector<Junit_Suite> &suites, const nlohmann::json &entry) {
    const std::string phase = junit_string(entry, "phase");
    const auto named = std::find_if(suites.begin(), suites.end(), [&](const Junit_Suite &s) { return s.name == phase; });
    return named == suites.end() ? suites.front() : *named;
}

std::string junit_case_xml(const Junit_Case &c) {
    std::string out = fmt::format("    <testcase classname=\"{}\" name=\"{}\"", xml_escape(c.classname, Xml_Place::attribute),
                                  xml_escape(c.name, Xml_Place::attribute));
    if (c.is_skipped)
        return out + fmt::format(">\n      <skipped message=\"{}\"/>\n    </testcase>\n",
                                 xml_escape(c.skip_reason, Xml_Place::attribute));
    if (c.items.empty()) return out + "/>\n";
    // `lines` takes every item, `failures` only the messages of those that are not warnings. A
    // WARNING "a" and an ERROR "b" give two lines of content, the message "b" and the type
    // "ERROR".
    std::string lines, failures, worst = "WARNING";
    for (const auto *item : c.items) {
        const std::string level = junit_string(*item, "level");
        const std::string message = junit_string(*item, "message");
        lines += fmt::format("{}{} {} {}", lines.empty() ? "" : "\n", level, junit_string(*item, "time"), message);
        if (level == "WARNING") continue;
        failures += (failures.empty() ? "" : "\n") + message;
        // CRITICAL sticks once seen; otherwise the last failing level wins.
        if (worst != "CRITICAL") worst = level;
    }
    out += ">\n";
    if (c.failed())
        out += fmt::format("      <failure message=\"{}\" type=\"{}\">{}</failure>\n",
                           xml_escape(failures, Xml_Place::attribute), xml_escape(worst, Xml_Place::attribute),
                           xml_escape(lines));
    else
        out += fmt::format("      <system-out>{}</system-out>\n", xml_escape(lines));
    return out + "    </testcase>\n";
}

}  // namespace

std::string xml_escape(std::string_view text, Xml_Place place) {
    std::string out;
    out.reserve(text.size());
    const bool attribute = place == Xml_Place::attribute;
    while (!text.empty()) {
        const auto point = utf8_at(text);
        // Invalid input costs one byte and is decoded again from the next: E2 82 followed by "A"
        // gives two U+FFFD and then "A". A well-formed but disallowed character is skipped whole
        // and gives one U+FFFD.
        if (!point || !xml_allows(point->second)) {
            out += kReplacement;
            text.remove_prefix(point ? point->first : 1);
            continue;
        }
        switch (point->second) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\'': out += attribute ? "&apos;" : "'"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\r': out += "&#13;"; break;  // a bare CR in content would be read as a line feed
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default: out.append(text.substr(0, point->first));
        }
        text.remove_prefix(point->first);
    }
    return out;
}

std::string render_report_junit(const nlohmann::json &report) {
    std::vector<Junit_Suite> suites = junit_suites(report);

    // Stays valid to the end because no suite is added or removed after this point; only their
    // contents grow.
    auto &first = suites.front();
    for (const char *key : {"version", "start_time", "end_time", "exit_status", "cluster_type"})
        if (report.is_object() && report.contains(key) && !report[key].is_null())
            first.properties.emplace_back(key, junit_value(report[key]));

    for (const auto &verdict : junit_array(report, "verdicts"))
        junit_suite_of(suites, verdict).properties.emplace_back(
            "verdict", fmt::format("{} [{}]", junit_string(verdict, "name"), junit_string(verdict, "verdict")));

    for (const auto &item : junit_array(report, "items")) {
        std::string host = junit_string(item, "host");
        if (host.empty()) host = "run";
        // The case keeps the item's address, so the loop variable must stay a reference into the
        // report; a copy would leave a dangling pointer.
        junit_suite_of(suites, item).case_for(host, junit_string(item, "check_id")).items.push_back(&item);
    }

    // Every host of the run has a case in every suite, so a CI server lists each host's phases.
    std::vector<std::string> left_out;
    // Hosts left out are taken from the host list first, or they would get a passed case in each
    // per-host suite beside their skipped one.
    for (const auto &entry : junit_array(report, "not_checked")) left_out.push_back(junit_string(entry, "host"));
    std::vector<std::string> hosts;
    for (const auto &host : junit_array(report, "hosts"))
        if (host.is_string() && std::find(left_out.begin(), left_out.end(), host.get<std::string>()) == left_out.end())
            hosts.push_back(host.get<std::string>());
    for (auto &suite : suites) {
        if (!suite.per_host) {
            if (!suite.names("run")) suite.case_for("run", suite.name);
            continue;
        }
        for (const auto &host : hosts)
            if (!suite.names(host)) suite.case_for(host, suite.name);
    }
    for (const auto &entry : junit_array(report, "not_checked")) {
        // A host listed twice shares one case, and the later reason replaces the earlier.
        auto &c = first.case_for(junit_string(entry, "host"), "not_checked");
        c.is_skipped = true;
        c.skip_reason = junit_string(entry, "reason");
    }

    std::size_t tests = 0, failures = 0;
    long long seconds = 0;
    std::string body;
    for (std::size_t i = 0; i < suites.size(); ++i) {
        const auto &suite = suites[i];
        // Counts cases, not items: a case with three errors is one failure.
        const auto failed = static_cast<std::size_t>(
            std::count_if(suite.cases.begin(), suite.cases.end(), [](const Junit_Case &c) { return c.failed(); }));
        const auto skips = static_cast<std::size_t>(
            std::count_if(suite.cases.begin(), suite.cases.end(), [](const Junit_Case &c) { return c.is_skipped; }));
        tests += suite.cases.size();
        failures += failed;
        // A suite without a whole number of seconds adds 0 here and gets no time attribute of its
        // own.
        seconds += suite.seconds.value_or(0);
        body += fmt::format("  <testsuite name=\"{}\" id=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\"",
                            xml_escape(suite.name, Xml_Place::attribute), i, suite.cases.size(), failed, skips);
        if (suite.seconds) body += fmt::format(" time=\"{}\"", *suite.seconds);
        if (!suite.timestamp.empty())
            body += fmt::format(" timestamp=\"{}\"", xml_escape(suite.timestamp, Xml_Place::attribute));
        body += ">\n";
        if (!suite.properties.empty()) {
            body += "    <properties>\n";
            for (const auto &[name, value] : suite.properties)
                body += fmt::format("      <property name=\"{}\" value=\"{}\"/>\n", xml_escape(name, Xml_Place::attribute),
                                    xml_escape(value, Xml_Place::attribute));
            body += "    </properties>\n";
        }
        for (const auto &c : suite.cases) body += junit_case_xml(c);
        body += "  </testsuite>\n";
    }
    // Put together last because the root element carries the totals, known only after every suite
    // has been printed into `body`.
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<testsuites name=\"qk-vorn\" tests=\"{}\" failures=\"{}\" errors=\"0\" time=\"{}\">\n"
                       "{}</testsuites>\n",
                       tests, failures, seconds, body);
}
