// Program paths as operators write them: what the node's shell gets, what it makes of it, and
// which values are refused. Every test that sends `test_exec` or `test_shell` goes through these.
#include "base/program_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

struct Path_Case {
    const char *configured;
    bool refused;
    const char *word;      // what is sent (unused when refused)
    const char *expanded;  // what bash makes of it with the environment below
};

// HOME=/home/op, QORA_PATH=/opt/qora, SPACED="/a b", UNSET not set.
const std::vector<Path_Case> kCases = {
    {"ib_write_bw", false, "ib_write_bw", "ib_write_bw"},
    {"/opt/qora/bin/ib_write_bw", false, "/opt/qora/bin/ib_write_bw", "/opt/qora/bin/ib_write_bw"},
    {"$QORA_PATH/bin/p2p", false, "\"$QORA_PATH\"/bin/p2p", "/opt/qora/bin/p2p"},
    {"${HOME}/tools/run.sh", false, "\"${HOME}\"/tools/run.sh", "/home/op/tools/run.sh"},
    {"~/bin/tool", false, "~/bin/tool", "/home/op/bin/tool"},
    {"~", false, "~", "/home/op"},
    {"~root/tool", false, "~root/tool", "/root/tool"},
    {"\"/opt/my tools/run.sh\"", false, "'/opt/my tools/run.sh'", "/opt/my tools/run.sh"},
    {"\"$QORA_PATH/my tools/p2p\"", false, "\"$QORA_PATH\"'/my tools/p2p'", "/opt/qora/my tools/p2p"},
    {"\"~/bin/tool\"", false, "~/bin/tool", "/home/op/bin/tool"},
    {"$SPACED/x", false, "\"$SPACED\"/x", "/a b/x"},  // stays one word after expansion
    {"$UNSET/bin/tool", false, "\"$UNSET\"/bin/tool", "/bin/tool"},
    {"$QORA_PATH${HOME}x", false, "\"$QORA_PATH\"\"${HOME}\"x", "/opt/qora/home/opx"},
    // Only a leading ~ is a home directory; other $ forms are taken literally.
    {"/opt/~/x", false, "'/opt/~/x'", "/opt/~/x"},
    {"a~b", false, "'a~b'", "a~b"},
    {"$1/x", false, "'$1/x'", "$1/x"},
    {"${HOME:-/tmp}/x", false, "'${HOME:-/tmp}/x'", "${HOME:-/tmp}/x"},
    {"/bin/it's", false, R"('/bin/it'\''s')", "/bin/it's"},
    {"/p/\"q\"", false, "'/p/\"q\"'", "/p/\"q\""},  // not surrounding: literal
    {"\"", false, "'\"'", "\""},
    {"\"\"", false, "''", ""},
    // What would run a second command is refused.
    {"/bin/tool;reboot", true, "", ""},
    {"/bin/tool | tee x", true, "", ""},
    {"/bin/tool & x", true, "", ""},
    {"/bin/tool <x", true, "", ""},
    {"/bin/tool>x", true, "", ""},
    {"`id`/tool", true, "", ""},
    {"$(id)/tool", true, "", ""},
    {"\"$(id)/tool\"", true, "", ""},
    {"/bin/tool\nreboot", true, "", ""},
    {"/bin/tool\rreboot", true, "", ""},
};

}  // namespace

TEST(ProgramPath, SentSoTheNodesShellExpandsNamesAndHomeAndKeepsOneWord) {
    // One bash run prints every sent word between markers, as a node's shell would take it.
    std::string script;
    std::string expected;
    for (const auto &c : kCases) {
        EXPECT_EQ(runs_second_command(c.configured), c.refused) << c.configured;
        if (c.refused) continue;
        EXPECT_EQ(program_word(c.configured), c.word) << c.configured;
        script += std::string("printf '<%s>' ") + program_word(c.configured) + "\n";
        expected += std::string("<") + c.expanded + ">";
    }
    const auto result = run_bash(
        script,
        ChildEnv::only({{"HOME", "/home/op"}, {"QORA_PATH", "/opt/qora"}, {"SPACED", "/a b"}, {"PATH", "/bin"}}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
}
