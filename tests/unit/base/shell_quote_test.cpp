// The shell quoter: plain words stay as they are, everything else becomes one literal word.
#include "base/shell_quote.h"

#include <gtest/gtest.h>

#include <utility>

TEST(ShellQuote, LeavesPlainWordsAndNeutralisesTheRest) {
    const std::pair<const char *, const char *> cases[] = {
        {"0000:13:00.0", "0000:13:00.0"},
        {"/sys/bus/pci/devices/0000:13:00.0/smi/showvbios", "/sys/bus/pci/devices/0000:13:00.0/smi/showvbios"},
        {"ens1f0", "ens1f0"},
        {"mlx5_0", "mlx5_0"},
        {"ibv_devices", "ibv_devices"},
        {"python3.11", "python3.11"},
        {"", "''"},
        {"en;reboot", "'en;reboot'"},
        {"$(id)", "'$(id)'"},
        {"a b$(id)`x`", "'a b$(id)`x`'"},
        {"it's", R"('it'\''s')"},
    };
    for (const auto &[word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
}
