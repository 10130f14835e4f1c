/*
 * Gives the build's QK_TEST_DATA path as one string, made on first call.
 */
#include "test_data.h"

const std::string &test_data_dir() {
    static const std::string dir = QK_TEST_DATA;
    return dir;
}
