/*
 * Checks the text humanBytes gives for byte counts on either side of the points where the unit or
 * the number of decimals changes.
 */
#include "text/size.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(HumanBytes, UnitsAndRoundingAtTheirEdges) {
    // The largest count is one short of 2^64, hence 16 EiB.
    struct Case {
        uint64_t n;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10188, "9.9 KiB"},
        {10189, "10 KiB"},  // 9.95 KiB and up: no decimal
        {1048063, "1023 KiB"},
        {1048064, "1.0 MiB"},  // would round to 1024 KiB
        {uint64_t{134} << 20, "134 MiB"},
        {uint64_t{7} << 30, "7.0 GiB"},
        {UINT64_MAX, "16 EiB"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::humanBytes(c.n), c.want) << c.n;
}

}  // namespace
