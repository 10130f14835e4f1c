// Readings of the diagnosis' cable check.
#include "parse/auto_test.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

std::string member_text(const json &object, const char *name) {
    const json &value = object.at(name);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

Cable_Check parse_cable_check(std::string_view json_text) {
    const json object = json::parse(json_text);
    Cable_Check out;
    out.transfer_count = member_text(object, "transferCount");
    out.unexpect_count = member_text(object, "unExpectCount");
    for (const json &record : object.at("transferInfo").get<std::vector<json>>()) {
        out.links.push_back({member_text(record, "srcIndex"), member_text(record, "dstIndex"),
                             member_text(record, "isExpect"), member_text(record, "isDataError")});
    }
    return out;
}

std::string cable_link_label(const Cable_Link &link) {
    return fmt::format("从GPU{:<2}到GPU{:<2}的连接", link.src_index, link.dst_index);
}
