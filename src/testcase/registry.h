// The table of selectable performance tests: one entry per key. The option check, the help
// text and the test runner read it.
#pragma once

#include <string>
#include <vector>

// The selectable test keys, in table order.
const std::vector<std::string> &selectable_test_keys();
