// The closing summary: the failed-items table printed as aligned rows.
#pragma once

#include <string>

// Prints "测试结果保存在：{path}" (only when the table exists), "测试总结：" and the table's rows
// (or "所有测试均成功！").
void summarize_test();

// The summary text for a given table file (what summarize_test prints).
std::string format_summary(const std::string &table_path);

// Pads with blanks on the right to `width` characters (code points, not bytes or columns).
std::string ljust_chars(const std::string &text, size_t width);
