// Readings of the diagnosis' cable check.
#include "parse/auto_test.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "parse/json_member.h"

using json = nlohmann::json;

Cable_Check parse_cable_check(std::string_view json_text) {
    // Text after the object makes the parse throw as well, so whatever follows the JSON must be
    // split off first.
    const json object = json::parse(json_text);
    Cable_Check out;
    out.transfer_count = json_member_text(object, "transferCount");
    out.unexpect_count = json_member_text(object, "unExpectCount");
    // Throws when transferInfo is missing or not an array; an empty array leaves links empty.
    for (const json &record : object.at("transferInfo").get<std::vector<json>>()) {
        out.links.push_back({json_member_text(record, "srcIndex"), json_member_text(record, "dstIndex"),
                             json_member_text(record, "isExpect"), json_member_text(record, "isDataError")});
    }
    return out;
}

std::string cable_link_label(const Cable_Link &link) {
    // Pads on the right, so index 8 becomes "8 "; longer indices are not cut.
    return fmt::format("从GPU{:<2}到GPU{:<2}的连接", link.src_index, link.dst_index);
}
