/*
 * Checks a frame's banners, item list and colours on two outputs: a console stream held in memory
 * and a log file read back from disk. Captured supplies the stream, the frame writes to it, and
 * the tests compare the text afterwards. The colour index is static and outlives a frame, so a
 * test that expects a given colour sets the index before it creates one.
 */
#include "ui/frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/file_io.h"

namespace {
// Console output of a frame, captured in memory.
struct Captured {
    char *buf = nullptr;
    size_t len = 0;
    // Declared after buf and len, because open_memstream stores through their addresses and their
    // own initializers would otherwise run later and overwrite the result.
    std::FILE *out = ::open_memstream(&buf, &len);
    std::string text() {
        // The stream brings buf and len up to date on a flush or close, so without this the copy
        // could miss recent output.
        std::fflush(out);
        return std::string(buf, len);
    }
    ~Captured() {
        // The stream has to be closed first, since closing may still touch the buffer that is
        // freed next.
        std::fclose(out);
        ::free(buf);
    }
};
}  // namespace

TEST(PrintFrame, ColoursRotateInCreationOrder) {
    Logger logger;
    PrintFrame::color_index = 0;
    std::vector<int> colours;
    // Five colours rotate, so the sixth frame is green again.
    for (int i = 0; i < 6; ++i) colours.push_back(PrintFrame(logger, "/tmp", "t").fg_color());
    EXPECT_EQ(colours, (std::vector<int>{PrintStyle::GREEN, PrintStyle::YELLOW, PrintStyle::BLUE, PrintStyle::MAGENTA,
                                         PrintStyle::CYAN, PrintStyle::GREEN}));
}

TEST(PrintFrame, BannersAndItemsGoToConsoleAndDetailedLog) {
    const std::string dir = ::testing::TempDir() + "qk_frame_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Logger logger;
    logger.set_log_file(dir + "/detailed_info");
    // Index 1 selects yellow, which is the 33 in the expected escape codes.
    PrintFrame::color_index = 1;
    Captured con;
    PrintFrame frame(logger, dir, "初始化脚本运行环境", con.out);
    const std::string eq(39, '=');
    const std::string head = eq + "初始化脚本运行环境开始" + eq;
    const std::string tail = eq + "初始化脚本运行环境结束" + eq;
    const std::string indent(31, ' ');
    const std::string items = indent + "[测试(运行)项目]\n" + indent + "1. 设置sudo免密\n" + indent + "2. 设置用户组\n";

    frame.print_test_head();
    frame.print_test_content({"设置sudo免密", "设置用户组"});
    frame.print_test_tail();

    EXPECT_EQ(con.text(), "\n\033[33m" + head + "\033[0m\n\n" + items + "\n" + "\n\033[33m" + tail + "\033[0m\n\n");
    std::string log = read_file(dir + "/detailed_info").value_or("");
    // The raw banner and items, then the DEBUG line, in the order they were written.
    auto at_head = log.find(head + "\n");
    auto at_debug = log.find("DEBUG    - 初始化脚本运行环境开始\n");
    auto at_items = log.find(items);
    auto at_tail = log.find(tail + "\n");
    EXPECT_EQ(at_head, 0u) << log;
    EXPECT_LT(at_head, at_debug);
    EXPECT_LT(at_debug, at_items);
    EXPECT_LT(at_items, at_tail);
    // npos is the largest size value, so a missing tail would pass the comparison above; this line
    // rules that out.
    EXPECT_NE(at_tail, std::string::npos);
    EXPECT_NE(log.find("DEBUG    - 初始化脚本运行环境结束\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(PrintFrame, TitleWiderThanTheBannerIsCutWithoutFill) {
    Logger logger;
    Captured con;
    std::string title;
    for (int i = 0; i < 60; ++i) title += "测";
    PrintFrame frame(logger, "/tmp", title, con.out);
    frame.print_test_head();
    std::string banner;
    for (int i = 0; i < 50; ++i) banner += "测";
    // The 60 characters take 120 columns and 50 of them fill the 100. The leading "m" ends the
    // colour code, so the match also proves that nothing stands between the codes and the title.
    EXPECT_NE(con.text().find("m" + banner + "\033[0m\n"), std::string::npos);
    EXPECT_EQ(con.text().find('='), std::string::npos);
}
