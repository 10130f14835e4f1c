// The super-node scripts' JSON results on arbitrary replies: the exit status glued to the last
// line, the P2P transfer table and the cable check, as the tests read them.
#include <exception>

#include "base/reply.h"
#include "parse/auto_test.h"
#include "parse/p2p_s.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = input_text(data, size);
    const Glued_Status glued = split_glued_status(reply_last_line(text));
    FUZZ_CHECK(glued.status.size() <= 4);
    for (const std::string_view json : {text, std::string_view(glued.body)}) {
        documented<std::exception>([&] {
            for (const auto &transfer : parse_p2p_s_result(json).transfers)
                FUZZ_CHECK(transfer.result_error || transfer.is_result_error == "0");
        });
        documented<std::exception>([&] {
            for (const auto &link : parse_cable_check(json).links) (void)cable_link_label(link);
        });
    }
    (void)script_directory(text);
    const auto lines = input_lines(text);
    std::vector<std::string> hosts(lines.begin(), lines.end());
    FUZZ_CHECK(use_node_bitmap(hosts, hosts).size() >= 8);
    return 0;
}
