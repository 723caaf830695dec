/*
 * Tests the character rules used for drawing: which code points may be shown, how many columns
 * they take, and how UTF-8 is read and written. Decoding does not fail as a whole; a byte that
 * cannot be used becomes a placeholder and reading goes on. Decoding and printability are separate
 * steps, so a valid encoding of a control character decodes to that character and is rejected only
 * by printable().
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "term/term.h"

namespace {

struct PrintableCase {
    char32_t ch;
    bool want;
    const char* what;
};

// Besides controls and invalid code points, characters that take no column of their own are
// refused, such as U+0301 and U+200B, while those of two columns pass.
TEST(Printable, ClassifiesControlsWidthsAndInvalidCodePoints) {
    const PrintableCase cases[] = {
        {U'a', true, "ASCII letter"},
        {U' ', true, "blank"},
        {U'~', true, "last ASCII graphic"},
        {0x00, false, "NUL"},
        {0x07, false, "BEL"},
        {0x1B, false, "ESC"},
        {0x1F, false, "last C0"},
        {0x7F, false, "DEL"},
        {0x80, false, "first C1"},
        {0x9B, false, "C1 CSI"},
        {0x9F, false, "last C1"},
        {0xA0, true, "no-break space"},
        {0xE9, true, "e acute"},
        {0x2192, true, "rightwards arrow"},
        {term::Placeholder, true, "the placeholder itself"},
        {0x0301, false, "combining acute accent"},
        {0x200B, false, "zero width space"},
        {0x4E2D, true, "CJK ideograph, two columns"},
        {0xFF21, true, "fullwidth A"},
        {0x1F600, true, "emoji, two columns"},
        {0x200D, false, "zero width joiner"},
        {0xFEFF, false, "byte order mark"},
        {0x202E, false, "right-to-left override"},
        {0xD800, false, "high surrogate"},
        {0xDFFF, false, "low surrogate"},
        {0x110000, false, "beyond Unicode"},
        {0xFFFFFFFF, false, "far beyond Unicode"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(term::printable(c.ch), c.want)
            << c.what << " U+" << std::hex << static_cast<uint32_t>(c.ch);
    }
}

TEST(Printable, DoesNotDependOnTheProcessLocale) {
    // Copied into a string because the next setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const bool arrowInC = term::printable(0x2192);
    const bool wideInC = term::printable(0x4E2D);
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_TRUE(arrowInC);
    EXPECT_TRUE(wideInC);
    EXPECT_EQ(term::cellColumns(0x4E2D), 2);
    EXPECT_EQ(term::cellColumns(0x2192), 1);
}

// decodeUtf8 moves pos forward itself; the loop ends only because a call takes at least one byte,
// valid or not.
std::vector<char32_t> decodeAll(std::string_view s) {
    std::vector<char32_t> out;
    size_t pos = 0;
    while (pos < s.size()) out.push_back(term::decodeUtf8(s, pos));
    return out;
}

TEST(Utf8, DecodesValidAndReplacesInvalidBytesOneByOne) {
    constexpr char32_t R = term::Placeholder;
    struct Case {
        std::string in;
        std::vector<char32_t> want;
        const char* what;
    };
    // One placeholder per rejected byte, not per sequence: the overlong e0 80 af gives three.
    // After ff or a lone c3 the following a is kept.
    const Case cases[] = {
        {"ab", {U'a', U'b'}, "ASCII"},
        {"\xc3\xa9", {0xE9}, "two bytes"},
        {"\xe2\x86\x92", {0x2192}, "three bytes"},
        {"\xf0\x9f\x98\x80", {0x1F600}, "four bytes"},
        {"\xff"
         "a",
         {R, U'a'},
         "invalid lead byte"},
        {"\x80\x80", {R, R}, "lone continuation bytes"},
        {"\xc3"
         "a",
         {R, U'a'},
         "lead byte without continuation"},
        {"\xe2\x86", {R, R}, "truncated at the end"},
        {"\xc0\xaf", {R, R}, "overlong slash"},
        {"\xe0\x80\xaf", {R, R, R}, "overlong three bytes"},
        {"\xed\xa0\x80", {R, R, R}, "encoded surrogate"},
        {"\xf4\x90\x80\x80", {R, R, R, R}, "beyond U+10FFFF"},
        {"\xc2\x9b", {0x9B}, "C1 CSI decodes; printable() then rejects it"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeAll(c.in), c.want) << c.what;
}

TEST(Utf8, AppendRoundTripsAndReplacesInvalidCodePoints) {
    // The values sit on both sides of each change in encoded length: 7F and 80 for one and two
    // bytes, 7FF and 800 for two and three, FFFF and 10000 for three and four, with 10FFFF as the
    // highest.
    for (char32_t ch : {U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                        char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string s;
        term::appendUtf8(s, ch);
        EXPECT_EQ(decodeAll(s), std::vector<char32_t>{ch}) << static_cast<uint32_t>(ch);
    }
    std::string s;
    term::appendUtf8(s, 0xD800);
    term::appendUtf8(s, 0x110000);
    EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
