// The value view's work in steps: a search round the text, and counting lines.
#include "screens/valuesearch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Runs a search to its end in steps that each look at one block; answers where it ended
// ("none" when nothing matched) and whether it wrapped.
std::string runSearch(const std::string& d, const char* needle, size_t origin, bool forward,
                      int* steps = nullptr) {
    ValueSearch s(text::ByteFinder(needle, true), origin, forward);
    int n = 0;
    ValueSearch::Status st;
    while ((st = s.step(d, Clock::now() - std::chrono::seconds(1))) == ValueSearch::Status::Running)
        ++n;
    if (steps != nullptr) *steps = n;
    if (st == ValueSearch::Status::NotFound) return "none";
    return std::to_string(s.match()) + (s.wrapped() ? " wrapped" : "");
}

TEST(ValueSearch, RoundTheTextFromAnOffset) {
    std::string d(10 << 20, '.');
    d.replace(100, 3, "abc");
    d.replace(9 << 20, 3, "ABC");
    struct Case {
        size_t origin;
        bool forward;
        std::string want;
    };
    const Case cases[] = {
        {0, true, "100"},
        {100, true, "100"},  // a match at the origin counts going forwards
        {101, true, std::to_string(9 << 20)},
        {(9 << 20) + 1, true, "100 wrapped"},
        {(9 << 20) + 1, false, std::to_string(9 << 20)},
        {9 << 20, false, "100"},  // going backwards, only matches before the origin
        {100, false, std::to_string(9 << 20) + " wrapped"},
        {d.size(), true, "100 wrapped"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runSearch(d, "abc", c.origin, c.forward), c.want)
            << "from " << c.origin << (c.forward ? " forwards" : " backwards");
    }
    int steps = 0;
    EXPECT_EQ(runSearch(d, "xyz", 5, true, &steps), "none");
    EXPECT_GT(steps, 1);  // 10 MiB do not go in one step of a block
    // A match across the place where one step ended and the next began.
    std::string e(9 << 20, '.');
    e.replace((4 << 20) - 1, 3, "abc");
    EXPECT_EQ(runSearch(e, "abc", 0, true), std::to_string((4 << 20) - 1));
    EXPECT_EQ(runSearch(e, "abc", e.size(), false), std::to_string((4 << 20) - 1));
}

TEST(LineCounter, CountsAtOnceOrInSteps) {
    std::string d;
    while (d.size() < (size_t{5} << 20)) d += "0123456789abcdef\n";  // 17 bytes a line
    LineCounter c;
    EXPECT_EQ(c.lineAt(d, 0, 0), 1u);
    EXPECT_EQ(c.lineAt(d, 17 * 3 + 2, 0), 4u);
    // Past what one budget counts: nothing yet, then the answer once counted.
    const size_t far = 17 * 300'000 + 5;
    EXPECT_EQ(c.lineAt(d, far, LineCounter::block), std::nullopt);
    EXPECT_TRUE(c.pending());
    c.extend(d, LineCounter::block);
    EXPECT_TRUE(c.pending());
    c.extend(d, size_t{8} << 20);
    EXPECT_FALSE(c.pending());
    EXPECT_EQ(c.lineAt(d, far, 0), 300'001u);
    EXPECT_EQ(c.lineAt(d, d.size(), 0), std::nullopt);  // counted only as far as asked
    EXPECT_EQ(c.lineAt(d, d.size(), d.size()), d.size() / 17 + 1);
    c.reset();
    EXPECT_EQ(c.lineAt(d, far, 0), std::nullopt);
}

}  // namespace
