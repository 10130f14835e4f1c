// The closing summary: the failed-items table printed as aligned rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Prints "测试结果保存在：{path}" (only when the table exists), "测试总结：" and the table's rows
// (or "所有测试均成功！"), then the hosts that were not checked.
void summarize_test();

// The summary text for a given table file (what summarize_test prints), then the hosts left out
// of the run, each with why.
std::string format_summary(const std::string &table_path,
                           const std::vector<std::pair<std::string, std::string>> &not_checked = {});

// Pads with blanks on the right to `width` characters (code points, not bytes or columns).
std::string ljust_chars(const std::string &text, size_t width);
