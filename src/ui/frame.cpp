// PrintFrame banners and item lists.
#include "ui/frame.h"

#include <fmt/format.h>

#include "global_var.h"

// Prints a title as a full-width coloured banner before and after a phase, with a numbered list
// between, and copies each into the detailed log. The constructor takes a colour through the
// shared index and advances it, so five frames in a row differ and the sixth repeats the first.
// Head and tail of one frame therefore share a colour.
PrintFrame::PrintFrame(Logger &logger, std::string log_dir, std::string title, std::FILE *out)
    : logger_(logger),
      log_dir_(std::move(log_dir)),
      title_(std::move(title)),
      fg_color_(color_list[static_cast<std::size_t>(color_index % static_cast<int>(color_list.size()))]),
      out_(out) {
    ++color_index;
}

void PrintFrame::print_test_head() {
    const std::string text = title_ + "开始";
    const std::string banner = surround_with_padding(text, Global_Var::msg_len, "=", Align::center);
    // The log gets the bare banner; colour codes are added only on the console's path.
    logger_.append_raw(banner + "\n");
    console_write(out_, "\n");
    colored_print(banner, fg_color_, std::nullopt, std::nullopt, out_);
    logger_.log(DEBUG, text);
    console_write(out_, "\n");
}

void PrintFrame::print_test_tail() {
    console_write(out_, "\n");
    const std::string text = title_ + "结束";
    const std::string banner = surround_with_padding(text, Global_Var::msg_len, "=", Align::center);
    logger_.append_raw(banner + "\n");
    colored_print(banner, fg_color_, std::nullopt, std::nullopt, out_);
    console_write(out_, "\n");
    logger_.log(DEBUG, text);
}

void PrintFrame::print_test_content(const std::vector<std::string> &items) {
    const std::string indent(31, ' ');
    std::string block = indent + "[测试(运行)项目]\n";
    for (std::size_t i = 0; i < items.size(); ++i) block += fmt::format("{}{}. {}\n", indent, i + 1, items[i]);
    logger_.append_raw(block);
    console_write(out_, block);
    console_write(out_, "\n");
}
