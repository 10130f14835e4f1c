// PrintFrame: the coloured "{title}开始" / "{title}结束" banners of a phase or test and its
// numbered item list, shown on the console and copied into the detailed log.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "log/logger.h"
#include "ui/console.h"

class PrintFrame {
  public:
    // Frames take the colours in turn, in the order they are created during the run. Created and
    // used by the main thread only, while no per-host worker runs.
    static inline int color_index = 0;
    static constexpr std::array<int, 5> color_list{PrintStyle::GREEN, PrintStyle::YELLOW, PrintStyle::BLUE,
                                                   PrintStyle::MAGENTA, PrintStyle::CYAN};

    // Takes the next colour. The banners and items go into the logger's detailed log, which is
    // `log_dir`/detailed_info.
    PrintFrame(Logger &logger, std::string log_dir, std::string title, std::FILE *out = stdout);

    void print_test_head();
    void print_test_tail();
    void print_test_content(const std::vector<std::string> &items);

    int fg_color() const { return fg_color_; }
    const std::string &title() const { return title_; }
    const std::string &log_dir() const { return log_dir_; }

  private:
    Logger &logger_;
    std::string log_dir_;
    std::string title_;
    int fg_color_;
    std::FILE *out_;
};
