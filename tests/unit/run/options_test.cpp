#include "run/options.h"

#include <gtest/gtest.h>

namespace {
// The program name is passed apart from the arguments, so each list starts at the first option;
// the name comes back in the usage line, the errors and the version.
Parse_Result parse(std::vector<std::string> args) { return parse_args("qk-vorn", args); }
}  // namespace

TEST(ValidateRunTest, AcceptsExactKeysOnly) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"ping", true},
        {"gdr_send_bw", true},
        {"ping,ib_write,p2p,p2p_s,vcoll_perf", true},
        {"ping, p2p", false},  // no trimming
        {"ping,", false},      // empty last piece
        {"PING", false},       // case-sensitive
        {"ping,foo", false},
        {",ping", false},
    };
    for (const auto &c : cases) {
        if (c.valid) {
            EXPECT_EQ(validate_run_test(c.text), c.text) << c.text;
        } else {
            // The exception is caught by hand because its text is checked too; with no exception,
            // ADD_FAILURE records the case and the loop goes on.
            try {
                validate_run_test(c.text);
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const Invalid_Option_Value &e) {
                // The message quotes the whole value, not the bad piece: "ping,foo" is reported in
                // full although ping is valid.
                EXPECT_EQ(std::string(e.what()), c.text + " 有测试项无效");
            }
        }
    }
}

TEST(ParseArgs, DefaultsWithoutOptions) {
    auto r = parse({});
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.options.test_list, "");
    EXPECT_TRUE(r.options.local_test);
    EXPECT_FALSE(r.options.debug || r.options.skip_pre_check || r.options.no_qora || r.options.auto_test ||
                 r.options.config_docker || r.options.strict);
    EXPECT_FALSE(r.options.config_file_path);
}

TEST(ParseArgs, OptionValuesAndFlags) {
    auto r = parse({"-R", "-r", "-d"});
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.options.test_list, "ping,ib_write,p2p,p2p_s,vcoll_perf");  // -r before an option: bare
    EXPECT_FALSE(r.options.local_test);
    EXPECT_TRUE(r.options.debug);

    r = parse({"-r", "gdr_send_bw", "-f", "/etc", "--no_qora", "--auto_test", "-p", "--st"});
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.options.test_list, "gdr_send_bw");
    EXPECT_EQ(*r.options.config_file_path, "/etc");
    EXPECT_TRUE(r.options.no_qora && r.options.auto_test && r.options.skip_pre_check && r.options.strict);

    r = parse({"-r", ""});  // explicitly empty: as if absent
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.options.test_list, "");

    r = parse({"-t", "1.2.3.4", "gpu[001-064,070]", "rack[1-2]-n[1-4] node7", "-dR", "--debu"});
    ASSERT_FALSE(r.exit_status) << r.err;
    EXPECT_EQ(r.options.ip_lists->size(), 3u);
    EXPECT_TRUE(r.options.debug);
    EXPECT_FALSE(r.options.local_test);

    // A long option's value after "=": optional for --drain and --undrain, any for the others.
    r = parse({"--drain", "-R", "--baseline=old.json"});
    ASSERT_FALSE(r.exit_status) << r.err;
    EXPECT_EQ(r.options.drain, "");
    EXPECT_EQ(r.options.baseline, "old.json");
    EXPECT_FALSE(r.options.local_test);
    r = parse({"--dr=apply"});
    EXPECT_EQ(r.options.drain, "apply");
    EXPECT_FALSE(r.options.undrain);
    r = parse({"--undrain=apply"});
    EXPECT_EQ(r.options.undrain, "apply");

    // Bundles: every flag but the last acts at once, the last takes its value attached or next.
    r = parse({"-dfDIR", "-pr", "-t10.0.0.1"});
    ASSERT_FALSE(r.exit_status);
    EXPECT_TRUE(r.options.debug && r.options.skip_pre_check);
    EXPECT_EQ(*r.options.config_file_path, "DIR");
    EXPECT_EQ(r.options.test_list, "ping,ib_write,p2p,p2p_s,vcoll_perf");
    EXPECT_EQ(*r.options.ip_lists, std::vector<std::string>{"10.0.0.1"});

    r = parse({"-dx"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("unrecognized arguments: -dx\n"), std::string::npos) << r.err;
}

TEST(ParseArgs, BaselineAndCompare) {
    auto r = parse({"-R", "--baseline", "/tmp/report-1.json"});
    ASSERT_FALSE(r.exit_status) << r.err;
    EXPECT_EQ(r.options.baseline, "/tmp/report-1.json");
    r = parse({"--compare", "old.json", "new.json", "-d"});
    ASSERT_FALSE(r.exit_status) << r.err;
    EXPECT_EQ(r.options.compare, (std::vector<std::string>{"old.json", "new.json"}));
}

