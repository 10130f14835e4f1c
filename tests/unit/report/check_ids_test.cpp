/*
 * Holds the check-id table to the messages the program really produces: check_id() maps a
 * finding's text to a stable id by matching it against message templates. The two helpers
 * normalise a template and turn it into a sample message, which goes back through check_id() to
 * show that a row is reachable. Fixed messages and messages from the real building functions pin
 * individual ids. The last test reads the source tree with regular expressions and demands an id
 * for the log and error templates it finds there, so a new finding without a table row fails the
 * build's tests.
 */
#include "report/check_ids.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/host_ranges.h"
#include "base/ip_utils.h"
#include "base/pcre_regex.h"
#include "inspect/compare_odd.h"
#include "inspect/precheck_facts.h"
#include "parse/gdr_send_bw.h"
#include "parse/nic_bnxt.h"
#include "preset/steps.h"
#include "run/remote_env.h"
#include "log/logger.h"
#include "../support/test_data.h"

namespace fs = std::filesystem;

namespace {

// Every "{...}" placeholder written as "{}", so templates compare whatever their format specs.
std::string plain_placeholders(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A doubled brace is fmt's escape for a literal one, so the pair is copied unchanged and
        // skipped before the placeholder branch can see it: "{{ip}}" stays "{{ip}}" rather than
        // becoming "{{}}".
        if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) {
            out.append(text.substr(i, 2));
            ++i;
        } else if (text[i] == '{' && text.find('}', i) != std::string_view::npos) {
            // The format spec is dropped and i moves to the closing brace, which the loop then
            // steps past: "GPU{:2}" gives "GPU{}". A "{" with no "}" after it falls through to the
            // plain copy below.
            out += "{}";
            i = text.find('}', i);
        } else {
            out += text[i];
        }
    }
    return out;
}

// A message the template would give: each value "X".
std::string sample_message(std::string_view message_template) {
    std::string out;
    // Normalising first means that only three two-character forms need handling here.
    // "{}不一致，详情查看~/{{ip}}" becomes "X不一致，详情查看~/{ip}", as fmt would print it.
    const std::string plain = plain_placeholders(message_template);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // compare() clips its length at the end of the string, so a lone last character is
        // compared safely and copied as it is.
        if (plain.compare(i, 2, "{}") == 0) {
            out += 'X';
            ++i;
        } else if (plain.compare(i, 2, "{{") == 0 || plain.compare(i, 2, "}}") == 0) {
            out += plain[i];
            ++i;
        } else {
            out += plain[i];
        }
    }
    return out;
}

}  // namespace

TEST(CheckIds, EveryRowIsWellFormedAndReachable) {
    // The \A and \z anchors make the search cover the whole id. At least one dot is required, so
    // the fallback id "other" could not pass as a row's id.
    static const PcreRegex id_form(R"(\A[a-z0-9_]+(\.[a-z0-9_]+)+\z)");
    std::set<std::string> ids, templates;
    for (const auto &row : check_id_table()) {
        EXPECT_TRUE(id_form.contains_match(row.id)) << row.id;
        // insert() reports false in .second for a value already in the set, which is how
        // duplicates surface.
        EXPECT_TRUE(ids.insert(row.id).second) << "id used twice: " << row.id;
        // Templates are compared in normalised form: two that differ only in a format spec, such
        // as "{}" and "{:2}", count as the same one.
        EXPECT_TRUE(templates.insert(plain_placeholders(row.message_template)).second)
            << "template listed twice: " << row.message_template;
        // An earlier, wider template would take this one's messages.
        EXPECT_EQ(check_id(sample_message(row.message_template)), row.id) << row.message_template;
    }
}

