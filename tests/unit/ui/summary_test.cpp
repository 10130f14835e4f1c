// The closing summary names the failed-items table only once something was recorded in it.
#include "ui/summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/csv.h"

TEST(Summary, NamesTheTableOnlyOnceSomethingIsRecorded) {
    const auto dir = std::filesystem::temp_directory_path() / "qk-summary-test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "FailedItems-x.csv").string();
    std::filesystem::remove(path);

    EXPECT_EQ(format_summary(path), "测试总结：\n\n所有测试均成功！\n");
    std::ofstream{path};  // claimed by the run, nothing recorded yet
    EXPECT_EQ(format_summary(path), "测试总结：\n\n所有测试均成功！\n");
    append_csv_row(path, {"告警等级", "失败原因"}, {"ERROR", "x"});
    EXPECT_EQ(format_summary(path).rfind("测试结果保存在：" + path + "\n测试总结：\n\n", 0), 0u);
    std::filesystem::remove_all(dir);
}
