/*
 * Checks how many terminal-style columns text takes and that cutting it never splits a character.
 * Fixed tables pin down the widths of single code points and the results of fitting, cutting and
 * padding whole strings. The remaining tests walk strings forward by glyph length and backward by
 * glyph start, and require the same boundaries both ways. The last one does so on pseudo-random
 * mixes of valid and broken bytes, then uses the forward boundaries to judge cuts at every width.
 */
#include "text/width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(Width, ColumnsOfCodePoints) {
    struct Case {
        char32_t ch;
        // Zero and -1 are kept apart: combining marks give 0, while controls, zero width spaces
        // and joiners, surrogates and values past U+10FFFF give -1.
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
    // A two-column character that would straddle the limit is dropped whole: with 2 columns, "a" +
    // yama + "b" keeps just "a", or "b" from the end. Its ellipsis shrinks to two dots, since
    // three would not fit. Invalid bytes and ESC count as one column each here, although
    // charColumns gives -1 for ESC. The literals are split before "b" because a hex escape would
    // otherwise swallow it as another digit.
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
    // The text takes 2 + 1 columns, so two spaces bring it to 5.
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
        // Inserting at the front turns the backward walk into ascending order, ready to compare
        // with forward.
        backward.insert(backward.begin(), pos);
    }
    EXPECT_EQ(backward, forward);
}

}  // namespace

namespace {

TEST(Width, AnyBytesSplitIntoWholeCharactersBothWays) {
    // Pieces that meet in every order: valid characters, marks, broken sequences.
    const std::string pieces[] = {"a",        "\xc3\xa9", "\xe5\xb1\xb1", "\xf0\x9f\x8e\x89",
                                  "\xcc\x81", "\xff",     "\xe2\x86",     "\x80",
                                  "\x1b",     "\xf0\x9f", "\xed\xa0\x80", "\xe2\x80\x8b"};
    uint32_t seed = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps by definition, and the fixed seed repeats the same strings on
        // every run, so a failure can be reproduced.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        // From 0 to 11 pieces, so the empty string is tried too.
        const int n = static_cast<int>(next() % 12);
        for (int i = 0; i < n; ++i) s += pieces[next() % std::size(pieces)];
        std::vector<size_t> forward;
        size_t cols = 0;
        for (size_t pos = 0; pos < s.size();) {
            forward.push_back(pos);
            const text::Glyph g = text::glyphAt(s, pos);
            // A zero length would keep this loop at the same position for ever.
            ASSERT_GT(g.len, 0u);
            ASSERT_LE(pos + g.len, s.size());
            cols += static_cast<size_t>(g.columns);
            pos += g.len;
        }
        std::vector<size_t> backward;
        for (size_t pos = s.size(); pos > 0;) {
            pos = text::glyphStartBefore(s, pos);
            backward.insert(backward.begin(), pos);
        }
        ASSERT_EQ(backward, forward) << testing::PrintToString(s);
        ASSERT_EQ(text::columns(s), cols);
        // Goes from no room at all to one column more than the text needs.
        for (size_t c = 0; c <= cols + 1; ++c) {
            const std::string_view head = text::fitColumns(s, c);
            const std::string_view tail = text::fitColumnsFromEnd(s, c);
            ASSERT_LE(text::columns(head), c);
            ASSERT_LE(text::columns(tail), c);
            // Cut only where a character starts.
            ASSERT_TRUE(head.size() == s.size() ||
                        std::find(forward.begin(), forward.end(), head.size()) != forward.end());
            // The end of the text is not in forward, so an empty tail, which starts there, is
            // allowed separately.
            ASSERT_TRUE(tail.empty() || std::find(forward.begin(), forward.end(),
                                                  s.size() - tail.size()) != forward.end());
        }
    }
}

}  // namespace
