#include "text/width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Width, ColumnsOfCodePoints) {
    struct Case {
        char32_t ch;
        int want;
        const char* what;
    };
    const Case cases[] = {
        {U'a', 1, "ASCII"},
        {0xE9, 1, "e acute"},
        {0x2192, 1, "arrow"},
        {0x5C71, 2, "CJK ideograph"},
        {0xD55C, 2, "Hangul syllable"},
        {0x1F389, 2, "emoji"},
        {0xFF21, 2, "fullwidth A"},
        {0x0301, 0, "combining acute"},
        {0x20DD, 0, "combining enclosing circle"},
        {0x200B, -1, "zero width space"},
        {0x200D, -1, "zero width joiner"},
        {0xFEFF, -1, "byte order mark"},
        {0x1B, -1, "ESC"},
        {0x9B, -1, "C1 CSI"},
        {0xD800, -1, "surrogate"},
        {0x110000, -1, "beyond Unicode"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::charColumns(c.ch), c.want) << c.what;
}

TEST(Width, TextIsMeasuredAndCutBetweenWholeCharacters) {
    const std::string yama = "\xe5\xb1\xb1";  // two columns
    const std::string eAcute = "e\xcc\x81";   // one column
    const std::string party = "\xf0\x9f\x8e\x89";
    struct Case {
        std::string s;
        size_t cols;
        size_t width;         // columns(s)
        std::string fit;      // fitColumns(s, cols)
        std::string fromEnd;  // fitColumnsFromEnd(s, cols)
        std::string cut;      // cutWithEllipsis(s, cols)
    };
    const Case cases[] = {
        {"abcdef", 4, 6, "abcd", "cdef", "a..."},
        {"abc", 4, 3, "abc", "abc", "abc"},
        {yama + yama + yama, 5, 6, yama + yama, yama + yama, yama + "..."},
        {"a" + yama + "b", 2, 4, "a", "b", ".."},
        {eAcute + eAcute + "xyz", 4, 5, eAcute + eAcute + "xy", eAcute + "xyz", "e\xcc\x81..."},
        {"Z\xd0\xb4\xd1\x80" + party, 4, 5, "Z\xd0\xb4\xd1\x80", "\xd0\xb4\xd1\x80" + party,
         "Z..."},
        {"a\xff\xfe"
         "b",
         3, 4, "a\xff\xfe",
         "\xff\xfe"
         "b",
         "..."},
        {"a\x1b[", 3, 3, "a\x1b[", "a\x1b[", "a\x1b["},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::columns(c.s), c.width) << c.s;
        EXPECT_EQ(text::fitColumns(c.s, c.cols), c.fit) << c.s;
        EXPECT_EQ(text::fitColumnsFromEnd(c.s, c.cols), c.fromEnd) << c.s;
        EXPECT_EQ(text::cutWithEllipsis(c.s, c.cols), c.cut) << c.s;
        EXPECT_LE(text::columns(text::cutWithEllipsis(c.s, c.cols)), c.cols) << c.s;
    }
    EXPECT_EQ(text::padColumns(yama + "a", 5), yama + "a  ");
}

TEST(Width, CharacterBoundariesBackwardsMatchForwards) {
    // Every start found walking back is a start found walking forward.
    const std::string s = "a\xc3\xa9\xcc\x81\xe5\xb1\xb1\xff\xe2\x86\xf0\x9f\x8e\x89\xcc\x81z\x80";
    std::vector<size_t> forward;
    for (size_t pos = 0; pos < s.size(); pos += text::glyphAt(s, pos).len) forward.push_back(pos);
    std::vector<size_t> backward;
    for (size_t pos = s.size(); pos > 0;) {
        pos = text::glyphStartBefore(s, pos);
        backward.insert(backward.begin(), pos);
    }
    EXPECT_EQ(backward, forward);
}

}  // namespace
