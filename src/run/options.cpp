// Command-line parsing. Behaves like a conventional option parser: options in any order, short
// flags may be bundled (-dR), a short option's value may be attached (-fDIR), long options may be
// abbreviated to a unique prefix; any error prints the usage and one error line and ends with 2.
#include "run/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/host_ranges.h"
#include "base/ip_utils.h"
#include "global_var.h"
#include "settings/config_lookup.h"
#include "testcase/registry.h"

namespace {

// Turns the argument words into a Parse_Result by way of one static table, whose entries hold an
// option's flags, how many values it takes and the function that stores them. parse_args finds the
// entry for a word, gathers the values its arity allows and calls that function. The usage line,
// the help screen and the flag list are built from the same table, so a new entry shows up in each
// of them. Nothing is printed here: an error or a screen is put in the result with its exit
// status. Conflicts between options are judged after the last word, so their order does not
// matter.
enum class Arity { None, One, Optional, Many };

// What an option does with the values it took: set a field of the options, or end the parse
// with a screen (help, version: result.exit_status set). Returns an error text for a value it
// refuses.
using Apply = std::optional<std::string> (*)(Parse_Result &result, const std::string &prog,
                                             const std::vector<std::string> &values);

struct Option_Spec {
    // At least one of the two flags must be filled. find_short wants a length of exactly 2 and
    // compares the second character.
    std::string short_flag;  // "-f" or empty
    std::string long_flag;   // "--version" or empty
    // Decides where parse_args may take values from: None refuses even an attached one, One needs
    // exactly one, Optional takes at most one, Many takes zero or more.
    Arity arity;
    std::string metavar;
    // May hold several lines: help_screen breaks it after each newline and adds the last newline
    // when it is missing.
    std::string help;
    // A plain function pointer, so an entry can use a function template or a lambda without
    // captures; whatever it changes goes through `result`.
    Apply apply;
};

// A switch: sets one field of the options.
template <bool Options::*field, bool value = true>
std::optional<std::string> set_flag(Parse_Result &result, const std::string &, const std::vector<std::string> &) {
    // The field is a template argument, which gives each switch a function of its own with the
    // Apply signature; -R passes value = false to clear local_test.
    result.options.*field = value;
    return std::nullopt;
}

// The end of the parse with a screen on standard output.
std::optional<std::string> show(Parse_Result &result, std::string text) {
    // parse_args looks at the status after an apply and returns once it is set, so words after -h
    // or -v are not examined.
    result.exit_status = 0;
    result.out = std::move(text);
    return std::nullopt;
}

// --drain and --undrain: the plan only, or "=apply".
std::optional<std::string> slurm_mode(std::optional<std::string> &field, const std::vector<std::string> &values) {
    // A bare flag gives no values, but "--drain=" gives one empty string, which is refused like
    // any other word that is not apply.
    if (!values.empty() && values.front() != "apply")
        return fmt::format("invalid choice: '{}' (choose from 'apply')", values.front());
    // An empty string stands for the plan only; it still fills the field, which is how parse_args
    // knows that the option was given.
    field = values.empty() ? "" : values.front();
    return std::nullopt;
}

const std::string kHelpBlock =
    "显示帮助信息\r\n\r\n主要功能：\r\n\r\n - 设置工具运行环境(ssh免密, sudo免密等)\r\n"
    " - 获取拓扑信息, GPU/网卡/PCIE等信息\r\n - 检查集群通信相关配置及设备状态\r\n"
    " - 根据配置执行 ping/ib_write_bw/gdr_send_bw/vcoll_perf/p2p/p2p_s 单项测试\r\n"
    " - 执行后台运行状态监控: dmesg, NIC register等信息\r\n"
    " - 集群间GPU/网卡的驱动/固件/sdk/主机名等版本信息\r\n - CPU运行模式\r\n"
    " - 网卡MRRS, 网卡驱动功能\r\n---------------------------\r\n";

const std::vector<Option_Spec> &option_table() {
    using Values = const std::vector<std::string> &;
    // Built once and not changed afterwards, so the Option_Spec pointers that parse_args holds
    // stay valid. The order of the entries is their order in the usage and help text.
    static const std::vector<Option_Spec> table = {
        {"-f", "", Arity::One, "CONFIG_FILE_PATH",
         "指定测试配置config.ini和advanced_config.ini文件搜索路径, 未指定时搜索qk-vorn同级路径\r\n",
         [](Parse_Result &r, const std::string &, Values v) -> std::optional<std::string> {
             r.options.config_file_path = v.front();
             return std::nullopt;
         }},
        {"-r", "", Arity::Optional, "test",
         "运行性能测试。多项测试，逗号分隔，按给出的顺序运行(支持测试项：[ping,ib_write,gdr_send_bw,vcoll_perf,p2p,p2p_s])；"
         "只给 -r 不带测试项时运行ping,ib_write,p2p,p2p_s,vcoll_perf(gdr_send_bw只在指定时运行)"
         "\r\n无 -r 参数则不运行单项测试，仅检查基础环境",
         [](Parse_Result &r, const std::string &, Values v) -> std::optional<std::string> {
             try {
                 // The default list of a bare -r goes through the same check as a given one. The
                 // exception becomes the returned text, so that parse_args can put the option's
                 // name before it.
                 r.options.test_list = validate_run_test(v.empty() ? std::string(kDefaultTestList) : v.front());
             } catch (const Invalid_Option_Value &e) {
                 return e.what();
             }
             return std::nullopt;
         }},
        {"-v", "--version", Arity::None, "", "显示版本信息并退出",
         [](Parse_Result &r, const std::string &prog, Values) { return show(r, version_line(prog)); }},
        {"-t", "", Arity::Many, "ip",
         "接受但不起作用（为兼容旧的调用方式保留）：各节点的拓扑信息每次运行都会记录在~/inspector_logs/{ip}/topo/",
         [](Parse_Result &r, const std::string &, Values v) -> std::optional<std::string> {
             // Nothing reads the hosts, but they are written as config.ini's are, and checked so.
             std::vector<std::string> words;
             for (const auto &value : v)
                 for (auto &word : split_host_value(value)) words.push_back(std::move(word));
             try {
                 // The expansion is dropped: the call is made for the exception it raises on a bad
                 // pattern, and ip_lists keeps the words as typed.
                 expand_host_words(words);
             } catch (const Host_Pattern_Error &e) {
                 return e.what();
             }
             r.options.ip_lists = v;
             return std::nullopt;
         }},
        {"-d", "--debug", Arity::None, "", "打印详细调试日志", set_flag<&Options::debug>},
        {"-R", "--remote", Arity::None, "",
         "工具默认为本地模式，开启该选项后，读取config.ini中hosts字段作为测试目标，并默认开启网卡检查",
         set_flag<&Options::local_test, false>},
        {"-p", "--skip_pre_check", Arity::None, "",
         "在已经完整跑过基础测试后，pre_check阶段测试信息收集成功，可选择跳过", set_flag<&Options::skip_pre_check>},
        {"", "--no_qora", Arity::None, "", "系统没有安装QORA软件栈，仅检查系统配置和网络配置",
         set_flag<&Options::no_qora>},
        {"", "--auto_test", Arity::None, "", "自动化诊断集群中问题", set_flag<&Options::auto_test>},
        {"", "--config_docker", Arity::None, "", "配置容器内网络环境", set_flag<&Options::config_docker>},
        {"", "--skip_unreachable", Arity::None, "",
         "连接不上或初始化失败的节点记为未检查并跳过，其余节点继续运行（最多跳过global->max_skip_share比例的节点），"
         "同advanced_config.ini中global->unreachable = skip",
         set_flag<&Options::skip_unreachable>},
        {"", "--yes", Arity::None, "",
         "所有询问均回答y，不等待输入：无免密sudo时降级执行、单机模式下检查网卡、CPU为powersave模式时临时设置为performance",
         set_flag<&Options::yes>},
        {"", "--forget_host_keys", Arity::Many, "ip",
         "忘记所列节点（不列出时为所有节点）记录在~/inspector_logs/known_hosts中的SSH主机密钥，再照常运行"
         "\r\n节点重装后使用：登录时记录节点的新密钥",
         [](Parse_Result &r, const std::string &, Values v) -> std::optional<std::string> {
             // With no addresses the loop passes and the empty list is stored. The first address
             // refused ends the check before anything is stored.
             for (const auto &host : v)
                 if (!is_ipv4(host)) return "IPv4地址不合法: " + host;
             r.options.forget_host_keys = v;
             return std::nullopt;
         }},
        {"", "--strict", Arity::None, "", "运行中记录了ERROR时退出码为3（默认只要运行到结束即为0）",
         set_flag<&Options::strict>},
        {"", "--baseline", Arity::One, "REPORT.json",
         "运行结束前与之前运行的报告对比：带宽下降超过global->outlier_drop、节点信息变化、节点增减均记为WARNING",
         [](Parse_Result &r, const std::string &, Values v) -> std::optional<std::string> {
             r.options.baseline = v.front();
             return std::nullopt;
         }},
        {"", "--compare", Arity::Many, "REPORT.json",
         "不登录任何节点，按节点列出两份报告OLD.json NEW.json之间的变化后退出（不可与-f、-r、-R同用）",
         [](Parse_Result &r, const std::string &, Values v) -> std::optional<std::string> {
             // No arity asks for exactly two values, so Many collects the words and they are
             // counted here; one file or three are refused.
             if (v.size() != 2) return std::string("expected two arguments: OLD.json NEW.json");
             r.options.compare = v;
             return std::nullopt;
         }},
        {"", "--drain", Arity::Optional, "=apply",
         "运行结束后列出本次发现故障的节点对应的Slurm节点及scontrol命令（写入报告的drain_plan）；"
         "--drain=apply 执行排空（超过slurm->max_drain_share比例的节点时不排空任何节点）",
         [](Parse_Result &r, const std::string &, Values v) { return slurm_mode(r.options.drain, v); }},
        {"", "--undrain", Arity::Optional, "=apply",
         "对Slurm中原因以qk-vorn:开头的排空节点复查其原因中的检查项，列出通过的节点；--undrain=apply 恢复通过的节点",
         [](Parse_Result &r, const std::string &, Values v) { return slurm_mode(r.options.undrain, v); }},
        {"-h", "--help", Arity::None, "", kHelpBlock,
         [](Parse_Result &r, const std::string &prog, Values) { return show(r, help_screen(prog)); }},
    };
    return table;
}

// The option's name in error messages, such as "-d/--debug", or "-f" when it has one flag only.
std::string flag_name(const Option_Spec &spec) {
    if (!spec.short_flag.empty() && !spec.long_flag.empty())
        return spec.short_flag + "/" + spec.long_flag;
    return spec.short_flag.empty() ? spec.long_flag : spec.short_flag;
}

// The flags with their value placeholder: "-d, --debug", "-f CONFIG_FILE_PATH", "-r [test]", "-t
// [ip ...]".
std::string invocation(const Option_Spec &spec) {
    std::string name = spec.short_flag;
    if (!spec.long_flag.empty()) name += (name.empty() ? "" : ", ") + spec.long_flag;
    switch (spec.arity) {
    case Arity::None: return name;
    case Arity::One: return name + " " + spec.metavar;
    case Arity::Optional:
        // A long option's optional value is attached: "--drain=apply".
        return spec.short_flag.empty() ? name + "[" + spec.metavar + "]" : name + " [" + spec.metavar + "]";
    case Arity::Many: return name + " [" + spec.metavar + " ...]";
    }
    return name;
}

}  // namespace

