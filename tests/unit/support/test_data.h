// Where the tests' data files are (tests/data of the source tree). The path is compiled into one
// small file only, so that a clone elsewhere still finds every other test object in the compiler
// cache.
#pragma once

#include <string>

const std::string &test_data_dir();
