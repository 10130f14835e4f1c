// The home markers: reading a host's answer, grouping hosts by home, and the commands themselves
// run by a real bash on homes of which one is shared.
#include "parse/home_markers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/process.h"

namespace {

using Indexes = std::vector<std::size_t>;
using Seen = std::vector<std::optional<Indexes>>;
using Groups = std::vector<std::vector<std::string>>;

const std::string kRun = "0123456789abcdef";

struct TempHomes {
    std::filesystem::path root;
    TempHomes() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qk-homes-XXXXXX").string();
        root = mkdtemp(pattern.data());
    }
    ~TempHomes() { std::filesystem::remove_all(root); }
    std::filesystem::path home(const std::string &name) const {
        std::filesystem::create_directories(root / name);
        return root / name;
    }
};

// The reply a session hands back: the echo, then the output with CR LF line ends.
std::string reply_of(const std::string &command, const std::string &out) {
    std::string reply = command + "\r\n";
    for (char c : out) reply += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return reply;
}

std::string run_at(const std::filesystem::path &home, const std::string &command) {
    const RunResult result = run_bash(command, ChildEnv::only({{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}));
    EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
    return reply_of(command, result.out);
}

}  // namespace

TEST(HomeMarkers, ReadingTheAnswer) {
    const std::string check = home_marker_check_command(kRun, 4);
    struct Case {
        const char *name;
        std::string reply;
        std::optional<Indexes> expected;
    };
    const Case cases[] = {
        {"own and another's", check + "\r\nqk-home-seen 2\r\nqk-home-seen 0\r\nqk-home-done\r\n", Indexes{0, 2}},
        {"none found", check + "\r\nqk-home-done\r\n", Indexes{}},
        {"cut off before the end line", check + "\r\nqk-home-seen 1\r\n", std::nullopt},
        {"only the echo", check, std::nullopt},
        {"out of range, not a number, repeated", check +
             "\r\nqk-home-seen 4\r\nqk-home-seen x1\r\nqk-home-seen 1\r\nqk-home-seen 1\r\nqk-home-seen \r\n"
             "qk-home-done\r\n",
         Indexes{1}},
        // The echo itself names both marks; it is never read as an answer.
        {"echo alone with an end line in it", "echo qk-home-done; qk-home-seen 3\r\nqk-home-done\r\n", Indexes{}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_home_markers(c.reply, 4), c.expected);
    }
}

TEST(HomeMarkers, GroupingByHome) {
    const std::vector<std::string> hosts = {"h0", "h1", "h2", "h3", "h4"};
    const auto none = std::nullopt;
    struct Case {
        const char *name;
        Seen seen;
        Groups expected;
    };
    const Case cases[] = {
        {"every home its own", {Indexes{0}, Indexes{1}, Indexes{2}, Indexes{3}, Indexes{4}},
         {{"h0"}, {"h1"}, {"h2"}, {"h3"}, {"h4"}}},
        {"one home for all",
         {Indexes{0, 1, 2, 3, 4}, Indexes{0, 1, 2, 3, 4}, Indexes{0, 1, 2, 3, 4}, Indexes{0, 1, 2, 3, 4},
          Indexes{0, 1, 2, 3, 4}},
         {{"h0", "h1", "h2", "h3", "h4"}}},
        {"two homes interleaved, one local",
         {Indexes{0, 3}, Indexes{1, 4}, Indexes{2}, Indexes{0, 3}, Indexes{1, 4}},
         {{"h0", "h3"}, {"h1", "h4"}, {"h2"}}},
        // One side's lookup missed the other's marker: the other side's sighting is enough, and
        // sharing carries over (h4 saw h2, h2 saw h1).
        {"one-sided and transitive", {Indexes{0}, Indexes{1}, Indexes{1, 2}, Indexes{3}, Indexes{2, 4}},
         {{"h0"}, {"h1", "h2", "h4"}, {"h3"}}},
        {"no answer: alone unless found", {Indexes{0, 1}, none, none, Indexes{3}, Indexes{4}},
         {{"h0", "h1"}, {"h2"}, {"h3"}, {"h4"}}},
        {"indexes beyond the list are ignored", {Indexes{0, 9}, Indexes{1}, Indexes{2}, Indexes{3}, Indexes{4}},
         {{"h0"}, {"h1"}, {"h2"}, {"h3"}, {"h4"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(group_by_home(hosts, c.seen), c.expected);
    }
}

// Hosts 0 and 2 share one home, host 1 has its own: create, check, remove as the rounds do.
TEST(HomeMarkers, CommandsOnRealHomes) {
    TempHomes homes;
    const std::vector<std::filesystem::path> home_of = {homes.home("shared"), homes.home("own"), homes.home("shared")};
    // Markers that are not this run's: an old one of an interrupted run and a fresh one of a
    // run going on elsewhere.
    const auto stale = home_of[0] / ".qk-vorn-home-ffffffffffffffff-0";
    const auto fresh = home_of[0] / ".qk-vorn-home-eeeeeeeeeeeeeeee-1";
    ASSERT_EQ(run_bash("touch -d '2 days ago' '" + stale.string() + "' && touch '" + fresh.string() + "'").status, 0);

    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run_at(home_of[i], home_marker_create_command(kRun, i)),
                  reply_of(home_marker_create_command(kRun, i), "0\n"));
        EXPECT_EQ(std::filesystem::status(home_of[i] / (".qk-vorn-home-" + kRun + "-" + std::to_string(i))).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    Seen seen;
    for (std::size_t i = 0; i < 3; ++i) seen.push_back(read_home_markers(run_at(home_of[i], home_marker_check_command(kRun, 3)), 3));
    EXPECT_EQ(seen, (Seen{Indexes{0, 2}, Indexes{1}, Indexes{0, 2}}));
    EXPECT_EQ(group_by_home({"a", "b", "c"}, seen), (Groups{{"a", "c"}, {"b"}}));

    for (std::size_t i = 0; i < 3; ++i) run_at(home_of[i], home_marker_remove_command(kRun, i, i < 2));
    for (const auto &home : {home_of[0], home_of[1]}) {
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(home)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, (home == home_of[0] ? std::vector<std::string>{fresh.filename()} : std::vector<std::string>{}));
    }
}

TEST(HomeMarkers, OnlyHexTokensReachACommand) {
    for (const char *bad : {"", "0123456", "0123456789ABCDEF", "01234567;rm -rf", "0123456789abcdef0123456789abcdef0"})
        EXPECT_THROW(home_marker_check_command(bad, 2), std::invalid_argument) << bad;
    EXPECT_NO_THROW(home_marker_create_command("01234567", 0));
}