// Returns the text unchanged when each piece between commas is a selectable key, else throws with
// the whole text. Pieces are compared exactly: "ping, p2p" has " p2p" with its space as the
// second, and "ping," ends in an empty piece that is looked up too. Repeated tests are kept.
std::string validate_run_test(const std::string &text) {
    // An explicit empty value for -r leaves the test list empty, which the checks at the end of
    // parse_args read as no -r.
    if (text.empty()) return text;
    const auto &keys = selectable_test_keys();
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (std::find(keys.begin(), keys.end(), piece) == keys.end())
            throw Invalid_Option_Value(text + " 有测试项无效");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return text;
}

// Gives each spelling an entry of its own, so -d and --debug both appear. The second value is
// false for None only; it is true even where the value may be left out.
std::vector<Option_Flag> option_flags() {
    std::vector<Option_Flag> flags;
    for (const auto &spec : option_table())
        for (const auto &flag : {spec.short_flag, spec.long_flag})
            if (!flag.empty()) flags.push_back({flag, spec.arity != Arity::None});
    return flags;
}

std::string usage_line(const std::string &prog) {
    std::string line = "usage: " + prog;
    for (const auto &spec : option_table()) {
        std::string first = spec.short_flag.empty() ? spec.long_flag : spec.short_flag;
        // A copy that keeps just the chosen flag, so that invocation prints one spelling:
        // -d/--debug becomes " [-d]".
        Option_Spec shown = spec;
        shown.short_flag = first;
        shown.long_flag.clear();
        line += " [" + invocation(shown) + "]";
    }
    return line + "\n";
}

