// Readings of the intra-node P2P test: thresholds, the host log's matrix and table, the verdict.
#include "parse/p2p.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/list_utils.h"
#include "base/pcre_regex.h"
#include "base/trim.h"
#include "log/log_level.h"

namespace {

// Pieces between runs of white space; text that begins with white space gives an empty first
// piece, and so does text that ends with it give an empty last one.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        // Text without any white space, the empty text included, comes back as one piece, so the
        // result is never empty.
        const auto gap = text.find_first_of(WHITESPACE, start);
        if (gap == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, gap - start));
        start = text.find_first_not_of(WHITESPACE, gap);
        if (start == std::string_view::npos) {
            pieces.emplace_back();
            return pieces;
        }
    }
}

// The search goes on behind each hit, so hits never overlap. `word` must not be empty: the
// position would not advance and the loop would not end.
std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

// A figure or the D2H threshold as a number; the analysis breaks off on anything else.
double number_of(std::string_view text) {
    // The whole trimmed text has to be consumed, so "48.5GB" is rejected as well as "" and "N/A".
    // The throw ends the host's analysis through the catch in `analyze_p2p_host`.
    const auto t = trim(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // "nan" compares false with any threshold and would pass: not a figure.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
        throw std::invalid_argument(fmt::format("{}不是数字", text));
    return value;
}

// Turns an index beyond a short or truncated list into an exception that names the list through
// `what`. The result refers into `list`, which must stay unchanged while it is used.
const std::string &entry(const std::vector<std::string> &list, std::size_t index, const char *what) {
    if (index >= list.size())
        throw std::out_of_range(fmt::format("{}第{}项不存在（共{}项）", what, index, list.size()));
    return list[index];
}

// The label's position in `P2P_DISTANCE_LABELS` is also its index in `d2d`: "PXB" is at 3, which
// gives 30 with the defaults. The match is exact, and a `d2d` shorter than the label table throws
// instead of being read past its end.
int threshold_of(const std::string &label, const std::vector<int> &d2d) {
    const auto it = std::find(P2P_DISTANCE_LABELS.begin(), P2P_DISTANCE_LABELS.end(), label);
    const auto position = static_cast<std::size_t>(it - P2P_DISTANCE_LABELS.begin());
    if (it == P2P_DISTANCE_LABELS.end() || position >= d2d.size())
        throw std::out_of_range(fmt::format("未知的拓扑距离标签{}", label));
    return d2d[position];
}

}  // namespace

