// compare_nic_topo: the hosts' NIC placement relative to their GPUs, read from each host's NIC
// topology file and compared pair by pair.
#include "inspect/compare_nic_topo.h"

#include <fmt/format.h>

#include <utility>

#include "base/file_io.h"
#include "base/list_utils.h"
#include "base/pcre_regex.h"
#include "global_var.h"
#include "inspect/compare.h"
#include "inspect/compare_odd.h"
#include "log/logger.h"

namespace {

// Lines as a text-mode reader sees them: "\r\n", "\r" and "\n" all end a line.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. An empty line in between is kept, but
    // a terminator at the very end adds none: "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // "\r\n" is stepped over as one terminator, or an empty line would follow each such line.
        // A lone "\r" as the last character compares as a shorter string and so counts as one.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// Counts occurrences that do not overlap, inside longer words too: "GPU0 GPU10" holds "GPU" twice.
// `word` must not be empty, since the search would then find the same position forever.
int count_of(std::string_view text, std::string_view word) {
    int count = 0;
    for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + word.size())) ++count;
    return count;
}

// Pieces between runs of white space; leading or trailing white space gives an empty piece.
std::vector<std::string> split_white(std::string_view text) {
    static const PcreRegex white(R"(\s+)");
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    // Each piece runs from the end of one match to the start of the next: "\tX\tPIX" gives "", "X"
    // and "PIX".
    for (const auto &m : white.find_all(text)) {
        pieces.emplace_back(text.substr(pos, m.start() - pos));
        pos = m.end();
    }
    pieces.emplace_back(text.substr(pos));
    return pieces;
}

std::string nic_topo_path(const std::string &log_dir, const std::string &host) {
    return log_dir + "/" + host + "/topo/TOPO_NIC";
}

}  // namespace

Nic_Topo_Record read_nic_topo(std::string_view text) {
    static const PcreRegex header(R"(^\s+GPU[0-9])");
    static const PcreRegex gpu_row(R"(^GPU[0-9]+(.*))");
    static const PcreRegex nic_row(R"(^NIC[0-9]+(.*))");
    const auto lines = text_lines(text);
    Nic_Topo_Record record;
    // The counts decide which fields of a row are kept, so the header is found in a pass of its
    // own before any row is cut.
    for (const auto line : lines) {
        if (!header.contains_match(line)) continue;
        record.gpu_count = count_of(line, "GPU");
        record.nic_count = count_of(line, "NIC");
        break;
    }
    // With the header "\tGPU0\tGPU1\tNIC0" the counts are 2 and 1, so first is 3 and last is 4.
    // The row "GPU0\tX\tPIX\tSYS" leaves "", "X", "PIX", "SYS" after its label, and field 3,
    // "SYS", is kept. Without a header both are 1 and the placement stays empty.
    const auto first = static_cast<std::size_t>(record.gpu_count) + 1;  // field 0 is the empty one
    const auto last = first + static_cast<std::size_t>(record.nic_count);
    for (const auto line : lines) {
        // Both patterns are anchored at the start of the line, so the header and other indented
        // lines are not taken for rows.
        auto rest = first_group(gpu_row, line);
        if (!rest) rest = first_group(nic_row, line);
        if (!rest) continue;
        const auto fields = split_white(*rest);
        // A row with fewer fields than the header promises adds only those it has; columns after
        // the last NIC are ignored.
        for (std::size_t i = first; i < last && i < fields.size(); ++i) record.placement.push_back(fields[i]);
    }
    return record;
}

// compare_nic_topo also groups hosts by this text, so it has to show every field that the
// comparison looks at.
std::string format_nic_topo_record(const Nic_Topo_Record &record) {
    return fmt::format("({}, {}, {})", record.gpu_count, record.nic_count, format_list(record.placement));
}

std::optional<bool> compare_nic_topo(Logger &logger, const std::vector<std::string> &hosts, const std::string &log_dir) {
    if (global_var.cluster_type().empty()) return std::nullopt;
    bool same = true;
    std::vector<std::pair<std::string, Nic_Topo_Record>> records;
    for (const auto &host : hosts) {
        const std::string path = nic_topo_path(log_dir, host);
        const auto text = read_file(path);
        if (!text) {
            // Its inventory step failed: nothing to compare this host by, so no equality either.
            logger.logf(ERROR, "[{}] 网卡topo文件{}不存在或无法读取，无法判断网卡topo一致性", host, path);
            same = false;
            continue;
        }
        records.emplace_back(host, read_nic_topo(*text));
        const auto &r = records.back().second;
        logger.logf(DEBUG, "[{}] gpu_count:{} nic_count:{} device_count:{}", host, r.gpu_count, r.nic_count,
                    r.gpu_count + r.nic_count);
    }
    if (!records.empty()) {
        std::string all;
        for (const auto &[host, r] : records)
            all += fmt::format("{}'{}': {}", all.empty() ? "" : ", ", host, format_nic_topo_record(r));
        logger.logf(DEBUG, "[{}] all_nic_topo_dic:{{{}}}", records.back().first, all);
    }
    // Every pair is compared, so one odd host errs once against each other host: with counts (8,
    // 4), (8, 4) and (8, 2) the third host gives two ERROR lines. A host whose file was not read
    // is in no pair.
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            const auto &[first, a] = records[i];
            const auto &[second, b] = records[j];
            const char *what = nullptr;
            // Only the first difference is named. The counts come first because they also decide
            // which columns the placement holds.
            if (a.gpu_count != b.gpu_count) {
                what = "GPU数量";
            } else if (a.nic_count != b.nic_count) {
                what = "网卡数量";
            } else if (a.placement != b.placement) {
                what = "网卡topo";
            }
            if (what == nullptr) continue;
            logger.logf(ERROR, "{}和{}{}不一致，详情查看~/inspector_logs/{{ip}}/topo/TOPO_NIC文件！", first, second, what);
            same = false;
        }
    }
    if (same) logger.log(INFO, "所有节点的网卡topo相同");
    std::vector<std::pair<std::string, std::string>> placements;
    for (const auto &[host, r] : records) placements.emplace_back(host, format_nic_topo_record(r));
    // This text is only looked up for its check id, never formatted, so its braces are single,
    // unlike those of the logf call above. Differing counts are kept under the same id. When all
    // records agree, the call logs nothing.
    report_odd_one_out(logger, "网卡topo", "{}和{}网卡topo不一致，详情查看~/inspector_logs/{ip}/topo/TOPO_NIC文件！",
                       placements, false);
    return same;
}
