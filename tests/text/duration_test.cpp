/*
 * Pins the text form of durations in both directions. Parsing takes an optional sign and a run of
 * number-and-unit pairs, adds them up in nanoseconds and returns no value for malformed or
 * overflowing text. Formatting writes a form that parsing turns back into the same count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "text/duration.h"

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using text::formatDuration;
using text::parseDuration;

namespace {

TEST(ParseDuration, AcceptsEveryUnitFractionSignAndSequence) {
    // Only zero may stand without a unit. The two microsecond spellings with a non-ASCII letter
    // are different characters, U+00B5 and U+03BC.
    struct Case {
        const char* text;
        nanoseconds want;
    } cases[] = {
        {"0", 0ns},
        {"-0", 0ns},
        {"0s", 0ns},
        {"1s", 1s},
        {"+5s", 5s},
        {"-5s", -5s},
        {"250ms", 250ms},
        {"10us", 10us},
        {"10\u00b5s", 10us},
        {"10\u03bcs", 10us},
        {"3ns", 3ns},
        {"2m", 2min},
        {"2h", 2h},
        {"1m30s", 90s},
        {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
        {"1.5s", 1500ms},
        {".5s", 500ms},
        {"5.s", 5s},
        {"-1.5h", -90min},
        {"0.000000001s", 1ns},
        {"1.0000000001s", 1s},  // digits below a nanosecond are dropped
        {"9223372036854775807ns", nanoseconds(INT64_MAX)},
        {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
    };
    // INT64_MIN has a magnitude one above INT64_MAX, so the last case fails if the digits are
    // first gathered as a positive signed count and then negated.
    for (const Case& c : cases) {
        auto got = parseDuration(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->count(), c.want.count()) << c.text;
    }
}

TEST(ParseDuration, RejectsMalformedAndOutOfRange) {
    // 2562048h is the first whole hour count out of range: it is 9223372800 s, while 64-bit
    // nanoseconds end near 9223372036 s.
    const char* bad[] = {"",
                         "+",
                         "-",
                         "1",
                         "s",
                         ".",
                         ".s",
                         "1x",
                         "1.2.3s",
                         "1s2",
                         " 1s",
                         "1 s",
                         "1s ",
                         "--1s",
                         "ms",
                         "1S",
                         "1sec",
                         "2562048h",
                         "9223372036854775808ns",
                         "-9223372036854775809ns",
                         "99999999999999999999s"};
    for (const char* b : bad) EXPECT_FALSE(parseDuration(b).has_value()) << '"' << b << '"';
}

TEST(FormatDuration, ReadsBackAndUsesTheLargestUnits) {
    // Once hours appear, minutes and seconds are written even when zero, so 1h becomes 1h0m0s.
    // Below a second the unit shrinks instead, as 1500ns gives 1.5 microseconds.
    struct Case {
        nanoseconds d;
        const char* want;
    } cases[] = {
        {0ns, "0s"},
        {1s, "1s"},
        {90s, "1m30s"},
        {1h, "1h0m0s"},
        {1500ms, "1.5s"},
        {250ms, "250ms"},
        {1500ns, "1.5\u00b5s"},
        {7ns, "7ns"},
        {-2s, "-2s"},
        {1h + 1ns, "1h0m0.000000001s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDuration(c.d), c.want);
        EXPECT_EQ(parseDuration(formatDuration(c.d)), c.d) << c.want;
    }
}

}  // namespace
