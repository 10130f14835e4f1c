// Numbers in messages read back to the same double and always show a decimal part.
#include <gtest/gtest.h>

#include <string>

#include "base/float_text.h"

TEST(FloatText, ShortestRoundTripWithADecimal) {
    const struct {
        double value;
        const char *text;
    } cases[] = {{115.85, "115.85"}, {175.0, "175.0"}, {17920.0, "17920.0"}, {0.1 + 0.2, "0.30000000000000004"},
                 {-3.0, "-3.0"},     {0.0, "0.0"},     {23405.03, "23405.03"}};
    for (const auto &c : cases) {
        EXPECT_EQ(float_text(c.value), c.text);
        EXPECT_EQ(std::stod(float_text(c.value)), c.value);
    }
}
