/*
 * Draws into small in-memory grids and compares rows, cells and returned columns with exact
 * expected values, then checks alignment strings and key predicates in the same table-like way.
 * Each test builds its own terminals, but within a test later expectations may rest on what
 * earlier draws left in the grid. Expected rows are raw UTF-8, so a row's byte length can differ
 * from its number of columns.
 */
#include "wendle/util.h"

#include <gtest/gtest.h>

#include "term/memory.h"

namespace {

using term::MemoryTerminal;
using wendle::AlignCenter;
using wendle::AlignLeft;
using wendle::AlignRight;

// UTF-8 bytes of U+FFFD, the replacement character; every expected placeholder below takes one
// column.
const std::string ph = "\xef\xbf\xbd";

TEST(DrawStringAtPoint, ClipsAtNegativeColumnsAndReturnsTheNextColumn) {
    MemoryTerminal t(4, 2);
    // From column -2, a and b fall on -2 and -1 and are dropped, c and d land on 0 and 1, and the
    // result is -2 + 4 = 2.
    const wendle::Point p = wendle::DrawStringAtPoint(t, "abcd", -2, 1, 5, 6);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 1);
    EXPECT_EQ(t.row(1), "cd  ");
    EXPECT_EQ(t.cell(0, 1).fg, 5);
    EXPECT_EQ(t.cell(0, 1).bg, 6);
    EXPECT_EQ(t.cell(2, 1).fg, 0);  // untouched after the text

    // Off the right edge and off the grid's rows: nothing written, the column still counts.
    EXPECT_EQ(wendle::DrawStringAtPoint(t, "xyz", 3, 0, 0, 0).x, 6);
    // Only x has a column left, at 3; y and z are dropped but still make the result 3 + 3 = 6.
    EXPECT_EQ(t.row(0), "   x");
    EXPECT_EQ(wendle::DrawStringAtPoint(t, "xyz", 0, -1, 0, 0).x, 3);
    // Row 1 still holds the first draw, so this also proves that the draw at row -1 did not spill
    // into the grid.
    EXPECT_EQ(t.text(), "   x\ncd  ");
}

TEST(DrawStringAtPoint, TakesTheColumnsATerminalGivesAndShowsPlaceholders) {
    struct Case {
        std::string in;
        std::string row;
        // The returned column counts columns, not bytes: a, a wide character and z give 1 + 2 + 1
        // = 4.
        int next;
        const char* what;
    };
    // Rows are padded to the six columns of the grid. In the emoji case the letters fill 0 to 4
    // and only column 5 is left, so a placeholder goes there while the result still advances by
    // two, to 7. The C1 literal is split in two because a hex escape swallows every hex digit
    // after it, so an unsplit one would take the 1 as well.
    const Case cases[] = {
        {"a\xe4\xb8\xadz", "a\xe4\xb8\xadz  ", 4, "wide CJK character, two columns"},
        {"e\xcc\x81z", "e\xcc\x81z    ", 2, "combining accent rides on its base"},
        {"\xcc\x81z", ph + "z    ", 2, "a mark with nothing before it"},
        {"a\xe2\x80\x8bz", "a" + ph + "z   ", 3, "zero width space"},
        {"abcde\xf0\x9f\x8e\x89", "abcde" + ph, 7, "emoji without room for its right half"},
        {"a\xe2\x86\x92z", "a\xe2\x86\x92z   ", 3, "arrow, three bytes, one column"},
        {"a\xffz", "a" + ph + "z   ", 3, "invalid byte"},
        {"\x1b[2J", ph + "[2J  ", 4, "escape sequence"},
        {"\xc2\x9b"
         "1m",
         ph + "1m   ", 3, "C1 CSI"},
        {"x\x7fy\x07", "x" + ph + "y" + ph + "  ", 4, "DEL and BEL"},
        {"\xe2\x86", ph + ph + "    ", 2, "truncated character"},
    };
    for (const auto& c : cases) {
        MemoryTerminal t(6, 1);
        EXPECT_EQ(wendle::DrawStringAtPoint(t, c.in, 0, 0, 0, 0).x, c.next) << c.what;
        EXPECT_EQ(t.row(0), c.row) << c.what;
    }
}

TEST(FillWithChar, FillsTheInclusiveRectangleOnly) {
    MemoryTerminal t(5, 4);
    // Both corners are inclusive, so equal corners fill exactly one cell.
    wendle::FillWithChar(t, U'#', 2, 1, 2, 1, 3, 4);
    EXPECT_EQ(t.text(), "     \n  #  \n     \n     ");
    EXPECT_EQ(t.cell(2, 1).fg, 3);
    EXPECT_EQ(t.cell(2, 1).bg, 4);

    // Reversed corners must draw nothing; they are not swapped into order.
    wendle::FillWithChar(t, U'x', 3, 0, 2, 3, 0, 0);  // x1 > x2
    wendle::FillWithChar(t, U'x', 0, 2, 4, 1, 0, 0);  // y1 > y2
    EXPECT_EQ(t.text(), "     \n  #  \n     \n     ");

    // Columns -3 to 100 and rows 2 to 100 are clipped to columns 0 to 4 of rows 2 and 3.
    wendle::FillWithChar(t, U'.', -3, 2, 100, 100, 0, 0);
    EXPECT_EQ(t.text(), "     \n  #  \n.....\n.....");
}