// Pins how a template becomes a pattern: the text around placeholders is literal, regex
// metacharacters included, and a placeholder takes any run of text, also an empty one or one with
// line feeds.
TEST(CheckIds, PatternsMatchWholeMessagesLiterally) {
    struct Case {
        const char *message_template, *message;
        bool matches;
    } cases[] = {
        {"[{}] 服务器配置异常： IOMMU 未关闭", "[10.0.0.2] 服务器配置异常： IOMMU 未关闭", true},
        {"[{}] 服务器配置异常： IOMMU 未关闭", "[10.0.0.2] 服务器配置异常： IOMMU 未关闭。", false},  // whole message
        {"[{}] 服务器配置异常： IOMMU 未关闭", "注意 [10.0.0.2] 服务器配置异常： IOMMU 未关闭", false},
        {"a.b (c) *d+ ?$^|\\", "a.b (c) *d+ ?$^|\\", true},
        {"a.b", "axb", false},  // punctuation is literal
        {"{}和{}不一致，详情查看~/{{ip}}/TOPO_NIC文件！", "A和B不一致，详情查看~/{ip}/TOPO_NIC文件！", true},
        {"{} Failed: {}\n可查看：\n{}", "pair Failed: 1\n可查看：\n/tmp/x.err\nmore", true},  // values hold line feeds
        {"GPU{:2} -> CPU{:2}", "GPU 0 -> CPU 1", true},
        {"{}", "", true},
    };
    // contains_match() is a search, so the pattern itself has to hold the match to both ends. The
    // cases with a leading "注意 " or a trailing "。" fail if that anchoring is lost.
    for (const auto &c : cases)
        EXPECT_EQ(PcreRegex(template_pattern(c.message_template)).contains_match(c.message), c.matches)
            << c.message_template << " / " << c.message;
}

// Several of these differ by little more than spacing or a closing mark, as the two "未找到可执行文件"
// messages do, yet belong to different checks. The last two cases pin the fallback: unknown text
// and the empty string both give "other".
TEST(CheckIds, MessagesOfRealRuns) {
    struct Case {
        const char *message, *id;
    } cases[] = {
        {"[10.0.0.2] 服务器配置异常： IOMMU 未关闭", "precheck.iommu_on"},
        {"[10.0.0.3] [mlx5_0] 网卡PFC配置不一致，配置项为：3，实际状态为：None", "nic.config_mismatch"},
        {"10.1.0.1到10.1.0.2的ping测试失败，请检查防火墙或网络链路！", "ping.pair_failed"},
        {"[10.0.0.4] p2p测试失败，没有正常执行！", "p2p.not_run"},
        {"[10.0.0.4] 未找到可执行文件 /opt/p2p！", "p2p.tool_missing"},
        {"[10.0.0.4] 未找到可执行文件ib_write_bw", "ib_write.tool_missing"},
        {"10.0.0.1 或 10.0.0.2 上未找到 qk_send_bw", "gdr_send_bw.tool_missing"},
        {"10.0.0.1上未找到mpirun", "vcoll.mpirun_missing"},
        {"[10.0.0.1]vcoll_perf执行失败， 数据校验错误", "vcoll.data_invalid"},
        {"从GPU0到GPU1传输 数据校验错误", "p2p_s.data_error"},
        {"配置文件/home/a/config.ini第3行有误：缺少键名", "config.line_invalid"},
        {"配置文件/home/a/config.ini有误：无法读取", "config.file_invalid"},
        {"[10.0.0.2] 设置远程环境变量耗时较长[6.2秒]，请检查原因！", "env.set_slow"},
        {"节点在30秒内没有应答，命令未执行完", "test.session_timeout"},
        {"与节点的SSH连接已断开", "test.session_ended"},
        {"something nobody wrote a template for", "other"},
        {"", "other"},
    };
    for (const auto &c : cases) EXPECT_EQ(check_id(c.message), c.id) << c.message;
}

