/*
 * Feeds the duplicate-instance check a hand-made process table and the sudo check a series of
 * SUDO_UID values, so neither result depends on what else is running.
 */
#include "run/checks.h"

#include <gtest/gtest.h>

TEST(DuplicateInstance, SkipsSelfParentEmptyAndConnect) {
    std::vector<Process_Info> table = {
        {10, "qk-vorn", "./qk-vorn -R"},            // self
        {9, "bash", "bash"},                         // parent
        {11, "qk-vorn", ""},                         // empty command line
        {12, "qk-vorn", "qk-vorn --connect x"},      // helper connection
        {13, "vim", "vim qk-vorn.cpp"},
    };
    EXPECT_FALSE(another_instance_running(table, "qk-vorn", 10, 9));
    // The path in front and the different arguments do not matter; process 14 is neither self nor
    // parent.
    table.push_back({14, "qk-vorn", "/opt/qk-vorn -d"});
    EXPECT_TRUE(another_instance_running(table, "qk-vorn", 10, 9));
}

TEST(SudoNotRoot, ParsesSudoUid) {
    struct Case {
        const char *value;
        bool expected_as_root;
    } cases[] = {{nullptr, false}, {"0", false}, {"1000", true}, {"abc", false}, {"", false}};
    for (const auto &c : cases) {
        if (c.value)
            setenv("SUDO_UID", c.value, 1);
        else
            unsetenv("SUDO_UID");
        // Without root every row expects false, so the test passes under either kind of user.
        EXPECT_EQ(is_sudo_not_root(), geteuid() == 0 && c.expected_as_root) << (c.value ? c.value : "unset");
    }
    unsetenv("SUDO_UID");
}