TEST(DrawBorder, DrawsTheOutlineAndLeavesTheInside) {
    MemoryTerminal t(6, 4);
    // The o background makes visible any cell the border touches by mistake, both inside it and in
    // column 5 beyond it.
    wendle::FillWithChar(t, U'o', 0, 0, 5, 3, 0, 0);
    wendle::DrawBorder(t, 0, 0, 4, 3, 1, 2);
    EXPECT_EQ(t.text(), "+---+o\n|ooo|o\n|ooo|o\n+---+o");
    EXPECT_EQ(t.cell(4, 3).fg, 1);
    EXPECT_EQ(t.cell(1, 1).fg, 0);

    MemoryTerminal small(3, 3);
    // A two by two rectangle has no edges between its corners, so four plus signs are all that is
    // drawn.
    wendle::DrawBorder(small, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(small.text(), "++ \n++ \n   ");

    MemoryTerminal clipped(3, 2);
    // The top and left edges lie at -1, outside the grid; what remains is the right edge in column
    // 2 and the bottom edge in row 1.
    wendle::DrawBorder(clipped, -1, -1, 2, 1, 0, 0);
    EXPECT_EQ(clipped.text(), "  |\n--+");
}

TEST(AlignText, PadsByColumnsAndNeverCuts) {
    struct Case {
        std::string txt;
        int width;
        wendle::TextAlignment align;
        std::string want;
    };
    const std::string arrow = "\xe2\x86\x92";
    // Centering puts half of the spare columns, rounded down, on each side and drops an odd one.
    // With width 8, abc has 5 spare and gets 2 and 2, so the result is 7 wide; with width 4 the
    // single spare column is not used at all.
    const Case cases[] = {
        {"abc", 8, AlignCenter, "  abc  "},
        {"abc", 4, AlignCenter, "abc"},
        {"abc", 5, AlignCenter, " abc "},
        {"abc", 6, AlignLeft, "abc   "},
        {"abc", 6, AlignRight, "   abc"},
        {"abc", 6, 7, "abc   "},                        // unknown alignment aligns left
        {"a" + arrow, 6, AlignRight, "    a" + arrow},  // the arrow is one column
        {"a" + arrow, 8, AlignCenter, "   a" + arrow + "   "},
        {"\xe5\xb1\xb1", 6, AlignLeft, "\xe5\xb1\xb1    "},  // a wide character is two
        {"abcdef", 3, AlignLeft, "abcdef"},
        {"abcdef", 3, AlignCenter, "abcdef"},
        {"abcdef", 3, AlignRight, "abcdef"},
        {"abc", -5, AlignRight, "abc"},
        {"", 2, AlignLeft, "  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wendle::AlignText(c.txt, c.width, c.align), c.want)
            << c.txt << " in " << c.width << " align " << c.align;
    }
    EXPECT_EQ(wendle::AlignTextWithFill("ab", 6, AlignCenter, U'-'), "--ab--");
    // The fill character is written as UTF-8 and counted in columns: two spare columns take two
    // arrows, six bytes.
    EXPECT_EQ(wendle::AlignTextWithFill("ab", 4, AlignRight, U'\u2192'), arrow + arrow + "ab");
}

// The key code defaults to 0, so a test that passes only a character shows that the character
// alone decides.
term::Event charEvent(char32_t ch, term::Key key = 0) {
    return term::Event{.type = term::EventType::Key, .key = key, .ch = ch};
}

TEST(KeyClassifiers, LookAtTheCharacterOnly) {
    const std::u32string symbols = U"!@#$%^&*()-_=+[]{}|;:\"',<.>/?`~";
    // Runs past ASCII up to 0xFF, so accented Latin-1 letters and signs must fail all four
    // predicates.
    for (char32_t c = 0; c < 0x100; ++c) {
        const bool alpha = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        const bool digit = c >= U'0' && c <= U'9';
        const bool symbol = c != 0 && symbols.find(c) != std::u32string::npos;
        const term::Event e = charEvent(c);
        EXPECT_EQ(wendle::KeyIsAlpha(e), alpha) << static_cast<int>(c);
        EXPECT_EQ(wendle::KeyIsNumeric(e), digit) << static_cast<int>(c);
        EXPECT_EQ(wendle::KeyIsAlphaNumeric(e), alpha || digit) << static_cast<int>(c);
        EXPECT_EQ(wendle::KeyIsSymbol(e), symbol) << static_cast<int>(c);
    }
    // Backslash is the one ASCII punctuation character absent from the symbols above.
    EXPECT_FALSE(wendle::KeyIsSymbol(charEvent(U'\\')));
    EXPECT_FALSE(wendle::KeyIsSymbol(charEvent(U' ', term::KeySpace)));
    EXPECT_FALSE(wendle::KeyIsSymbol(charEvent(0, term::KeyArrowUp)));
    EXPECT_FALSE(wendle::KeyIsAlpha(charEvent(0, 0x61)));  // key code, no character
    EXPECT_FALSE(wendle::KeyIsAlpha(charEvent(0xE9)));
}

}  // namespace
