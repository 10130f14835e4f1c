// The HTML run report's P2P figures: per host (or super-node) one matrix of source GPUs by
// destination GPUs and CPUs, each cell coloured against its threshold, the figure in the cell
// when the matrix is small enough and on hover always.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "report/html_page.h"
#include "report/html_sections.h"
#include "report/test_figures.h"

namespace {

// Pixels kept free at the left for the row names and at the top for the slanted column names;
// every cell position is counted from these two margins.
constexpr int kLeft = 60;
constexpr int kTop = 40;
constexpr std::size_t kMostWithText = 20;  // larger matrices keep their figures on hover only

// GPU before CPU, then by number: GPU2 before GPU10.
bool device_before(const std::string &a, const std::string &b) {
    auto key = [](const std::string &name) {
        const auto digits = name.find_first_of("0123456789");
        const std::string kind = name.substr(0, digits);
        // Stays -1 for a name without digits or with a number too large for long, so such a name
        // sorts ahead of the numbered ones of its kind.
        long number = -1;
        if (digits != std::string::npos) {
            try {
                number = std::stol(name.substr(digits));
            } catch (const std::exception &) {
            }
        }
        // False sorts before true, which puts GPU first. The full name comes last so that two
        // different names never compare equal, even when kind and number agree.
        return std::tuple(kind != "GPU", kind, number, name);
    };
    return key(a) < key(b);
}

// Collects the distinct names at one end of the cells, then sorts them, so the order of rows and
// columns does not depend on the order of the cells in the report.
std::vector<std::string> devices(const nlohmann::json &cells, const char *end) {
    std::vector<std::string> out;
    for (const auto &cell : cells) {
        const std::string name = string_at(cell, end);
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    std::sort(out.begin(), out.end(), device_before);
    return out;
}

// A test without a title here keeps its own name. The result is not escaped; the caller does that.
std::string test_title(const std::string &test) {
    if (test == "p2p") return "节点内 P2P（p2p）";
    if (test == "p2p_s") return "超节点 P2P（p2p_s）";
    if (test == "auto_test") return "自动诊断 P2P";
    return test;
}

std::string matrix_svg(const nlohmann::json &cells) {
    const auto rows = devices(cells, "source");
    const auto columns = devices(cells, "destination");
    // Only the number of columns decides: 20 columns still show their figures, 21 do not, however
    // many rows there are.
    const bool with_text = columns.size() <= kMostWithText;
    const int cell_width = with_text ? 46 : 18, cell_height = with_text ? 22 : 18;
    std::map<std::pair<std::string, std::string>, const nlohmann::json *> at;
    // Maps each source and destination to its cell, so that the grid can be walked in sorted
    // order. The pointers refer into cells, which must stay alive and unchanged while the map is
    // used. If a pair occurs twice, the later cell wins.
    for (const auto &cell : cells) at[{string_at(cell, "source"), string_at(cell, "destination")}] = &cell;

    // With 8 columns and figures shown this is 60 + 8 * 46 + 10 = 438 pixels; the last 10 are a
    // margin at the right.
    const int width = kLeft + static_cast<int>(columns.size()) * cell_width + 10;
    const int height = kTop + static_cast<int>(rows.size()) * cell_height + 10;
    std::string out = fmt::format("<svg class=\"p2pmap\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
                                  "role=\"img\">\n",
                                  width, height);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int x = kLeft + static_cast<int>(c) * cell_width + cell_width / 2;
        // The rotation is centred on the text's own anchor point, so each name slants upwards from
        // the middle of its column instead of swinging around the corner of the image.
        out += fmt::format("<text x=\"{0}\" y=\"{1}\" transform=\"rotate(-45 {0} {1})\">{2}</text>\n", x, kTop - 4,
                           html_escape(columns[c]));
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int y = kTop + static_cast<int>(r) * cell_height;
        // SVG places text by its baseline, hence the 4 pixels below the cell's middle.
        out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", kLeft - 4, y + cell_height / 2 + 4,
                           html_escape(rows[r]));
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int x = kLeft + static_cast<int>(c) * cell_width;
            const auto it = at.find({rows[r], columns[c]});
            // A pair without a result gets a plain grey box, which keeps the grid complete but has
            // neither a hover text nor data attributes.
            if (it == at.end()) {
                out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#eeeeee\" stroke=\"#fff\"/>\n",
                                   x, y, cell_width, cell_height);
                continue;
            }
            const nlohmann::json &cell = *it->second;
            const bool passed = string_at(cell, "verdict") == "PASS";
            const bool data_error = flag_at(cell, "data_error");
            const auto figure = number_at(cell, "figure");
            const auto limit = figure_of(string_at(cell, "limit"));
            // Stays 0, which ratio_colour maps to its lowest colour, when the figure or a positive
            // limit is missing or the data was wrong; the test for a positive limit also prevents
            // a division by zero. A figure of 45 against a limit of 50 gives 0.9, which falls in
            // the band from 0.8 upwards.
            const double ratio = figure && limit && *limit > 0 && !data_error ? *figure / *limit : 0;
            const std::string text = string_at(cell, "figure_text");
            const std::string label = string_at(cell, "label");
            // Put together from raw names and texts and escaped once as a whole on output;
            // escaping the parts here would show entities to the reader.
            std::string title = fmt::format("{} → {}{}: {}（阈值 {}）", rows[r], columns[c],
                                            label.empty() ? "" : " [" + label + "]", text, string_at(cell, "limit"));
            if (data_error) title += " 数据校验错误";
            const bool outlier = flag_at(cell, "outlier");
            if (outlier) title += " 离群：远低于集群中位数";
            // State and pass colour follow the recorded verdict, not the ratio, which only shades
            // cells that did not pass. The group stays open so that the figure can be added inside
            // it.
            out += fmt::format("<g class=\"{}\" data-source=\"{}\" data-destination=\"{}\" data-state=\"{}\"><title>{}"
                               "</title><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"#fff\"/>",
                               outlier ? "cell outlier" : "cell", html_escape(rows[r]), html_escape(columns[c]),
                               passed ? "pass" : "fail",
                               html_escape(title), x, y, cell_width, cell_height,
                               passed ? kPassColour : ratio_colour(ratio));
            // After a data error the cross replaces the figure, which remains readable in the
            // hover text.
            if (with_text)
                out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"10\">{}</text>",
                                   x + cell_width / 2, y + cell_height / 2 + 4, html_escape(data_error ? "✗" : text));
            out += "</g>\n";
        }
    }
    return out + "</svg>\n";
}

}  // namespace

std::string html_p2p_section(const nlohmann::json &report) {
    if (!report.is_object() || !report.contains("p2p") || !report["p2p"].is_array() || report["p2p"].empty())
        return "";
    std::string out = "<h2>P2P 带宽</h2>\n<p class=\"legend\"><span class=\"outlier\">离群（远低于各节点同位置的中位数）</span> 行为源 GPU，列为目的 GPU 或 CPU；悬停查看拓扑距离与阈值。</p>\n";
    for (const auto &matrix : report["p2p"]) {
        const std::string verdict = string_at(matrix, "verdict");
        out += fmt::format("<h3>{} {} <span class=\"verdict-{}\">{}</span></h3>\n",
                           html_escape(test_title(string_at(matrix, "test"))), html_escape(string_at(matrix, "host")),
                           html_escape(verdict), html_escape(verdict));
        // Anything but an array becomes an empty one, so the matrix still gets its heading and
        // verdict, followed by a note instead of a drawing.
        const auto cells = matrix.is_object() && matrix.contains("cells") && matrix["cells"].is_array()
                               ? matrix["cells"]
                               : nlohmann::json::array();
        out += cells.empty() ? "<p>没有可用的带宽数据</p>\n" : matrix_svg(cells);
    }
    return out;
}
