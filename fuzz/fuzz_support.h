// Helpers shared by the fuzz targets: the input as text and its lines, the documented failures
// that a reader may raise, and a check that aborts (so libFuzzer keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

inline std::string_view input_text(const std::uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

// Lines at LF (a CR before it stays), the last one even when empty.
inline std::vector<std::string_view> input_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The i-th line, or empty text past the end: readers taking several values take them by line.
inline std::string_view line_at(const std::vector<std::string_view> &lines, std::size_t i) {
    return i < lines.size() ? lines[i] : std::string_view();
}

// A property of a reader that must hold whatever the input.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// Runs the call; the exception type its reader documents is an expected answer to bad input,
// any other escapes and ends the run as a finding. So does a search that the regular expression
// engine gave up on (match or depth limit): it is a std::runtime_error too, but no reader
// documents it, and it means the pattern backtracks out of bounds on this input.
template <typename Documented, typename Call>
bool documented(Call &&call) {
    try {
        call();
        return true;
    } catch (const Documented &e) {
        const std::string_view what = e.what();
        FUZZ_CHECK(!(what.starts_with("regular expression '") && what.find("' failed: ") != std::string_view::npos));
        return false;
    }
}
