// The run-wide table of the tests' figures and its JSON form for the run report.
#include "report/test_figures.h"

#include <charconv>
#include <cmath>

// Collects the figures of running tests in one table per kind and turns them into the JSON members
// the run report takes over. Each method of the table holds its one mutex for its whole length, so
// concurrent tests can add while another thread reads. A test takes marks before it adds its
// figures, and those marks later limit the outlier judgement to what came after them. Emptying the
// tables makes earlier marks meaningless, so it belongs at the start of a run.
Test_Figures all_test_figures;

namespace {

nlohmann::json optional_json(const std::optional<double> &value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Three states: passed, failed, and null for no verdict, which must not be read as a failure.
nlohmann::json verdict_json(const std::optional<bool> &passed) {
    return passed ? nlohmann::json(*passed ? "PASS" : "FAIL") : nlohmann::json(nullptr);
}

}  // namespace

std::optional<double> figure_of(const std::string &text) {
    // from_chars accepts a leading minus but no plus, so a plus is stepped over: "+3.5" gives 3.5.
    const char *begin = text.data() + (text.starts_with('+') ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // The whole text must be consumed, so "52.31 GB" is no figure although its start parses.
    // from_chars also reads "inf" and "nan", which the finiteness test turns away, and a value out
    // of range such as "1e999" comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void Test_Figures::add_pair(Pair_Figure figure) {
    std::lock_guard lock(mutex_);
    pairs_.push_back(std::move(figure));
}

void Test_Figures::add_group(Group_Figure figure) {
    std::lock_guard lock(mutex_);
    groups_.push_back(std::move(figure));
}

void Test_Figures::add_p2p(P2P_Matrix matrix) {
    std::lock_guard lock(mutex_);
    p2p_.push_back(std::move(matrix));
}

void Test_Figures::add_diagnosis_step(Diagnosis_Step step) {
    std::lock_guard lock(mutex_);
    // The flag records that a diagnosis ran; the conclusions set it too, so a diagnosis with
    // conclusions but no steps is still reported, with an empty step list.
    diagnosis_ = true;
    steps_.push_back(std::move(step));
}

void Test_Figures::add_diagnosis_conclusion(std::string text) {
    std::lock_guard lock(mutex_);
    diagnosis_ = true;
    conclusions_.push_back(std::move(text));
}

void Test_Figures::clear() {
    std::lock_guard lock(mutex_);
    pairs_.clear();
    groups_.clear();
    p2p_.clear();
    steps_.clear();
    conclusions_.clear();
    outliers_.clear();
    diagnosis_ = false;
}

// The three sizes are read under one lock and so belong to the same moment. With 12 pairs at the
// mark, place 3 in a later judgement means pairs_[15].
Figure_Marks Test_Figures::marks() const {
    std::lock_guard lock(mutex_);
    return {pairs_.size(), groups_.size(), p2p_.size()};
}

// Holds the lock until the whole JSON is built, so its members agree with one another; tests that
// add meanwhile wait.
nlohmann::json Test_Figures::to_json() const {
    std::lock_guard lock(mutex_);
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto &p : pairs_) {
        pairs.push_back({{"test", p.test},
                         {"source", p.source},
                         {"destination", p.destination},
                         {"verdict", p.passed ? "PASS" : "FAIL"},
                         {"detail", p.detail},
                         {"series", p.series},
                         {"figure", optional_json(p.figure)},
                         {"limit", p.limit}});
        // back() is the object just pushed, so the key has to be added before the next push.
        if (p.outlier) pairs.back()["outlier"] = true;
    }
    nlohmann::json groups = nlohmann::json::array();
    for (const auto &g : groups_) {
        groups.push_back({{"hosts", g.hosts},
                          {"figure", optional_json(g.figure)},
                          {"limit", optional_json(g.limit)},
                          {"verdict", verdict_json(g.passed)},
                          {"message", g.message},
                          {"diagnosis", g.diagnosis}});
        if (g.outlier) groups.back()["outlier"] = true;
    }
    nlohmann::json p2p = nlohmann::json::array();
    for (const auto &m : p2p_) {
        // Built anew for each matrix, because the list is moved into its matrix below.
        nlohmann::json cells = nlohmann::json::array();
        for (const auto &c : m.cells) {
            cells.push_back({{"source", c.source},
                             {"destination", c.destination},
                             {"figure", optional_json(c.figure)},
                             {"figure_text", c.figure_text},
                             {"limit", c.limit_text},
                             {"label", c.label},
                             {"verdict", c.passed ? "PASS" : "FAIL"},
                             {"data_error", c.data_error}});
            if (c.outlier) cells.back()["outlier"] = true;
        }
        p2p.push_back({{"test", m.test}, {"host", m.host}, {"verdict", verdict_json(m.passed)}, {"cells", std::move(cells)}});
    }
    nlohmann::json diagnosis = nullptr;
    if (diagnosis_) {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto &s : steps_) {
            nlohmann::json verdicts = nlohmann::json::array();
            for (const auto &v : s.verdicts) verdicts.push_back(verdict_json(v));
            steps.push_back({{"stage", s.stage},
                             {"round", s.round ? nlohmann::json(s.round) : nlohmann::json(nullptr)},
                             {"groups", s.groups},
                             {"verdicts", std::move(verdicts)}});
        }
        // Replaces the null set above, so a reader can tell "no diagnosis ran" (null) from one
        // that ran with empty lists.
        diagnosis = {{"steps", std::move(steps)}, {"conclusions", conclusions_}};
    }
    nlohmann::json outliers = nlohmann::json::array();
    for (const auto &o : outliers_)
        outliers.push_back({{"test", o.test},
                            {"host", o.host},
                            {"slot", o.slot},
                            {"figure", o.figure},
                            {"median", o.median},
                            {"share", o.share}});
    return {{"outliers", std::move(outliers)},
            {"pairs", std::move(pairs)},
            {"collective", std::move(groups)},
            {"p2p", std::move(p2p)},
            {"diagnosis", std::move(diagnosis)}};
}
