// SPDX-License-Identifier: BSD-2-Clause
// The number formatter and the elapsed-time fields, called directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tester.h"

using namespace tester;

namespace {

TEST(FormatNumber, GroupsOfThree) {
    // The values sit on both sides of each new comma: 999 has none and 1000 gets the first, 999999
    // has one and 1000000 gets the second. The last is the largest uint32_t, whose text takes 13
    // characters.
    const std::vector<std::pair<uint32_t, const char *>> cases = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {65536, "65,536"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {1234567890, "1,234,567,890"},
        {4294967295u, "4,294,967,295"},
    };
    for (const auto &[n, want] : cases) EXPECT_STREQ(format_number(n), want) << n;
}

TEST(SplitElapsed, SecondsAreWholeNotRemainder) {
    // 61500 ms is one whole minute, 61 whole seconds and 500 ms left over: sec counts from zero
    // and does not restart at each minute.
    const Elapsed a = split_elapsed(61500);
    EXPECT_EQ(a.min, 1u);
    EXPECT_EQ(a.sec, 61u);
    EXPECT_EQ(a.msec, 500u);
    const Elapsed b = split_elapsed(999);
    EXPECT_EQ(b.min, 0u);
    EXPECT_EQ(b.sec, 0u);
    EXPECT_EQ(b.msec, 999u);
}

}  // namespace