TEST(ParseArgs, ForgetHostKeys) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::vector<std::string>> hosts;
    } cases[] = {
        {{"-R"}, std::nullopt},
        {{"--forget_host_keys", "-R"}, std::vector<std::string>{}},  // none named: every host of the run
        {{"--forget", "10.0.0.2", "10.0.0.3", "-d"}, std::vector<std::string>{"10.0.0.2", "10.0.0.3"}},
    };
    for (const auto &c : cases) {
        const auto r = parse(c.args);
        ASSERT_FALSE(r.exit_status) << r.err;
        EXPECT_EQ(r.options.forget_host_keys, c.hosts) << c.args[0];
    }
}

TEST(ParseArgs, ErrorsEndWithStatusTwoOnStderr) {
    struct Case {
        std::vector<std::string> args;
        std::string error_line;
    } cases[] = {
        {{"-r", "ping,foo"}, "qk-vorn: error: argument -r: ping,foo 有测试项无效\n"},
        {{"--bogus"}, "qk-vorn: error: unrecognized arguments: --bogus\n"},
        {{"-f"}, "qk-vorn: error: argument -f: expected one argument\n"},
        {{"stray"}, "qk-vorn: error: unrecognized arguments: stray\n"},
        {{"-R", "x"}, "qk-vorn: error: unrecognized arguments: x\n"},
        {{"--forget_host_keys", "10.0.0.1", "node2"},
         "qk-vorn: error: argument --forget_host_keys: IPv4地址不合法: node2\n"},
        {{"--forget_host_keys", "10.0.0.01"},
         "qk-vorn: error: argument --forget_host_keys: IPv4地址不合法: 10.0.0.01\n"},
        {{"-t", "node1", "gpu[5-3]"}, "qk-vorn: error: argument -t: 主机写法\"gpu[5-3]\"第5个字符处有误：范围5-3由大到小\n"},
        {{"-t", "node1 gpu[1-]"}, "qk-vorn: error: argument -t: 主机写法\"gpu[1-]\"第7个字符处有误：范围的界限不是数字\n"},
        {{"--compare", "a.json"}, "qk-vorn: error: argument --compare: expected two arguments: OLD.json NEW.json\n"},
        {{"--compare", "a.json", "b.json", "-R"}, "qk-vorn: error: argument --compare: not allowed with -f, -r or -R\n"},
        {{"-r", "--compare", "a.json", "b.json"}, "qk-vorn: error: argument --compare: not allowed with -f, -r or -R\n"},
        {{"--compare", "a.json", "b.json", "-f", "/etc"}, "qk-vorn: error: argument --compare: not allowed with -f, -r or -R\n"},
        {{"--drain=now"}, "qk-vorn: error: argument --drain: invalid choice: 'now' (choose from 'apply')\n"},
        {{"--drain", "apply"}, "qk-vorn: error: unrecognized arguments: apply\n"},  // only attached
        {{"--drain", "--undrain"}, "qk-vorn: error: argument --undrain: not allowed with argument --drain\n"},
        {{"--undrain", "-r", "ping"}, "qk-vorn: error: argument --undrain: not allowed with -r or --auto_test"},
        {{"--debug=1"}, "qk-vorn: error: argument -d/--debug: ignored explicit argument '1'\n"},
    };
    for (const auto &c : cases) {
        auto r = parse(c.args);
        ASSERT_EQ(r.exit_status, 2) << c.args[0];
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err.rfind("usage: qk-vorn", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error_line), std::string::npos) << r.err;
    }
}

TEST(ParseArgs, HelpAndVersionScreens) {
    auto v = parse({"-d", "--version"});
    EXPECT_EQ(v.exit_status, 0);
    EXPECT_EQ(v.out, "qk-vorn 202510.0.05\n");

    EXPECT_EQ(parse({"-vd"}).out, v.out);  // a screen in a bundle ends the parse at once
    EXPECT_EQ(parse({"-Rh", "--bogus"}).exit_status, 0);

    auto h = parse({"-h"});
    EXPECT_EQ(h.exit_status, 0);
    EXPECT_NE(h.out.find("集群巡检工具 [Version 202510.0.05]\n工具默认测试当前节点"), std::string::npos);
    // Help texts keep their CR LF line ends.
    EXPECT_NE(h.out.find("显示帮助信息\r\n"), std::string::npos);
    EXPECT_NE(h.out.find(" - CPU运行模式\r\n"), std::string::npos);
    EXPECT_NE(h.out.find("(gdr_send_bw只在指定时运行)\r\n"), std::string::npos);
    EXPECT_NE(h.out.find("-f CONFIG_FILE_PATH"), std::string::npos);
    EXPECT_NE(h.out.find("-t [ip ...]"), std::string::npos);
}
