// Stable names for the tool's warnings and errors: one id per message template, so that a run
// report can be filtered and compared across runs and versions whatever the message's values.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct Check_Id {
    const char *id;                // dotted lower case, by subsystem: "precheck.iommu_on"
    const char *message_template;  // the message as its caller formats it, "{}" for each value
};

// The id of a message that matches no template.
inline constexpr std::string_view OTHER_CHECK_ID = "other";

// The table, in matching order: the first template that matches a message names it.
std::span<const Check_Id> check_id_table();

// The PCRE2 pattern of a template: the whole message, each "{...}" standing for any text (line
// feeds included), "{{" and "}}" for literal braces, everything else literal.
std::string template_pattern(std::string_view message_template);

// The id of the first template that matches the whole message, or OTHER_CHECK_ID.
std::string_view check_id(std::string_view message);
