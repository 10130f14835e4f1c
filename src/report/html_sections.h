// The sections of the HTML run report, each a small writer of its own; all text they put on the
// page goes through html_escape (or html_text for a JSON value).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// A JSON value as page text: a string as it is, anything else as JSON, escaped either way.
std::string html_text(const nlohmann::json &value);
// The value of `key` in `object` as a string ("" when missing or not a string).
std::string string_at(const nlohmann::json &object, const char *key);
// Whether `key` in `object` holds true (false when missing or not a boolean).
bool flag_at(const nlohmann::json &object, const char *key);
// The value of `key` in `object` as a number (nothing when missing or not a number).
std::optional<double> number_at(const nlohmann::json &object, const char *key);

// Time, version, hosts, network type, options, verdicts and exit status.
std::string html_header_section(const nlohmann::json &report);
// Hosts by checks and tests, then the failed items, worst hosts first.
std::string html_grid_section(const nlohmann::json &report);
// The hosts of each failed comparison grouped by value.
std::string html_odd_section(const nlohmann::json &report);
// Heat maps of host pairs per test that has pair results (and per device pair where several).
std::string html_pairs_section(const nlohmann::json &report);
// The collective bandwidth of each launched group against its limit.
std::string html_collective_section(const nlohmann::json &report);
// A matrix of P2P figures per host or super-node.
std::string html_p2p_section(const nlohmann::json &report);
// The diagnosis' rounds and stages with their groups' verdicts, and its conclusions.
std::string html_diagnosis_section(const nlohmann::json &report);

// Colours of a result against its threshold: passed, and failed at `ratio` of it (figure /
// threshold; 0 for a failure without a figure).
inline constexpr const char *kPassColour = "#5cb85c";
std::string ratio_colour(double ratio);

// The report's host list.
std::vector<std::string> report_hosts(const nlohmann::json &report);
