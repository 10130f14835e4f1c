// The HTML run report's page: escaping, the inline style and the sections in order.
#include "report/html_page.h"

#include "report/html_sections.h"

namespace {

// No script and nothing from outside: the policy makes the page inert even if a text slipped
// through unescaped.
constexpr const char *kHead = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

// Begins inside the head that kHead opened, and closes it. The class names are a contract with the
// sections, some of which build them at run time, such as verdict- plus the verdict, or majority
// and minority from standing_class. Renaming one here means renaming it there too.
constexpr const char *kStyle = R"(<style>
body{font-family:system-ui,"Noto Sans CJK SC","Microsoft YaHei",sans-serif;margin:24px;color:#222;background:#fafafa}
h1{font-size:22px;margin:0 0 12px}
h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #ccc;padding-bottom:4px}
h3{font-size:15px;margin:16px 0 6px}
table{border-collapse:collapse;margin:6px 0;background:#fff}
th,td{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top;font-size:13px}
th{background:#eee}
td.msg{white-space:pre-wrap;font-family:monospace;max-width:900px}
.pass{background:#d8f0d8}.warning{background:#fbe7b5}.error{background:#f4c2c2}
.skip{background:#e4e4e4}.notrun{background:#f4f4f4;color:#888}
.verdict-PASS{color:#1a7f1a;font-weight:bold}.verdict-FAIL{color:#b00;font-weight:bold}
.verdict-SKIP{color:#777;font-weight:bold}
.minority{background:#f4c2c2}.majority{background:#d8f0d8}
.legend span{display:inline-block;padding:1px 8px;margin-right:6px;border:1px solid #ccc;font-size:12px}
svg text{font-family:monospace;font-size:11px}
.group{display:inline-block;padding:1px 6px;margin:2px;border:1px solid #ccc;font-size:12px}
td svg{vertical-align:middle}
g.outlier rect{stroke:#6a1b9a;stroke-width:3}tr.outlier td{border:2px solid #6a1b9a}
.legend span.outlier{border:2px solid #6a1b9a}
</style>
</head>
)";

}  // namespace

// Works through the input byte by byte, so the ampersands it inserts are not escaped again within
// one call. A second call would do that: a<b becomes a&lt;b, then a&amp;lt;b, so text must pass
// through exactly once. Bytes of multibyte UTF-8 characters match none of the cases and are copied
// unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string html_text(const nlohmann::json &value) {
    // Strings are taken out directly, since dump would put quotation marks around them.
    if (value.is_string()) return html_escape(value.get<std::string>());
    // Other values appear as compact JSON, so 5 prints as 5 and a missing value as null. The
    // replace handler substitutes invalid UTF-8 inside nested strings, where the default handler
    // would throw and end the rendering.
    return html_escape(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A non-object, a missing key and a value of another type all give an empty string, so callers
// cannot tell these from a string that is really empty. The type is checked before the get, which
// would throw on a mismatch.
std::string string_at(const nlohmann::json &object, const char *key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
    return object[key].get<std::string>();
}

// Only a real JSON boolean counts; the number 1 or the string "true" gives false.
bool flag_at(const nlohmann::json &object, const char *key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_boolean()) return false;
    return object[key].get_ref<const bool &>();
}

// Accepts integers and floating-point numbers alike. The empty optional keeps a missing figure
// distinct from a measured 0.
std::optional<double> number_at(const nlohmann::json &object, const char *key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return std::nullopt;
    return object[key].get<double>();
}

// Appends finished fragments in the order in which they appear on the page, so moving a section
// means moving its line.
std::string render_report_html(const nlohmann::json &report) {
    std::string page = kHead;
    // Has to stand between kHead and kStyle, because kStyle closes the head. The start time is
    // read with string_at, so a missing one leaves the title without a time.
    page += "<title>qk-vorn 检查报告 " + html_escape(string_at(report, "start_time")) + "</title>\n";
    page += kStyle;
    page += "<body>\n<h1>qk-vorn 检查报告</h1>\n";
    page += html_header_section(report);
    page += html_grid_section(report);
    page += html_odd_section(report);
    page += html_pairs_section(report);
    page += html_collective_section(report);
    page += html_p2p_section(report);
    page += html_diagnosis_section(report);
    page += "</body>\n</html>\n";
    return page;
}