// Messages that their callers put together from pieces, which the source scan cannot see: taken
// from the functions that build them where there are such, so a change of wording shows here.
TEST(CheckIds, ComposedMessages) {
    const Bnxt_Qos_Refs refs{"3", "26", "7", "48"};
    // Between .1 and .3 only .2 is absent, which gives the single-address message; between .3 and
    // .9 the addresses .4 to .8 are absent, which gives the range message. The two have separate
    // ids below.
    const auto gaps = sort_and_check_ips({"10.0.0.1", "10.0.0.3", "10.0.0.9"}).messages;
    ASSERT_EQ(gaps.size(), 2u);
    // Hosts a and c agree on "1", so only b's "2" is reported. With two hosts and two values there
    // is no majority and both values get a line; the shared name gives one line. That makes the
    // four lines asserted below.
    const auto odd = odd_one_out_lines("网卡固件版本", group_by_value({{"a", "1"}, {"b", "2"}, {"c", "1"}}), false);
    const auto tie = odd_one_out_lines("QORA版本", group_by_value({{"a", "1"}, {"b", "2"}}), false);
    const auto shared = odd_one_out_lines("主机名", group_by_value({{"a", "n"}, {"b", "n"}}), true);
    ASSERT_EQ(odd.size() + tie.size() + shared.size(), 4u);
    // The builders that return an optional use value_or(""): a builder that gives no message then
    // yields the id "other" and fails its case with a readable difference, instead of stopping the
    // test with an exception.
    const std::pair<std::string, const char *> cases[] = {
        {bnxt_check_message(Bnxt_Check::PFC, false, "bnxt_re0", refs), "nic.bnxt_pfc"},
        {bnxt_check_message(Bnxt_Check::CNP, false, "bnxt_re0", refs), "nic.bnxt_cnp"},
        {bnxt_check_message(Bnxt_Check::RoCE, false, "bnxt_re0", refs), "nic.bnxt_roce"},
        {bnxt_check_message(Bnxt_Check::PFC, true, "bnxt_re0", refs), "other"},  // a pass is no finding
        {Host_Pattern_Error("gpu[1-", 6, "范围的界限不是数字").what(), "account.host_pattern_invalid"},
        {odd[0], "compare.odd_value"},
        {tie[1], "compare.tied_value"},
        {shared[0], "compare.shared_value"},
        {gaps[0], "p2p_s.ip_missing"},
        {gaps[1], "p2p_s.ip_range_missing"},
        {invalid_name_text("10.0.0.1", "用户名", "a b"), "preset.name_invalid"},
        {slow_host_warning("10.0.0.1", 6.25).value_or(""), "env.set_slow"},
        {gdr_send_bw_problem("10.0.0.1", std::nullopt, "/x/10.0.0.1", 10).value_or(""), "gdr_send_bw.abnormal"},
        {"[10.0.0.1] 当前环境无状态为Active的IB网卡", "discovery.no_active_nic"},
        {"有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！", "compare.hostname"},
        {"[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 3 [distance:PXB]带宽 20.1 < 30", "p2p.d2d_low"},
        {"通信异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_1 报错日志: \n/x/mlx5_0_to_mlx5_1.err\n", "ib_write.pair_error"},
        {"通信异常:mlx5_0,GPU$0->,mlx5_1,GPU$1 报错内容: \nwrite failed", "ib_write.pair_error"},
        {"通信异常: 请手动检查环境!", "ib_write.pair_without_result"},
        {"带宽异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_1,12.5 MB (小于50.0 MB)", "ib_write.pair_slow"},
        {"10.0.0.1 带宽异常:mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1) \t bandwidth: 800.5 MB",
         "gdr_send_bw.slow"},
        {"['10.0.0.1', '10.0.0.2'] 测试出错：从GPU0到GPU1传输 数据校验错误", "auto_test.group_error"},
    };
    for (const auto &[message, id] : cases) EXPECT_EQ(check_id(message), id) << message;
}

// The odd-one-out lines of the inventory facts, with a majority or tied: each fact's own id, never
// the comparisons' wider ones.
TEST(CheckIds, OddInventoryFactLines) {
    const std::pair<const char *, const char *> facts[] = {
        {inventory_fact::gpu_count, "inventory.odd_gpu_count"},
        {inventory_fact::gpu_model, "inventory.odd_gpu_model"},
        {inventory_fact::vbios, "inventory.odd_vbios"},
        {inventory_fact::nic_count, "inventory.odd_nic_count"},
        {inventory_fact::nic_rate, "inventory.odd_nic_rate"},
        {inventory_fact::mtu, "inventory.odd_mtu"},
        {inventory_fact::locked_memory, "inventory.odd_locked_memory"},
        {inventory_fact::cpu_mode, "inventory.odd_cpu_mode"},
    };
    for (const auto &[fact, id] : facts) {
        // One line for the minority value held by b, then two from the tie, are checked together,
        // since both wordings must lead to the fact's own id.
        auto lines = odd_one_out_lines(fact, group_by_value({{"a", "1"}, {"b", "2"}, {"c", "1"}}), false);
        const auto tie = odd_one_out_lines(fact, group_by_value({{"a", "1"}, {"b", "2"}}), false);
        lines.insert(lines.end(), tie.begin(), tie.end());
        // Without this count an empty result would let the loop below pass with nothing checked.
        ASSERT_EQ(lines.size(), 3u);
        for (const auto &line : lines) EXPECT_EQ(check_id(line), id) << line;
    }
}

