// The lookup chain given file, config.ini, advanced_config.ini; host lists; finding the files.
#include "settings/config_lookup.h"

#include "../support/config_fixture.h"
#include "base/exit_request.h"

#include <unistd.h>

#include <optional>

namespace {

class ConfigLookup : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        given = write("logs/config.ini", "[global]\na = given\n");
        write("config.ini", "[base]\nhosts = 10.0.0.1\n[global]\na = cfg\nb = cfg\n");
        write("advanced_config.ini",
              "[base]\nuser_name = adv\n[global]\na = adv\nb = adv\nc = adv\n[roce]\nPFC = 0,0,0,1,0,0,0,0\n");
    }
    std::string given;
};

TEST_F(ConfigLookup, FirstFileOfTheChainThatHoldsTheKeyAnswers) {
    const std::string cfg = global_var.DFT_CFG_FILE;
    const struct {
        std::string file, section, key;
        std::optional<std::string> expected;
    } cases[] = {
        {given, "global", "a", "given"},
        {given, "global", "b", "cfg"},
        {given, "global", "c", "adv"},
        {given, "global", "d", std::nullopt},
        {dir + "/absent.ini", "global", "a", "cfg"},
        {cfg, "global", "c", "adv"},
        {given, "roce", "pfc", "0,0,0,1,0,0,0,0"},
        {given, "roce", "PFC", "0,0,0,1,0,0,0,0"},
        // base is read from the given file alone
        {cfg, "base", "hosts", "10.0.0.1"},
        {given, "base", "hosts", std::nullopt},
        {cfg, "base", "user_name", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_config(c.file, c.section, c.key), c.expected) << c.file << " " << c.section << "/" << c.key;
}

TEST_F(ConfigLookup, WholeSectionComesFromTheFirstFileThatHasIt) {
    EXPECT_EQ(get_whole_section_from_config(given, "global"), (Ini_Items{{"a", "given"}}));
    EXPECT_EQ(get_whole_section_from_config(given, "roce"), (Ini_Items{{"pfc", "0,0,0,1,0,0,0,0"}}));
    EXPECT_EQ(get_whole_section_from_config(given, "p2p"), std::nullopt);
}

TEST_F(ConfigLookup, MalformedFileOfTheChainNamesFileAndLine) {
    write("advanced_config.ini", "[global]\nc = 1\nc = 2\n");
    try {
        get_config(given, "global", "c");
        FAIL() << "no error";
    } catch (const Config_Error &e) {
        EXPECT_EQ(e.file(), global_var.DFT_ADVANCED_CFG_FILE);
        EXPECT_EQ(e.line(), 3);
    }
}

using HostList = Config_Fixture;

TEST_F(HostList, SplitAtBlanksWithoutRepeats) {
    const struct {
        const char *text;
        std::vector<std::string> expected;
    } cases[] = {
        {"[base]\nhosts = 10.0.0.1 10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
        {"[base]\nhosts = \"10.0.0.1 10.0.0.2\"\n", {"10.0.0.1", "10.0.0.2"}},
        {"[base]\nhosts = 10.0.0.2 10.0.0.1 10.0.0.2\n", {"10.0.0.2", "10.0.0.1"}},
        {"[base]\nhosts = 10.0.0.1  node-b\n", {"10.0.0.1", "node-b"}},
        {"[base]\nhosts = 10.0.0.1\t10.0.0.2 \t10.0.0.1\n", {"10.0.0.1", "10.0.0.2"}},
        {"[base]\nhosts =\n", {}},
        {"[base]\nuser_name = x\n", {}},
    };
    write("advanced_config.ini", "[base]\nhosts = 10.9.9.9\n");  // never consulted for base
    for (const auto &c : cases) EXPECT_EQ(get_host_list(write("hosts.ini", c.text)), c.expected) << c.text;
}

// Read again during the run, the list gives the addresses that start-up resolved the names to.
TEST_F(HostList, RangesExpandedAndNamesGivenAsTheirAddresses) {
    const auto saved = global_var.host_addresses;
    global_var.host_addresses = {{"n1", "10.0.0.1"}, {"n2", "10.0.0.2"}};
    EXPECT_EQ(get_host_list(write("hosts.ini", "[base]\nhosts = n[1-3] 10.0.0.1 10.0.0.[4-5]\n")),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "n3", "10.0.0.4", "10.0.0.5"}));
    EXPECT_THROW(get_host_list(write("hosts.ini", "[base]\nhosts = n[3-1]\n")), Config_Error);
    global_var.host_addresses = saved;
}

