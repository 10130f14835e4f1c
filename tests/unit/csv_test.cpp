/*
 * Checks that csv_format_row quotes only fields holding commas or quotes, doubling inner quotes.
 */
#include "utils/csv.h"

#include <gtest/gtest.h>

TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
    EXPECT_EQ(csv_format_row({"ERROR", "plain"}), "ERROR,plain\r\n");
    EXPECT_EQ(csv_format_row({"ERROR", "a,b"}), "ERROR,\"a,b\"\r\n");
    EXPECT_EQ(csv_format_row({"ERROR", "say \"hi\""}), "ERROR,\"say \"\"hi\"\"\"\r\n");
}
