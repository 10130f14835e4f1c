// Readings of the super-node P2P test: the node bitmap handed to the super-node script, the
// script's directory, and its result. With OUTPUT_JSON=1 the script prints one JSON object
// without a final line break, so the shell's echoed exit status is glued to it:
//
//   {"transferCount":8,"resultErrorTransferCount":0,"dataErrorTransferCount":0,
//    "transferInfo":[{"srcIndex":0,"dstIndex":8,"bandwidth":"48.63","thresholdBandwidth":"40.0",
//                     "isDataError":"0","isResultError":"0"}, ...]}0
#pragma once

#include <string>
#include <string_view>
#include <vector>

// USE_NODE: for each configured host in order, "1" when it is tested and "0" otherwise; padded
// with "0" to 8 characters, never cut.
std::string use_node_bitmap(const std::vector<std::string> &configured, const std::vector<std::string> &tested);

// The directory of a script path, in which it is run: "." for a bare file name.
std::string script_directory(std::string_view path);

// The last line of the script's reply split into the text before its last character and that
// character (the exit status digit when the line ends in "; echo $?" output).
struct Glued_Status {
    std::string body;
    std::string status;
};
Glued_Status split_glued_status(std::string_view last_line);

// One transfer. Texts are the members as the script wrote them (strings without quotes, other
// values as JSON); a flag is clear only when it is the text "0".
struct P2P_S_Transfer {
    std::string src_index, dst_index, bandwidth, threshold, is_result_error, is_data_error;
    bool result_error = false;
    bool data_error = false;
};

struct P2P_S_Result {
    std::string transfer_count, result_error_count, data_error_count;
    std::vector<P2P_S_Transfer> transfers;
};

// The script's JSON object. Throws std::exception (nlohmann's, naming the fault) for text that is
// not one JSON object and for a missing member.
P2P_S_Result parse_p2p_s_result(std::string_view json_text);
