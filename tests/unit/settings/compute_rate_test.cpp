// [global] min_compute_rate: the value as written, and the configured one with its warning.
#include "settings/compute_rate.h"

#include "../support/config_fixture.h"

TEST(ComputeRate, ReadsAWholeNumberOfGbps) {
    const struct {
        const char *value;
        std::optional<long long> rate;
    } cases[] = {
        {"200", 200}, {" 400 ", 400}, {"", 200}, {"  ", 200}, {"1", 1},
        {"0", std::nullopt}, {"-100", std::nullopt}, {"100G", std::nullopt}, {"2.5", std::nullopt},
        {"0x10", std::nullopt}, {"\"200\"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(read_min_compute_rate(c.value), c.rate) << c.value;
}

using ConfiguredComputeRate = Config_Fixture;

TEST_F(ConfiguredComputeRate, DefaultUnlessAValidValueIsSet) {
    const struct {
        const char *advanced;
        long long rate;
        const char *warning;  // nullptr: none
    } cases[] = {
        {"[global]\n", 200, nullptr},
        {"[global]\nmin_compute_rate =\n", 200, nullptr},
        {"[global]\nmin_compute_rate = 400\n", 400, nullptr},
        {"[global]\nmin_compute_rate = fast\n", 200, "配置项global->min_compute_rate的值fast不是正整数，按200处理"},
        {"[global]\nmin_compute_rate = 0\n", 200, "配置项global->min_compute_rate的值0不是正整数，按200处理"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.advanced);
        write("advanced_config.ini", c.advanced);
        write("detailed_info", "");
        EXPECT_EQ(configured_min_compute_rate(logger, global_var.DFT_CFG_FILE), c.rate);
        if (c.warning)
            EXPECT_TRUE(logged("WARNING", c.warning)) << log_text();
        else
            EXPECT_EQ(log_text().find("WARNING"), std::string::npos) << log_text();
    }
    // config.ini wins over advanced_config.ini.
    write("config.ini", "[global]\nmin_compute_rate = 100\n");
    EXPECT_EQ(configured_min_compute_rate(logger, global_var.DFT_CFG_FILE), 100);
}
