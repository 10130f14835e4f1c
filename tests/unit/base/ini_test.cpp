// The INI dialect: entries, comments, continuation, DEFAULT, interpolation and the errors.
#include "base/ini.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// INI text is parsed by Ini_Data under the name t.ini, and the value, or the Config_Error with its
// file, line and wording, is compared with a table. Errors come at two moments: broken structure
// makes read_string throw, while a bad percent sign or reference throws only when get or items
// reads the value. lookup does both steps on a fresh object and lets either error through. Tests
// that need several reads or several texts on one object use Ini_Data directly.
std::optional<std::string> lookup(const std::string &text, const std::string &section, const std::string &key) {
    Ini_Data data;
    data.read_string(text, "t.ini");
    return data.get(section, key);
}

// An expected value of nullopt differs from an empty one: "a =" must give "", while a missing key
// or section must give nullopt.
struct LookupCase {
    const char *name;
    const char *text;
    const char *section;
    const char *key;
    std::optional<std::string> expected;
};

TEST(IniRead, LooksUpValues) {
    // In the continuation cases a blank line counts only if more indented text follows: one, two,
    // blank, three keeps it, but blanks before the next key are dropped. In the nested case c
    // reads as %z, and a becomes [%z]. The result of a reference isn't scanned again, or that
    // single percent sign would be an error.
    const LookupCase cases[] = {
        {"key in capitals, lookup small", "[s]\nUser_Name = bob\n", "s", "user_name", "bob"},
        {"key small, lookup in capitals", "[s]\nuser_name = bob\n", "s", "USER_NAME", "bob"},
        {"colon delimiter, first one splits", "[s]\na: b = c\n", "s", "a", "b = c"},
        {"blanks around key and value dropped", "[s]\n  a   =\t x y  \n", "s", "a", "x y"},
        {"nothing after = is empty", "[s]\na =\n", "s", "a", ""},
        {"# after a value belongs to it", "[s]\na = x # y\n", "s", "a", "x # y"},
        {"quotes stay part of the value", "[s]\nhosts = \"1.2.3.4 5.6.7.8\"\n", "s", "hosts", "\"1.2.3.4 5.6.7.8\""},
        {"comment lines, also indented", "# c\n; c\n[s]\n  # c\n  ; c\na=1\n", "s", "a", "1"},
        {"indented line continues the value", "[s]\na = one\n  two\n\n  three\nb = 2\n", "s", "a", "one\ntwo\n\nthree"},
        {"comment inside a continued value is skipped", "[s]\na = one\n# c\n  two\n", "s", "a", "one\ntwo"},
        {"trailing blank lines are not part of it", "[s]\na = one\n\n\nb = 2\n", "s", "a", "one"},
        {"next key after continuation", "[s]\na = one\n  two\nb = 2\n", "s", "b", "2"},
        {"indented keys at one depth are separate", "[s]\n  a = 1\n  b = 2\n", "s", "a", "1"},
        {"DEFAULT seen in every section", "[DEFAULT]\nd = dv\n[s]\na = 1\n", "s", "d", "dv"},
        {"section overrides DEFAULT", "[DEFAULT]\nd = 1\n[s]\nd = 2\n", "s", "d", "2"},
        {"DEFAULT is no section of its own", "[DEFAULT]\nd = 1\n", "DEFAULT", "d", std::nullopt},
        {"section names are case-sensitive", "[S]\na = 1\n", "s", "a", std::nullopt},
        {"missing key", "[s]\na = 1\n", "s", "b", std::nullopt},
        {"missing section", "[s]\na = 1\n", "t", "a", std::nullopt},
        {"two percent signs are one", "[s]\na = 100%%\n", "s", "a", "100%"},
        {"reference to a key of the section", "[s]\nb = x\na = %(b)s-y\n", "s", "a", "x-y"},
        {"reference is case-insensitive", "[s]\nb = x\na = %(B)s\n", "s", "a", "x"},
        {"reference to DEFAULT", "[DEFAULT]\nroot = /opt\n[s]\na = %(root)s/bin\n", "s", "a", "/opt/bin"},
        {"nested references", "[s]\nc = %%z\nb = %(c)s\na = [%(b)s]\n", "s", "a", "[%z]"},
        {"CR LF line ends", "[s]\r\na = 1\r\nb = 2\r\n", "s", "a", "1"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[s]\na = 1\n", "s", "a", "1"},
        {"UTF-8 value", "[s]\nname = 节点一\n", "s", "name", "节点一"},
    };
    for (const auto &c : cases) EXPECT_EQ(lookup(c.text, c.section, c.key), c.expected) << c.name;
}

// Lines count from 1 and include blank ones. For a repeated section or key it is the line of the
// second one, and for an error found on read the line of the entry being read.
struct ErrorCase {
    const char *name;
    const char *text;
    const char *key;  // read to trigger errors found on read; nullptr for parse errors
    int line;
};

TEST(IniRead, ReportsFileAndLineOfErrors) {
    const ErrorCase cases[] = {
        {"section twice", "[s]\na = 1\n[s]\nb = 2\n", nullptr, 3},
        {"key twice, other case", "[s]\na = 1\nA = 2\n", nullptr, 3},
        {"key twice in DEFAULT", "[DEFAULT]\na = 1\n[DEFAULT]\na = 2\n", nullptr, 4},
        {"line that is no entry", "[s]\na = 1\njust words\n", nullptr, 3},
        {"entry before any section", "\na = 1\n", nullptr, 2},
        {"empty key", "[s]\n= 1\n", nullptr, 2},
        {"empty brackets", "[s]\n[]\n", nullptr, 2},
        {"stray percent sign", "[s]\nx = 1\na = 5%\n", "a", 3},
        {"percent before a letter", "[s]\na = %d\n", "a", 2},
        {"unclosed reference", "[s]\na = %(b\n", "a", 2},
        {"reference without s", "[s]\nb = 1\na = %(b)d\n", "a", 3},
        {"reference to a missing key", "[s]\na = %(nope)s\n", "a", 2},
        {"reference loop", "[s]\na = %(b)s\nb = %(a)s\n", "a", 2},
        // Eight references a level over nine levels: 134 million copies from 400 bytes, once a hang.
        {"references expanding beyond 1 MiB",
         "[s]\n"
         "a=%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s\n"
         "b=%(c)s%(c)s%(c)s%(c)s%(c)s%(c)s%(c)s%(c)s\n"
         "c=%(d)s%(d)s%(d)s%(d)s%(d)s%(d)s%(d)s%(d)s\n"
         "d=%(e)s%(e)s%(e)s%(e)s%(e)s%(e)s%(e)s%(e)s\n"
         "e=%(f)s%(f)s%(f)s%(f)s%(f)s%(f)s%(f)s%(f)s\n"
         "f=%(g)s%(g)s%(g)s%(g)s%(g)s%(g)s%(g)s%(g)s\n"
         "g=%(h)s%(h)s%(h)s%(h)s%(h)s%(h)s%(h)s%(h)s\n"
         "h=%(i)s%(i)s%(i)s%(i)s%(i)s%(i)s%(i)s%(i)s\n"
         "i=%(j)s%(j)s%(j)s%(j)s%(j)s%(j)s%(j)s%(j)s\n"
         "j=xxxxxxxx\n",
         "a", 2},
    };
    for (const auto &c : cases) {
        try {
            // Parse cases have no key and ask for "a", but read_string is expected to throw before
            // that lookup happens. Reaching the next line means that no error came, and the value
            // found is shown.
            const auto value = lookup(c.text, "s", c.key ? c.key : "a");
            ADD_FAILURE() << c.name << ": no error, value " << value.value_or("<none>");
        } catch (const Config_Error &e) {
            EXPECT_EQ(e.file(), "t.ini") << c.name;
            EXPECT_EQ(e.line(), c.line) << c.name;
            EXPECT_NE(std::string(e.what()).find(fmt::format("配置文件t.ini第{}行", c.line)), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(IniRead, ErrorsNeverQuoteTheText) {
    // The secret sits in four places that lead to an error: before a stray percent sign, around a
    // reference to a missing key, on a line without a delimiter, and ahead of any section.
    const char *texts[] = {"[base]\nuser_passwd = s3cr%t\n", "[base]\nuser_passwd = s3cr%(et)s\n",
                           "[base]\nuser_passwd s3cret\n", "s3cret\n[base]\n"};
    for (const char *text : texts) {
        try {
            // The first two texts parse and fail in get, the last two already fail in read_string.
            lookup(text, "base", "user_passwd");
            ADD_FAILURE() << text;
        } catch (const Config_Error &e) {
            EXPECT_EQ(std::string(e.what()).find("s3cr"), std::string::npos) << e.what();
            // Here "et" is the name inside the reference of the second text and the end of s3cret
            // in the last two. Neither base nor user_passwd contains it, so a message may still
            // name the section and key.
            EXPECT_EQ(std::string(e.what()).find("et"), std::string::npos) << e.what();
        }
    }
}

// A name of a megabyte is shown by its first 64 characters and its size, never whole; a
// multi-byte character is never split.
TEST(IniRead, ErrorsCutLongNames) {
    // 1 << 20 is 1048576, the byte count expected in the first message.
    const std::string section(1 << 20, 's');
    // The 64th character is 键, three bytes in UTF-8, so a cut after 64 bytes would split it. The
    // size in the message counts bytes: 63 + 3 + 1048576 = 1048642.
    const std::string key = std::string(63, 'k') + "键" + std::string(1 << 20, 'k');
    const std::pair<std::string, std::string> cases[] = {
        {"[" + section + "]\na = 1\n[" + section + "]\n",
         "配置文件t.ini第3行有误：节[" + std::string(64, 's') + "...(共1048576字节)]重复出现"},
        {"[s]\n" + key + " = 1\n" + key + " = 2\n",
         "配置文件t.ini第3行有误：节[s]中的键" + std::string(63, 'k') + "键...(共" + std::to_string(key.size()) +
             "字节)重复出现"},
        {"[s]\na = ok\n[t]\n" + key + " = %(nope)s\n",
         "配置文件t.ini第4行有误：键" + std::string(63, 'k') + "键...(共" + std::to_string(key.size()) +
             "字节)的值引用了节[t]中不存在的键"},
    };
    for (const auto &[text, message] : cases) {
        try {
            Ini_Data data;
            data.read_string(text, "t.ini");
            // Needed for the third case only, where the text parses and the missing reference
            // shows up on reading section t. The first two throw in read_string.
            data.items("t");
            ADD_FAILURE() << message;
        } catch (const Config_Error &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(IniRead, BadValueIsAnErrorOnlyWhenRead) {
    Ini_Data data;
    // The stray percent sign must not stop the parse, so that good can still be read.
    data.read_string("[s]\nbad = 5%\ngood = 1\n", "t.ini");
    EXPECT_EQ(data.get("s", "good"), "1");
    EXPECT_THROW(data.get("s", "bad"), Config_Error);
    // items has to read every entry of the section, so one bad value fails the whole call.
    EXPECT_THROW(data.items("s"), Config_Error);
}

TEST(IniMerge, LaterFileAddsSectionsAndOverridesKeys) {
    Ini_Data data;
    // b is stored as written and expanded on each read. Expanding it while parsing would fix it at
    // "first", before the second text replaces a.
    data.read_string("[s]\na = first\nb = %(a)s\n[t]\nx = 1\n", "one.ini");
    data.read_string("[s]\na = second\nc = 3\n[u]\ny = 2\n", "two.ini");  // repeats across files are fine
    EXPECT_EQ(data.get("s", "a"), "second");
    EXPECT_EQ(data.get("s", "b"), "second");  // references see the merged section
    EXPECT_EQ(data.get("s", "c"), "3");
    EXPECT_EQ(data.get("t", "x"), "1");
    EXPECT_EQ(data.get("u", "y"), "2");
}

TEST(IniItems, DefaultEntriesFirstThenTheSectionsInFileOrder) {
    Ini_Data data;
    data.read_string("[DEFAULT]\nd = 1\ne = 2\n[s]\nZ = z\ne = own\nA = %(d)s\n", "t.ini");
    // e keeps its place among the DEFAULT entries but takes the section's value. Z and A come back
    // in small letters and in file order, not sorted, and A gets its 1 through the reference to d.
    const Ini_Items expected = {{"d", "1"}, {"e", "own"}, {"z", "z"}, {"a", "1"}};
    EXPECT_EQ(data.items("s"), expected);
    // An unknown section gives nullopt, not a list holding just the DEFAULT entries.
    EXPECT_EQ(data.items("missing"), std::nullopt);
}

TEST(IniFile, MissingFileReadsAsEmptyAndDirectoryIsAnError) {
    Ini_Data data;
    // A file that doesn't exist is no error and adds no sections.
    data.read_file("/nonexistent/dir/config.ini");
    EXPECT_FALSE(data.has_section("base"));
    // /tmp exists but is a directory, so it must not pass for a missing file.
    EXPECT_THROW(data.read_file("/tmp"), Config_Error);
}

}  // namespace