std::string help_screen(const std::string &prog) {
    constexpr size_t kHelpColumn = 24;
    std::string out = usage_line(prog) + "\n";
    out += fmt::format("集群巡检工具 [Version {}]\n", Global_Var::VERSION);
    out += "工具默认测试当前节点，忽略配置config.ini中hosts字段，并只进行基础测试，\n";
    out += "并跳过网卡检查等相关项测试，如需开启需要在基础测试末尾手动开启\n\noptions:\n";
    for (const auto &spec : option_table()) {
        std::string head = "  " + invocation(spec);
        std::vector<std::string> lines;
        // Cuts after each newline and keeps it, along with a '\r' before it. For text without a
        // final newline nl becomes size - 1, so the last piece runs to the end and start reaches
        // size, which ends the loop.
        size_t start = 0;
        while (start < spec.help.size()) {
            size_t nl = spec.help.find('\n', start);
            if (nl == std::string::npos) nl = spec.help.size() - 1;
            lines.push_back(spec.help.substr(start, nl + 1 - start));
            start = nl + 1;
        }
        const std::string indent(kHelpColumn, ' ');
        // At least two spaces must part the flags from the help. "  -p, --skip_pre_check" is 22
        // bytes and just fits; "  --baseline REPORT.json" is 24, so its help starts on the next
        // line.
        if (head.size() + 2 <= kHelpColumn) {
            out += head + std::string(kHelpColumn - head.size(), ' ');
        } else {
            out += head + "\n" + indent;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += indent;
            out += lines[i];
            if (lines[i].empty() || lines[i].back() != '\n') out += '\n';
        }
    }
    return out;
}