std::optional<std::vector<int>> parse_d2d_requirements(std::string_view value) {
    std::vector<int> out;
    std::size_t start = 0;
    while (true) {
        const auto comma = value.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the text as the last
        // piece.
        const auto piece = trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        int number = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // `from_chars` accepts a minus sign, so it is tested separately, which also turns away
        // "-0". An empty piece fails the whole list, so "100,48," gives nothing.
        if (piece.empty() || piece.front() == '-' || ec != std::errc() || end != piece.data() + piece.size())
            return std::nullopt;
        out.push_back(number);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // `threshold_of` pairs labels and thresholds by position, so a list of another length is
    // refused as a whole.
    if (out.size() != P2P_DISTANCE_LABELS.size()) return std::nullopt;
    return out;
}

// This widens the rows but adds none: X, QK, QK, X becomes X, X, QK, QK, QK, QK, X, X.
std::vector<std::string> expand_distance(const std::vector<std::string> &distance) {
    std::vector<std::string> out;
    out.reserve(distance.size() * 2);
    for (const auto &label : distance) out.insert(out.end(), 2, label);
    return out;
}

std::vector<std::string> p2p_log_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        // CR LF is skipped as one end, otherwise each such line would be followed by an empty one.
        // "a\r\nb\r" gives "a" and "b": a final line end adds no empty line, but blank lines
        // inside the text are kept.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// A header with CPU 00, CPU 01, GPU 00 and GPU 01 gives gpu 2 and cpu 2. All index arithmetic
// rests on these counts.
P2P_Counts p2p_device_counts(const std::vector<std::string> &lines) {
    for (const auto &line : lines)
        if (line.find("SRC+EXE") != std::string::npos) return {occurrences(line, "GPU"), occurrences(line, "CPU")};
    return {};
}

std::optional<std::vector<std::string>> p2p_distance_row(std::string_view line, std::size_t gpu_count) {
    // The line is not trimmed and a digit must follow "GPU" directly. This keeps out the indented
    // column header and the "GPU 00" rows of the bandwidth table.
    static const PcreRegex row("^GPU[0-9]+(.*)");
    const auto rest = first_group(row, line);
    if (!rest) return std::nullopt;
    // The first piece is the empty text before the labels.
    const auto pieces = split_blanks(*rest);
    // The limit cuts off the affinity columns. For " X QK 0-7 0" and two GPUs the pieces are "",
    // "X", "QK", "0-7", "0"; `end` is 3, which leaves "X" and "QK".
    const std::size_t end = std::min(pieces.size(), gpu_count + 1);
    if (end <= 1) return std::vector<std::string>{};
    return std::vector<std::string>(pieces.begin() + 1, pieces.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<std::vector<std::string>> p2p_bandwidth_row(std::string_view line) {
    // The required blank after "GPU" keeps matrix rows such as "GPU0" out, and CPU rows do not
    // match either.
    static const PcreRegex row("^GPU\\s+(.*)");
    const auto rest = first_group(row, trim(line));
    if (!rest) return std::nullopt;
    const auto pieces = split_blanks(*rest);
    // "GPU 00 -> 52.31 51.98" splits into "00", "->", "52.31", "51.98", and the first two are
    // dropped. A row without figures gives an empty list, not nothing.
    if (pieces.size() <= 2) return std::vector<std::string>{};
    return std::vector<std::string>(pieces.begin() + 2, pieces.end());
}

// With 2 CPUs and 2 GPUs each row holds 4 figures, so GPU 1 towards CPU 0 is 1 * 4 + 0 = 4.
std::size_t p2p_d2h_index(std::size_t g, std::size_t c, const P2P_Counts &counts) {
    return g * counts.devices() + c;
}

// The CPU columns come first and are skipped: with 2 CPUs and 2 GPUs, GPU 1 towards itself is 1 *
// 4 + 2 + 1 = 7.
std::size_t p2p_d2d_index(std::size_t g, std::size_t h, const P2P_Counts &counts) {
    return g * counts.devices() + counts.cpu + h;
}

// Matrix rows have no CPU columns, so the row length is the GPU count alone: with 2 GPUs, GPU 1
// towards GPU 0 is at 2.
std::size_t p2p_distance_index(std::size_t g, std::size_t h, const P2P_Counts &counts) {
    return g * counts.gpu + h;
}

P2P_Host_Analysis analyze_p2p_host(std::string_view ip, std::string_view log_text, const P2P_Requirements &req) {
    P2P_Host_Analysis out;
    auto say = [&out](int level, std::string text) { out.messages.push_back({level, std::move(text)}); };
    const auto lines = p2p_log_lines(log_text);
    // The counts are needed before any matrix row is read, since they limit the labels taken.
    // Without a table header they are 0, each matrix row yields no labels, and the host ends up
    // unjudged.
    const auto counts = p2p_device_counts(lines);
    say(DEBUG, fmt::format("[{}] get gpu_count:{}, cpu_count:{}", ip, counts.gpu, counts.cpu));

    std::vector<std::string> distance, bandwidth;
    for (const auto &line : lines) {
        if (auto pieces = p2p_distance_row(line, counts.gpu)) {
            distance.insert(distance.end(), pieces->begin(), pieces->end());
            say(DEBUG, fmt::format("[{}] add distance:{}", ip, format_list(*pieces)));
        }
    }
    for (const auto &line : lines) {
        if (auto pieces = p2p_bandwidth_row(line)) {
            bandwidth.insert(bandwidth.end(), pieces->begin(), pieces->end());
            say(DEBUG, fmt::format("[{}] add bw_data:{}", ip, format_list(*pieces)));
        }
    }
    // The labels must be doubled before the loops below, which index them by single GPU.
    if (req.kv71) distance = expand_distance(distance);
    say(DEBUG, fmt::format("[{}] distance:{}", ip, format_list(distance)));
    say(DEBUG, fmt::format("[{}] bw_data:{}", ip, format_list(bandwidth)));
    // `judged` and `passed` are both still false here and `error` is empty, which tells this case
    // from a broken-off analysis.
    if (distance.empty() || bandwidth.empty()) return out;
    out.judged = true;

    bool failed = false;
    auto failure = [&](std::string text) {
        failed = true;
        // The text is copied into `failures` before it is moved into the message; the other order
        // would append a moved-from string.
        out.failures += text + "\n";
        say(ERROR, std::move(text));
    };
    try {
        for (std::size_t g = 0; g < counts.gpu; ++g) {
            for (std::size_t c = 0; c < counts.cpu; ++c) {
                const auto &figure = entry(bandwidth, p2p_d2h_index(g, c, counts), "带宽数据");
                // Only a strictly lower figure fails, so 25 against "25" passes. A `d2h` that is
                // not a number throws at the first CPU figure.
                const bool low = number_of(figure) < number_of(req.d2h);
                out.figures.push_back({g, fmt::format("CPU{}", c), figure, req.d2h, "", !low});
                if (low)
                    failure(fmt::format("[{}] D2H带宽测试失败，GPU{:2} -> CPU{:2} 带宽 {} < {}", ip, g, c, figure,
                                        req.d2h));
            }
            // The pair of a GPU with itself is judged too, under the label its matrix cell holds:
            // with "X" and the defaults, 912.44 is compared with 100.
            for (std::size_t h = 0; h < counts.gpu; ++h) {
                const auto bw_index = p2p_d2d_index(g, h, counts);
                // Both indexes are logged before the lookups, so the messages still show them when
                // `entry` throws.
                say(DEBUG, fmt::format("[{}] bw_index:{}", ip, bw_index));
                const auto distance_index = p2p_distance_index(g, h, counts);
                say(DEBUG, fmt::format("[{}] distance_index:{}", ip, distance_index));
                const auto &figure = entry(bandwidth, bw_index, "带宽数据");
                const auto &label = entry(distance, distance_index, "拓扑距离");
                say(DEBUG, fmt::format("[{}] D2D带宽 GPU{:2} -> GPU{:2} [distance:{:^3}]", ip, g, h, label));
                const int threshold = threshold_of(label, req.d2d);
                const bool low = number_of(figure) < threshold;
                out.figures.push_back({g, fmt::format("GPU{}", h), figure, std::to_string(threshold), label, !low});
                if (low)
                    failure(fmt::format("[{}] D2D带宽测试失败，GPU{:2} -> GPU{:2} [distance:{:^3}]带宽 {} < {}", ip, g,
                                        h, label, figure, threshold));
            }
        }
    } catch (const std::exception &e) {
        // Figures, messages and failures gathered so far are kept, and `passed` keeps its initial
        // false.
        out.error = e.what();
        return out;
    }
    out.passed = !failed;
    return out;
}
