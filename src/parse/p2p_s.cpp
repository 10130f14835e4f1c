// Readings of the super-node P2P test: bitmap, script directory, the glued status, the JSON result.
#include "parse/p2p_s.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/reply.h"
#include "parse/json_member.h"

namespace {

using json = nlohmann::json;

// Only the text "0" means no error; a number 0 is not that text.
bool flag_set(const json &object, const char *name) {
    // The type is tested first because `get<std::string>` throws on a non-string. A missing member
    // throws from `at`.
    const json &value = object.at(name);
    return !(value.is_string() && value.get<std::string>() == "0");
}

}  // namespace

std::string use_node_bitmap(const std::vector<std::string> &configured, const std::vector<std::string> &tested) {
    std::string bitmap;
    // The position in `configured` decides the place in the bitmap; tested hosts that are not
    // configured leave no trace.
    for (const auto &host : configured)
        bitmap += std::find(tested.begin(), tested.end(), host) != tested.end() ? '1' : '0';
    // With a, b, c configured and a, c tested, "101" becomes "10100000". The size test also keeps
    // the unsigned subtraction from wrapping for more than 8 hosts.
    if (bitmap.size() < 8) bitmap.append(8 - bitmap.size(), '0');
    return bitmap;
}

std::string script_directory(std::string_view path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // "/opt/x/run.sh" gives "/opt/x", and "run.sh" has an empty parent, which becomes ".".
    return parent.empty() ? "." : parent;
}

Glued_Status split_glued_status(std::string_view last_line) {
    const std::string status = reply_last_char(last_line);
    const std::string_view line = trim(last_line);
    // The status is cut from the trimmed line by its length, so `...]}0` gives `...]}` and "0".
    return {std::string(line.substr(0, line.size() - status.size())), status};
}

P2P_S_Result parse_p2p_s_result(std::string_view json_text) {
    // The parser rejects text after the object, so the glued status has to be split off before
    // this call.
    const json object = json::parse(json_text);
    P2P_S_Result out;
    out.transfer_count = json_member_text(object, "transferCount");
    out.result_error_count = json_member_text(object, "resultErrorTransferCount");
    out.data_error_count = json_member_text(object, "dataErrorTransferCount");
    // A `transferInfo` that is not an array throws here. A fault in any one record discards the
    // whole result, as `out` is returned only at the end.
    for (const json &record : object.at("transferInfo").get<std::vector<json>>()) {
        P2P_S_Transfer transfer;
        transfer.src_index = json_member_text(record, "srcIndex");
        transfer.dst_index = json_member_text(record, "dstIndex");
        transfer.bandwidth = json_member_text(record, "bandwidth");
        transfer.threshold = json_member_text(record, "thresholdBandwidth");
        transfer.is_result_error = json_member_text(record, "isResultError");
        transfer.is_data_error = json_member_text(record, "isDataError");
        // The flags are read from the JSON value, not from the texts above, where a number 0 and
        // the text "0" look alike.
        transfer.result_error = flag_set(record, "isResultError");
        transfer.data_error = flag_set(record, "isDataError");
        out.transfers.push_back(std::move(transfer));
    }
    return out;
}
