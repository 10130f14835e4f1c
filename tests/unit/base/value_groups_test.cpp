// Grouping hosts by value: the majority, ties and the order of groups; short host lists.
#include "base/value_groups.h"

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// "value:host,host|value:host" for a grouping, majority marked with '*'.
std::string shape(const Value_Grouping &g) {
    // On a tie g.majority matches no index, so no group gets the star; the rows with two or more
    // largest groups rely on that.
    std::string out;
    for (std::size_t i = 0; i < g.groups.size(); ++i) {
        out += (i ? "|" : "") + std::string(i == g.majority ? "*" : "") + g.groups[i].value + ":";
        for (std::size_t h = 0; h < g.groups[i].hosts.size(); ++h) out += (h ? "," : "") + g.groups[i].hosts[h];
    }
    return out;
}

}  // namespace

// Larger groups come first, and groups of equal size keep the order in which their values were
// first seen: in the row with three values, 1 leads with three hosts, then 3 (seen at a) before 2
// (seen at e).
TEST(ValueGroups, MajorityTiesAndOrder) {
    struct Case {
        const char *name;
        Entries entries;
        std::string shape;
        // differs means more than one group. tied means the largest size is shared, whatever
        // smaller groups follow: sizes 2, 2, 1 are a tie, sizes 3, 1, 1 are not. An empty input is
        // neither.
        bool differs, tied;
    } cases[] = {
        {"one value", {{"a", "1"}, {"b", "1"}}, "*1:a,b", false, false},
        {"one odd host", {{"a", "1"}, {"b", "2"}, {"c", "1"}}, "*1:a,c|2:b", true, false},
        {"the odd value first seen", {{"a", "2"}, {"b", "1"}, {"c", "1"}}, "*1:b,c|2:a", true, false},
        {"two against two: a tie", {{"a", "1"}, {"b", "2"}, {"c", "2"}, {"d", "1"}}, "1:a,d|2:b,c", true, true},
        {"all different", {{"a", "x"}, {"b", "y"}}, "x:a|y:b", true, true},
        {"largest shared, smaller third", {{"a", "1"}, {"b", "1"}, {"c", "2"}, {"d", "2"}, {"e", "3"}},
         "1:a,b|2:c,d|3:e", true, true},
        {"three values, one majority", {{"a", "3"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "2"}},
         "*1:b,c,d|3:a|2:e", true, false},
        {"empty text is a value", {{"a", ""}, {"b", "v"}, {"c", "v"}}, "*v:b,c|:a", true, false},
        {"nothing", {}, "", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = group_by_value(c.entries);
        EXPECT_EQ(shape(g), c.shape);
        EXPECT_EQ(g.differs(), c.differs);
        EXPECT_EQ(g.tied(), c.tied);
    }
}

TEST(ValueGroups, ShortHostList) {
    const std::vector<std::string> seven{"h1", "h2", "h3", "h4", "h5", "h6", "h7"};
    EXPECT_EQ(short_host_list({}), "[]");
    EXPECT_EQ(short_host_list({"10.0.0.3"}), "[10.0.0.3]");
    // Exactly five hosts still fit the default limit, so no count is added. Above it the count is
    // the total, 7, and not the two left out.
    EXPECT_EQ(short_host_list({seven.begin(), seven.begin() + 5}), "[h1, h2, h3, h4, h5]");
    EXPECT_EQ(short_host_list(seven), "[h1, h2, h3, h4, h5 等共7个节点]");
    EXPECT_EQ(short_host_list(seven, 2), "[h1, h2 等共7个节点]");
}
