// The run report as a JUnit XML file for CI servers: one suite per phase and test of the run, one
// case per check id and host, rendered from the JSON run report so that both always say the same.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Where an escaped text goes: element content keeps its line feeds and tabs, an attribute value
// (always double-quoted) writes them as character references so that they survive the parser's
// normalisation.
enum class Xml_Place { text, attribute };

// Text made safe for XML 1.0: & < > " ' escaped, and every character XML 1.0 does not allow
// (control characters, U+FFFE, U+FFFF) and every invalid UTF-8 sequence replaced by U+FFFD.
std::string xml_escape(std::string_view text, Xml_Place place = Xml_Place::text);

// The JUnit document of a run report as build_run_report gives it:
// - a suite per entry of "phases" (or one suite for a report without), with the verdict lines
//   logged in it as properties, the first suite also with the run's version, times, exit status
//   and network type;
// - in each suite one case per check id (name) and host (classname; "run" for an item naming no
//   host) of the items logged in it: a failure when one of them is an ERROR or CRITICAL, else a
//   passed case with the warnings as its output;
// - a passed case named after the suite for each host of the run with no item in it (in a suite
//   that is not per host, one for "run" when no item names no host);
// - in the first suite a skipped case "not_checked" for each host left out of the run, its
//   reason as the message.
std::string render_report_junit(const nlohmann::json &report);
