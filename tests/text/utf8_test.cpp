/*
 * Checks UTF-8 decoding and encoding against each other. The first test runs a table of valid and
 * malformed byte strings through the decoder. The second encodes code points into a fresh string,
 * then decodes it from position 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace {

TEST(Utf8, DecodesOneCodePointOrReportsTheByte) {
    struct Case {
        std::string in;
        size_t pos;
        char32_t cp;
        size_t len;
        // When set, cp holds the raw byte and len is 1, so the next read can resume one byte on.
        // Only this flag tells the stray byte 0xff from a valid U+00FF.
        bool invalid;
    } cases[] = {
        {"a", 0, U'a', 1, false},
        {std::string(1, '\0'), 0, 0, 1, false},
        {"\u00e9", 0, U'\u00e9', 2, false},
        {"x\u2192", 1, U'\u2192', 3, false},
        {"\U0001F600", 0, U'\U0001F600', 4, false},
        {"\U0010FFFF", 0, U'\U0010FFFF', 4, false},
        {"\x80", 0, 0x80, 1, true},              // stray continuation byte
        {"\xc3", 0, 0xc3, 1, true},              // cut short at the end
        {"\xe2\x86", 0, 0xe2, 1, true},          // cut short
        {"\xc3(", 0, 0xc3, 1, true},             // continuation missing
        {"\xc0\xaf", 0, 0xc0, 1, true},          // overlong
        {"\xe0\x80\xaf", 0, 0xe0, 1, true},      // overlong
        {"\xf0\x80\x80\xaf", 0, 0xf0, 1, true},  // overlong
        {"\xed\xa0\x80", 0, 0xed, 1, true},      // surrogate
        {"\xf4\x90\x80\x80", 0, 0xf4, 1, true},  // past U+10FFFF
        {"\xf5\x80\x80\x80", 0, 0xf5, 1, true},  // no such lead byte
        {"\xff", 0, 0xff, 1, true},
    };
    for (const Case& c : cases) {
        const text::Decoded d = text::decodeUtf8(c.in, c.pos);
        EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(c.in);
        EXPECT_EQ(d.len, c.len) << testing::PrintToString(c.in);
        EXPECT_EQ(d.invalid, c.invalid) << testing::PrintToString(c.in);
    }
}

TEST(Utf8, EncodesAndReadsBackEveryKindOfCodePoint) {
    // Values on both sides of each change in length: U+007F takes one byte, U+0080 two, U+0800
    // three, U+10000 four. U+D7FF and U+E000 flank the surrogates.
    for (char32_t cp : {U'\0', U'A', U'\u007f', U'\u0080', U'\u07ff', U'\u0800', U'\ud7ff',
                        U'\ue000', U'\uffff', U'\U00010000', U'\U0010FFFF'}) {
        std::string s;
        text::appendUtf8(s, cp);
        const text::Decoded d = text::decodeUtf8(s, 0);
        EXPECT_FALSE(d.invalid) << static_cast<uint32_t>(cp);
        EXPECT_EQ(d.cp, cp);
        EXPECT_EQ(d.len, s.size());
    }
    // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is appended instead.
    for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string s;
        text::appendUtf8(s, bad);
        EXPECT_EQ(s, "\uFFFD") << static_cast<uint32_t>(bad);
    }
}

}  // namespace