TEST(SplitHostValue, RunsOfBlanksAndTabsSeparateEntries) {
    using Hosts = std::vector<std::string>;
    const struct {
        const char *value;
        Hosts expected;
    } cases[] = {
        {"10.0.0.1 10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
        {"10.0.0.1  10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
        {"10.0.0.1\t10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
        {"10.0.0.1 \t \t10.0.0.2\t\t10.0.0.3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {" \t10.0.0.1 10.0.0.2\t ", {"10.0.0.1", "10.0.0.2"}},
        {"\"\t10.0.0.1  10.0.0.2 \"", {"10.0.0.1", "10.0.0.2"}},
        {"  \"a  b\" ", {"a", "b"}},
        // Inside the quotes a blank stays a separator, never part of an entry.
        {"\"10.0.0.1\"", {"10.0.0.1"}},
        {"", {}},
        {" \t ", {}},
        {"\"\"", {}},
        {"\" \t\"", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(split_host_value(c.value), c.expected) << c.value;
}

class ConfigFiles : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        real = write("real/config.ini", "[base]\n");
        write("real/advanced_config.ini", "[global]\n");
        real = std::filesystem::path(real).parent_path().string();
    }
    void expect_resolved_to(const std::string &expected_dir) {
        EXPECT_EQ(global_var.DFT_CFG_FILE, expected_dir + "/config.ini");
        EXPECT_EQ(global_var.DFT_ADVANCED_CFG_FILE, expected_dir + "/advanced_config.ini");
        EXPECT_TRUE(logged("INFO", "本次测试使用基础配置路径：[" + expected_dir + "/config.ini]")) << log_text();
        EXPECT_TRUE(logged("INFO", "本次测试使用高级配置路径：[" + expected_dir + "/advanced_config.ini]"));
    }
    std::string real;
};

TEST_F(ConfigFiles, DirectoryGivenRelativeOrThroughSymlinksResolvesToTheRealPath) {
    std::filesystem::create_directory_symlink(real, dir + "/link");
    std::filesystem::create_directory_symlink(dir + "/link", dir + "/link2");
    const std::string inputs[] = {dir + "/link2", dir + "/link/", std::filesystem::relative(real).string(),
                                  std::filesystem::relative(dir + "/link").string() + "/../real"};
    for (const auto &input : inputs) {
        EXPECT_EQ(get_config_file(logger, input), real + "/config.ini") << input;
        expect_resolved_to(real);
    }
}

TEST_F(ConfigFiles, WithoutDirectoryTheFilesBesideTheProgramAreUsed) {
    global_var.script_path = real;
    EXPECT_EQ(get_config_file(logger, std::nullopt), real + "/config.ini");
    expect_resolved_to(real);
}

TEST_F(ConfigFiles, FilesBesideTheProgramMayBeLinksToTheirPlaceElsewhere) {
    // As installed: links beside the binary to the files in /etc/qk-vorn. The link's path is the
    // one the run names; a dangling link is a missing file.
    const std::string lib = dir + "/lib";
    std::filesystem::create_directory(lib);
    for (const char *name : {"config.ini", "advanced_config.ini"})
        std::filesystem::create_symlink(real + "/" + name, lib + "/" + name);
    global_var.script_path = lib;
    EXPECT_EQ(get_config_file(logger, std::nullopt), lib + "/config.ini");
    expect_resolved_to(lib);

    std::filesystem::remove(real + "/config.ini");
    try {
        get_config_file(logger, std::nullopt);
        FAIL() << "no exit for a dangling link";
    } catch (const Exit_Request &e) {
        EXPECT_EQ(e.status(), 1);
    }
    EXPECT_TRUE(logged("ERROR", "配置文件" + lib + "/config.ini不存在，请指定，详情查看help")) << log_text();
}

TEST_F(ConfigFiles, MissingFileEndsWithStatusOne) {
    std::filesystem::remove(real + "/advanced_config.ini");
    const std::string before = global_var.DFT_CFG_FILE;
    for (const std::string &input : {real, dir + "/nowhere"}) {
        try {
            get_config_file(logger, input);
            FAIL() << "no exit for " << input;
        } catch (const Exit_Request &e) {
            EXPECT_EQ(e.status(), 1);
        }
    }
    EXPECT_TRUE(logged("ERROR", "配置文件" + real + "/advanced_config.ini不存在，请指定，详情查看help")) << log_text();
    EXPECT_TRUE(logged("ERROR", "配置文件" + dir + "/nowhere/config.ini不存在，请指定，详情查看help")) << log_text();
    EXPECT_EQ(global_var.DFT_CFG_FILE, before);
}

}  // namespace
