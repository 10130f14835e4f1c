// The command-line parser on arbitrary words: the input's lines are the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    Parse_Result result = parse_args("qk-vorn", args);
    // A parse that goes on has printed nothing; one that ends says why.
    if (!result.exit_status && (!result.out.empty() || !result.err.empty())) __builtin_trap();
    if (result.exit_status && result.out.empty() && result.err.empty()) __builtin_trap();
    return 0;
}