// Every template that the sources log at WARNING or worse, or hand to the test frame's error
// path (fail(), Test_Error), gets an id other than "other". Texts that only compose other texts
// ("[{}] {}") and the phase summaries that the failed-items table leaves out need none.
TEST(CheckIds, EveryTemplateInTheSourcesHasItsRow) {
    // An escape is consumed as a backslash plus the next character, so an escaped quote does not
    // end the literal.
    const std::string literal = R"("(?:[^"\\\n]|\\.)*")";
    // Adjacent literals are joined by the C++ compiler, so a template split over several source
    // lines has to be captured as one group.
    const std::string literals = "((?:" + literal + R"(\s*)+))";
    // Finds a level, a comma and then a literal, with or without fmt::format( between them. A
    // message passed as a variable does not match, hence the separate test for composed messages.
    const PcreRegex logged(R"(\b(?:WARNING|ERROR|CRITICAL)\s*,\s*(?:fmt::format\(\s*)?)" + literals);
    // Covers a message chosen by a conditional, as in WARNING, ok ? "a" : "b". Both branches are
    // captured because either may be logged.
    const PcreRegex either(R"(\b(?:WARNING|ERROR|CRITICAL)\s*,\s*[^,;"]*\?\s*)" + literals + R"(\s*:\s*)" + literals);
    const PcreRegex thrown(R"(\b(?:fail|Test_Error)\(\s*(?:fmt::format\(\s*)?)" + literals);
    const PcreRegex one_literal(literal);
    // A letter, a digit or any non-ASCII byte counts as wording, so Chinese text qualifies. Of
    // "[{}] {}" only brackets and a space remain once the placeholders are gone, and it is left
    // out.
    const PcreRegex wording(R"([A-Za-z0-9]|[^\x00-\x7f])");

    // Turns the captured source text back into the string the program would hold: quotes and the
    // gaps between literals go, escapes are resolved.
    auto unquote = [&](std::string_view group) {
        std::string text;
        for (const auto &piece : one_literal.find_all(group)) {
            const std::string_view quoted = *piece.group(0);
            // The bounds leave out the opening and the closing quote of the piece.
            for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
                if (quoted[i] != '\\') {
                    text += quoted[i];
                    continue;
                }
                // Steps onto the escaped character; one other than n, t or r stands for itself,
                // which suits \" and \\.
                const char next = quoted[++i];
                text += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
            }
        }
        return text;
    };

    const fs::path src = fs::path(test_data_dir()).parent_path().parent_path() / "src";
    // ASSERT rather than EXPECT, because the directory iterator below throws when the directory
    // does not exist.
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::set<std::string> seen;
    for (const auto &entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string code = read_file(entry.path().string()).value_or("");
        auto check = [&](std::size_t at, const std::string &message_template) {
            const std::string plain = plain_placeholders(message_template);
            std::string words = plain;
            // The search restarts from the beginning after every erase, until no placeholder is
            // left.
            for (auto pos = words.find("{}"); pos != std::string::npos; pos = words.find("{}")) words.erase(pos, 2);
            if (!wording.contains_match(words) || is_redundant_message(plain)) return;
            // Recorded before the id is checked, so the final assertion tells whether the scan
            // worked, whatever the table holds.
            seen.insert(plain);
            const auto where = fmt::format("{}:{}", fs::relative(entry.path(), src.parent_path()).string(),
                                           std::count(code.begin(), code.begin() + at, '\n') + 1);
            // EXPECT lets the scan go on, so one run names the uncovered templates together.
            EXPECT_NE(check_id(sample_message(plain)), OTHER_CHECK_ID)
                << where << ": no check id for the template \"" << plain
                << "\"; add a row for it to src/report/check_ids.cpp";
        };
        for (const auto &m : logged.find_all(code)) check(m.start(), unquote(*m.group(1)));
        for (const auto &m : either.find_all(code)) {
            check(m.start(), unquote(*m.group(1)));
            check(m.start(), unquote(*m.group(2)));
        }
        // fail() and Test_Error are the test frame's: elsewhere a "fail" is some other helper.
        if (entry.path().parent_path().filename() == "testcase")
            for (const auto &m : thrown.find_all(code)) check(m.start(), unquote(*m.group(1)));
    }
    // If the patterns or the path stopped matching, the loop would check nothing and still pass.
    // Finding one known template shows that sources were really read.
    EXPECT_TRUE(seen.contains("[{}] 服务器配置异常： IOMMU 未关闭")) << "the scan does not read the sources in " << src;
}
