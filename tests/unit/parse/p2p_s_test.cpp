// Readings of the super-node P2P test: node bitmap, script directory, glued status, JSON result.
#include "parse/p2p_s.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Hosts = std::vector<std::string>;

// Position in this list is the position of the host's character in the bitmap, so reordering these
// addresses changes the expected strings.
const Hosts kFour = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};

}  // namespace

TEST(P2PSParse, NodeBitmap) {
    Hosts ten;
    // Ten is more than the padded width of eight, so this list shows that the width is a minimum
    // and not a limit.
    for (int i = 1; i <= 10; ++i) ten.push_back("10.0.0." + std::to_string(i));
    struct Case {
        const char *name;
        Hosts configured, tested;
        std::string bitmap;
    };
    const Case cases[] = {
        {"the middle two of four, padded to 8", kFour, {"10.0.0.2", "10.0.0.3"}, "01100000"},
        {"a gap in the tested hosts", kFour, {"10.0.0.1", "10.0.0.3"}, "10100000"},
        {"in the configured order", {"10.0.0.4", "10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}, "01100000"},
        {"ten hosts are never cut", ten, ten, "1111111111"},
        {"no configured host", {}, {"10.0.0.1", "10.0.0.2"}, "00000000"},
    };
    for (const auto &c : cases) EXPECT_EQ(use_node_bitmap(c.configured, c.tested), c.bitmap) << c.name;
}

TEST(P2PSParse, ScriptDirectoryAndGluedStatus) {
    EXPECT_EQ(script_directory("/opt/qora/tools/vcoll/inspector/supernode_p2p.sh"), "/opt/qora/tools/vcoll/inspector");
    // A bare file name has no slash to cut at; "." keeps the result usable as a directory.
    EXPECT_EQ(script_directory("supernode_p2p.sh"), ".");
    EXPECT_EQ(script_directory("tools/run.sh"), "tools");

    // No separator stands between body and status, so the split goes by position: the last
    // character is the status and everything before it is the body.
    const auto glued = split_glued_status("{\"transferCount\":0}0");
    EXPECT_EQ(glued.body, "{\"transferCount\":0}");
    EXPECT_EQ(glued.status, "0");
    EXPECT_EQ(split_glued_status("supernode_p2p.sh: cannot reach 10.0.0.3 1").status, "1");
    EXPECT_EQ(split_glued_status("124").status, "4");  // only the last character counts
    // Empty input has no last character to take, and must give an empty status instead of reading
    // one.
    EXPECT_EQ(split_glued_status("").status, "");
}

TEST(P2PSParse, JsonResult) {
    // Numbers come both bare and quoted in the same document, and the reader has to accept either
    // form for the same key.
    const std::string text =
        R"({"transferCount":3,"resultErrorTransferCount":"1","dataErrorTransferCount":1,"transferInfo":[)"
        R"({"srcIndex":0,"dstIndex":8,"bandwidth":"48.63","thresholdBandwidth":"40.0","isDataError":"0","isResultError":"0"},)"
        R"({"srcIndex":"1","dstIndex":9,"bandwidth":12.5,"thresholdBandwidth":40,"isDataError":"1","isResultError":"1"},)"
        R"({"srcIndex":2,"dstIndex":10,"bandwidth":"48.65","thresholdBandwidth":"40.0","isDataError":0,"isResultError":""}]})";
    const auto result = parse_p2p_s_result(split_glued_status(text + "0").body);
    EXPECT_EQ(result.transfer_count, "3");
    EXPECT_EQ(result.result_error_count, "1");
    EXPECT_EQ(result.data_error_count, "1");
    ASSERT_EQ(result.transfers.size(), 3u);
    const auto &ok = result.transfers[0];
    EXPECT_EQ((std::vector<std::string>{ok.src_index, ok.dst_index, ok.bandwidth, ok.threshold}),
              (std::vector<std::string>{"0", "8", "48.63", "40.0"}));
    EXPECT_FALSE(ok.data_error || ok.result_error);
    // Bare numbers become text without reformatting: 40 reads as "40", while the quoted "40.0" of
    // the first transfer keeps its decimal.
    const auto &bad = result.transfers[1];
    EXPECT_EQ((std::vector<std::string>{bad.src_index, bad.bandwidth, bad.threshold, bad.is_result_error}),
              (std::vector<std::string>{"1", "12.5", "40", "1"}));
    EXPECT_TRUE(bad.data_error && bad.result_error);
    // Only the text "0" is clear: the number 0 and an empty text are errors.
    const auto &odd = result.transfers[2];
    // The stored text is "0" for the bare number as well, so it can't explain the verdict;
    // data_error has to be read for that.
    EXPECT_EQ(odd.is_data_error, "0");
    EXPECT_TRUE(odd.data_error && odd.result_error);

    // In order: a transfer without its threshold, a missing error count, transferInfo as an
    // object, a transfer that is a number, plain text, empty text, and valid JSON that is no
    // object. Each must throw, so a caller gets no half-filled result.
    for (const char *broken : {
             R"({"transferCount":1,"resultErrorTransferCount":0,"dataErrorTransferCount":0,"transferInfo":[)"
             R"({"srcIndex":0,"dstIndex":8,"bandwidth":"48.63","isDataError":"0","isResultError":"0"}]})",
             R"({"transferCount":1,"resultErrorTransferCount":0,"transferInfo":[]})",
             R"({"transferCount":1,"resultErrorTransferCount":0,"dataErrorTransferCount":0,"transferInfo":{}})",
             R"({"transferCount":1,"resultErrorTransferCount":0,"dataErrorTransferCount":0,"transferInfo":[7]})",
             "supernode_p2p.sh: 4 hosts, 8 GPUs each",
             "",
             "1",
         })
        EXPECT_THROW(parse_p2p_s_result(broken), std::exception) << broken;
}
