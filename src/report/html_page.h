// The run report as one self-contained HTML page (inline CSS and SVG, no script, nothing fetched),
// rendered from the JSON run report so that both always say the same.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Text made safe for HTML element content and quoted attribute values: & < > " ' escaped.
std::string html_escape(std::string_view text);

// The page for a run report as build_run_report gives it; members it lacks are left out.
std::string render_report_html(const nlohmann::json &report);
