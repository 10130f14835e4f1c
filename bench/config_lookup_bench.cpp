// Cost of one get_config call on a 500-line configuration (every call re-reads its files).
//
// Build and run from the source root after `cmake --build build --target qk_core`:
//   g++ -std=c++20 -O2 -Isrc -DPCRE2_CODE_UNIT_WIDTH=8 bench/config_lookup_bench.cpp \
//       build/libqk_core.a -lfmt -o build/config_lookup_bench && build/config_lookup_bench
#include "global_var.h"
#include "settings/config_lookup.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "qk_config_bench";
    std::filesystem::create_directories(dir);
    // 10 sections of 48 entries with comments and a few continuation lines: 500 lines.
    std::string text;
    int lines = 0;
    for (int s = 0; s < 10; ++s) {
        text += fmt::format("# section {}\n[section{}]\n", s, s);
        lines += 2;
        for (int k = 0; k < 48; ++k, ++lines)
            text += k % 12 == 11 ? fmt::format("    continued value {}\n", k)
                                 : fmt::format("Key_{} = value {} with some text, 0,0,0,1,0,0,0,0\n", k, k);
    }
    const std::string cfg = (dir / "config.ini").string();
    const std::string advanced = (dir / "advanced_config.ini").string();
    std::ofstream(cfg) << "[base]\nuser_name = bob\n";
    std::ofstream(advanced) << text;
    global_var.DFT_CFG_FILE = cfg;
    global_var.DFT_ADVANCED_CFG_FILE = advanced;

    // The usual worst case: the given file is absent, config.ini misses, advanced_config.ini answers.
    const std::string given = (dir / "logs" / "config.ini").string();
    constexpr int kCalls = 2000;
    const auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (int i = 0; i < kCalls; ++i) found += get_config(given, "section9", "key_40").has_value();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::printf("%d-line advanced_config.ini: %.1f us per get_config (%zu/%d found)\n", lines, spent.count() / kCalls,
                found, kCalls);
    std::filesystem::remove_all(dir);
    return found == kCalls ? 0 : 1;
}
