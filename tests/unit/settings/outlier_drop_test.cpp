// [global] outlier_drop: the value as written, and the configured one with its warning.
#include "settings/outlier_drop.h"

#include "../support/config_fixture.h"

TEST(OutlierDrop, ReadsAShareBetweenZeroAndOne) {
    const struct {
        const char *value;
        std::optional<double> drop;
    } cases[] = {
        {"0.10", 0.10}, {" 0.25 ", 0.25}, {"", 0.10}, {"  ", 0.10}, {"0.5", 0.5},
        {"0", std::nullopt}, {"1", std::nullopt}, {"-0.1", std::nullopt}, {"10%", std::nullopt},
        {"nan", std::nullopt}, {"\"0.1\"", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(read_outlier_drop(c.value), c.drop) << c.value;
}

using ConfiguredOutlierDrop = Config_Fixture;

TEST_F(ConfiguredOutlierDrop, DefaultAndWarningForAnInvalidValue) {
    write("detailed_info", "");
    write("advanced_config.ini", "[global]\noutlier_drop = 0.2\n");
    EXPECT_DOUBLE_EQ(configured_outlier_drop(logger, global_var.DFT_CFG_FILE), 0.2);
    write("advanced_config.ini", "[global]\n");
    EXPECT_DOUBLE_EQ(configured_outlier_drop(logger, global_var.DFT_CFG_FILE), 0.10);
    EXPECT_EQ(log_text().find("WARNING"), std::string::npos) << log_text();
    write("advanced_config.ini", "[global]\noutlier_drop = 2\n");
    EXPECT_DOUBLE_EQ(configured_outlier_drop(logger, global_var.DFT_CFG_FILE), 0.10);
    EXPECT_TRUE(logged("WARNING", "配置项global->outlier_drop的值2不是0到1之间的数，按0.1处理")) << log_text();
}