std::string version_line(const std::string &prog) {
    return fmt::format("{} {}\n", prog, Global_Var::VERSION);
}

// Walks the words once and applies each option as soon as its values are known, so a repeated
// option replaces its earlier value. A bad value or an ambiguous name ends the parse at once,
// while unknown words are kept for the end: "foo -h" still shows the help with status 0.
Parse_Result parse_args(const std::string &prog, const std::vector<std::string> &args) {
    Parse_Result result;
    const auto &table = option_table();
    // Returns a copy of the result, in which the options applied so far remain set; callers must
    // go by the status.
    auto fail = [&](const std::string &message) {
        result.exit_status = 2;
        result.err = usage_line(prog) + fmt::format("{}: error: {}\n", prog, message);
        return result;
    };
    auto find_short = [&](char c) -> const Option_Spec * {
        for (const auto &spec : table)
            if (spec.short_flag.size() == 2 && spec.short_flag[1] == c) return &spec;
        return nullptr;
    };
    // The option a long word names, exactly or as the unique prefix of one; nullptr when none
    // does, nothing when the prefix is ambiguous.
    auto find_long = [&](const std::string &word) -> std::optional<const Option_Spec *> {
        const Option_Spec *hit = nullptr;
        int matches = 0;
        for (const auto &spec : table) {
            if (spec.long_flag.empty()) continue;
            // An exact name wins at once, even if it is also the beginning of a longer one.
            if (spec.long_flag == word) return &spec;
            if (spec.long_flag.rfind(word, 0) == 0) {
                hit = &spec;
                ++matches;
            }
        }
        // "--un" can only be --undrain, while "--d" begins both --debug and --drain and is
        // ambiguous.
        if (matches == 1) return hit;
        if (matches > 1) return std::nullopt;
        // This is a filled optional holding a null pointer, not std::nullopt: the caller files the
        // word as unrecognized instead of ambiguous.
        return nullptr;
    };

    std::vector<std::string> unrecognized;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &word = args[i];
        const Option_Spec *spec = nullptr;
        std::optional<std::string> attached;
        if (word.rfind("--", 0) == 0 && word.size() > 2) {
            // "--name=value" attaches the value.
            const std::size_t equals = word.find('=');
            auto found = find_long(word.substr(0, equals));
            if (!found) return fail(fmt::format("ambiguous option: {}", word));
            spec = *found;
            // An empty value counts as attached too, so "--yes=" is refused below just as
            // "--yes=1" is.
            if (spec && equals != std::string::npos) attached = word.substr(equals + 1);
        } else if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
            // Bundled short flags: every flag but the last takes no value and acts at once; the
            // last may take one, attached or from the next words.
            for (size_t pos = 1; pos < word.size(); ++pos) {
                const Option_Spec *flag = find_short(word[pos]);
                // spec stays null, so the whole word is reported: "-dX" is unrecognized although d
                // has already been applied.
                if (!flag) break;
                if (flag->arity == Arity::None && pos + 1 < word.size()) {
                    // The returned error is not looked at. That holds while the None entries use
                    // set_flag or show, which return none.
                    flag->apply(result, prog, {});
                    if (result.exit_status) return result;
                    continue;
                }
                spec = flag;
                // The rest of the word is the value, whatever it begins with: "-dfDIR" sets debug,
                // then gives DIR to -f.
                if (pos + 1 < word.size()) attached = word.substr(pos + 1);
                break;
            }
        }
        // Plain words, "-" and "--" end up here as well: there are no positional arguments, and
        // "--" does not end the options.
        if (!spec) {
            unrecognized.push_back(word);
            continue;
        }

        const std::string name = flag_name(*spec);
        // A following word that begins with '-' is not taken as a value; such a value has to be
        // attached. An empty word is taken.
        auto next_is_value = [&] { return i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-'); };
        std::vector<std::string> values;
        if (attached) values.push_back(*attached);
        switch (spec->arity) {
            case Arity::None:
                // Only a long option gets here with a value, since a short switch followed by more
                // characters was applied in the loop above.
                if (attached) return fail(fmt::format("argument {}: ignored explicit argument '{}'", name, *attached));
                break;
            case Arity::One:
                if (values.empty() && !next_is_value())
                    return fail(fmt::format("argument {}: expected one argument", name));
                // Advancing i consumes the word, so the outer loop does not read it again as an
                // argument of its own.
                if (values.empty()) values.push_back(args[++i]);
                break;
            // "-r ping" takes ping, but in "--drain apply" the second word is left over and
            // reported as unrecognized.
            case Arity::Optional:
                // Only a short option takes its optional value from the next word.
                if (values.empty() && spec->long_flag.empty() && next_is_value()) values.push_back(args[++i]);
                break;
            // An attached value comes first, then the following words up to one that begins with
            // '-': "--compare=a b" gives a and b.
            case Arity::Many:
                while (next_is_value()) values.push_back(args[++i]);
                break;
        }
        if (auto error = spec->apply(result, prog, values)) return fail(fmt::format("argument {}: {}", name, *error));
        if (result.exit_status) return result;
    }
    if (!unrecognized.empty()) {
        std::string joined;
        for (const auto &w : unrecognized) joined += (joined.empty() ? "" : " ") + w;
        return fail("unrecognized arguments: " + joined);
    }
    const Options &o = result.options;
    // -R clears local_test, so its negation here stands for -R.
    if (o.compare && (o.config_file_path || !o.test_list.empty() || !o.local_test))
        return fail("argument --compare: not allowed with -f, -r or -R");
    if (o.drain && o.undrain) return fail("argument --undrain: not allowed with argument --drain");
    if (o.undrain && (!o.test_list.empty() || o.auto_test))
        return fail("argument --undrain: not allowed with -r or --auto_test (the reasons name the tests)");
    return result;
}
