// Host words with bracket ranges: expansion, and the faults with where they are.
#include "base/host_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Covers how numbers are padded and how groups combine. The padding width comes from the lower
// bound of each item: n[08-10] keeps two digits and starts at n08, n[98-101] grows to three digits
// at n100, and n[007,3] pads the first item only. Several groups in one word multiply, with the
// rightmost changing fastest, so rack[1-2]-gpu[01-02] gives both GPUs of rack1 before those of
// rack2.
TEST(HostRanges, ExpandsInTheOrderWritten) {
    const struct {
        Words words;
        Words expected;
    } cases[] = {
        {{"10.0.0.1", "node7", "gpu-a.example"}, {"10.0.0.1", "node7", "gpu-a.example"}},  // no brackets
        {{"gpu[001-003]"}, {"gpu001", "gpu002", "gpu003"}},
        {{"n[8-10]"}, {"n8", "n9", "n10"}},
        {{"n[08-10]"}, {"n08", "n09", "n10"}},
        {{"n[98-101]"}, {"n98", "n99", "n100", "n101"}},
        {{"n[1-3,7,10-12]"}, {"n1", "n2", "n3", "n7", "n10", "n11", "n12"}},
        {{"n[007,3]"}, {"n007", "n3"}},
        {{"n[5-5]x"}, {"n5x"}},
        {{"[1-2]"}, {"1", "2"}},
        {{"rack[1-2]-gpu[01-02]"}, {"rack1-gpu01", "rack1-gpu02", "rack2-gpu01", "rack2-gpu02"}},
        {{"gpu[1-2]", "node7", "10.0.0.[1-2]"}, {"gpu1", "gpu2", "node7", "10.0.0.1", "10.0.0.2"}},
        {{"n[1-2]", "n[2-3]"}, {"n1", "n2", "n2", "n3"}},  // repeats are the caller's to drop
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expand_host_words(c.words), c.expected) << ::testing::PrintToString(c.words);
}

// Positions count from 1 and point at the character that broke the rule: an unclosed group is
// blamed on its opening bracket, a reversed range on its first digit, a bad bound on the place
// where the digits should be. In gpu[1-2-3] that is the second hyphen, character 8.
TEST(HostRanges, FaultsNameTheWordAndWhere) {
    const struct {
        const char *word;
        std::size_t position;
        const char *message;
    } cases[] = {
        {"gpu[001-064", 4, "主机写法\"gpu[001-064\"第4个字符处有误：方括号没有闭合"},
        {"gpu[]", 4, "主机写法\"gpu[]\"第4个字符处有误：方括号内为空"},
        {"gpu[5-3]", 5, "主机写法\"gpu[5-3]\"第5个字符处有误：范围5-3由大到小"},
        {"gpu[1-3,9-7]", 9, "主机写法\"gpu[1-3,9-7]\"第9个字符处有误：范围9-7由大到小"},
        {"gpu[1-a]", 7, "主机写法\"gpu[1-a]\"第7个字符处有误：范围的界限不是数字"},
        {"gpu[1-]", 7, "主机写法\"gpu[1-]\"第7个字符处有误：范围的界限不是数字"},
        {"gpu[-3]", 5, "主机写法\"gpu[-3]\"第5个字符处有误：范围的界限不是数字"},
        {"gpu[1-2-3]", 8, "主机写法\"gpu[1-2-3]\"第8个字符处有误：范围的界限不是数字"},
        {"gpu[ 1]", 5, "主机写法\"gpu[ 1]\"第5个字符处有误：范围的界限不是数字"},
        {"gpu[1,,2]", 7, "主机写法\"gpu[1,,2]\"第7个字符处有误：方括号内有空项"},
        {"gpu[1,]", 7, "主机写法\"gpu[1,]\"第7个字符处有误：方括号内有空项"},
        {"gpu[1[2]]", 6, "主机写法\"gpu[1[2]]\"第6个字符处有误：方括号不能嵌套"},
        {"gpu1]", 5, "主机写法\"gpu1]\"第5个字符处有误：右方括号前没有左方括号"},
        {"n[1-2]x[a]", 9, "主机写法\"n[1-2]x[a]\"第9个字符处有误：范围的界限不是数字"},
        {"节点[1-]", 6, "主机写法\"节点[1-]\"第6个字符处有误：范围的界限不是数字"},  // characters, not bytes
        {"n[1-9999999999999999999]", 5, "主机写法\"n[1-9999999999999999999]\"第5个字符处有误：范围的界限过大"},
    };
    for (const auto &c : cases) {
        try {
            // A good word goes first, so the position must be counted from the start of the faulty
            // word and the message must quote that word alone.
            expand_host_words({"ok1", c.word});
            ADD_FAILURE() << c.word << " was accepted";
        } catch (const Host_Pattern_Error &e) {
            EXPECT_EQ(e.position(), c.position) << c.word;
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The count comes first: a list past the limit is refused at the group that passes it, without
// building the hosts (a range of a trillion would not fit in memory).
TEST(HostRanges, ListsPastTheLimitAreRefusedBeforeExpanding) {
    // The limit is inclusive and counts over the whole list: a, b and n[1-9] make 11 hosts, so the
    // third word is refused at its bracket. Groups multiply, so r[1-2]-n[1-6] makes 12 and is
    // refused at character 9, the second bracket. A word without brackets is blamed at character
    // 1. The row with three huge ranges would come to about 10^45 hosts, more than 64 bits hold,
    // so counting has to stop at the first group.
    const struct {
        Words words;
        std::size_t limit;
        const char *message;  // nullptr: accepted
    } cases[] = {
        {{"n[1-10]"}, 10, nullptr},
        {{"n[1-11]"}, 10, "主机写法\"n[1-11]\"第2个字符处有误：展开后超过10个主机"},
        {{"a", "n[1-9]"}, 10, nullptr},
        {{"a", "b", "n[1-9]"}, 10, "主机写法\"n[1-9]\"第2个字符处有误：展开后超过10个主机"},
        {{"n[1-9]", "a", "b"}, 10, "主机写法\"b\"第1个字符处有误：展开后超过10个主机"},
        {{"r[1-2]-n[1-5]"}, 10, nullptr},
        {{"r[1-2]-n[1-6]"}, 10, "主机写法\"r[1-2]-n[1-6]\"第9个字符处有误：展开后超过10个主机"},
        {{"n[1-999999999999999]"}, MAX_EXPANDED_HOSTS,
         "主机写法\"n[1-999999999999999]\"第2个字符处有误：展开后超过100000个主机"},
        {{"a[1-999999999999999]b[1-999999999999999]c[1-999999999999999]"}, MAX_EXPANDED_HOSTS,
         "主机写法\"a[1-999999999999999]b[1-999999999999999]c[1-999999999999999]\"第2个字符处有误：展开后超过100000个主机"},
    };
    for (const auto &c : cases) {
        const std::string shown = ::testing::PrintToString(c.words);
        // Accepted rows check only that nothing is thrown; the expansion itself is covered by the
        // first test.
        if (!c.message) {
            EXPECT_NO_THROW(expand_host_words(c.words, c.limit)) << shown;
            continue;
        }
        try {
            expand_host_words(c.words, c.limit);
            ADD_FAILURE() << shown << " was accepted";
        } catch (const Host_Pattern_Error &e) {
            EXPECT_STREQ(e.what(), c.message) << shown;
        }
    }
    // Exactly 100000 hosts pass when no limit is given, and the last one shows that the list was
    // built to its end.
    EXPECT_EQ(expand_host_words({"n[000001-100000]"}).back(), "n100000");
}

}  // namespace
