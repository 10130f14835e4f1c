// Readings of the diagnosis' cable check: with TB_CHECK_TOPO=1 and OUTPUT_JSON=1 the super-node
// script prints one JSON object about the links between the GPUs of the hosts, without a final
// line break (the echoed exit status follows it; split it off with split_glued_status):
//
//   {"transferCount":8,"unExpectCount":0,
//    "transferInfo":[{"srcIndex":0,"dstIndex":8,"isDataError":"0","isExpect":"1"}, ...]}
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One link. Texts are the members as the script wrote them (strings without quotes, other values
// as JSON), since the flags are compared as text.
struct Cable_Link {
    std::string src_index, dst_index, is_expect, is_data_error;
    bool expected() const { return is_expect == "1"; }
};

struct Cable_Check {
    std::string transfer_count, unexpect_count;
    std::vector<Cable_Link> links;
    bool passed() const { return unexpect_count == "0"; }
};

// The script's JSON object. Throws std::exception (nlohmann's, naming the fault) for text that is
// not one JSON object and for a missing member.
Cable_Check parse_cable_check(std::string_view json_text);

// The label of a link in messages: both numbers left-aligned in two characters.
std::string cable_link_label(const Cable_Link &link);
