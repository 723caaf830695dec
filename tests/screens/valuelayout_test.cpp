// Rows of the value view's layout, without a terminal.
#include "screens/valuelayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> rowsOf(const RowLayout& l, const std::string& d) {
    std::vector<std::string> out;
    for (size_t p = 0; p < d.size();) {
        const size_t e = l.rowEnd(d, p);
        out.push_back(d.substr(p, e - p));
        p = e;
    }
    return out;
}

int widthOf(const RowLayout& l, const std::string& d, size_t pos, size_t end) {
    int cols = 0;
    l.forEachCell(d, pos, end, [&](const RowLayout::Cell& c) { cols = c.col + c.cols; });
    return cols;
}

TEST(RowLayout, WrapsAtABlankInTheLastQuarterOrAtACharacter) {
    const std::string d =
        "the quick brown fox jumps over the lazy dog\na bcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(rowsOf(RowLayout(18, true), d),
              (std::vector<std::string>{"the quick brown ", "fox jumps over the ", "lazy dog\n",
                                        "a bcdefghijklmnopq", "rstuvwxyz"}));
    EXPECT_EQ(rowsOf(RowLayout(18, false), d),
              (std::vector<std::string>{"the quick brown fo", "x jumps over the l", "azy dog\n",
                                        "a bcdefghijklmnopq", "rstuvwxyz"}));
}

TEST(RowLayout, CellsByDisplayWidth) {
    struct Case {
        const char* what;
        std::string text;
        int width;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"CJK takes two columns",
         "\u65e5\u672c\u8a9e\u65e5\u672c",
         5,
         {"\u65e5\u672c", "\u8a9e\u65e5", "\u672c"}},
        {"a wide character never splits", "ab\U0001F600", 3, {"ab", "\U0001F600"}},
        {"marks stay on their base", "e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},
        {"tabs go to the next multiple of 8", "a\tb\tc\td", 20, {"a\tb\tc\t", "d"}},
        {"a tab ends at the row's edge", "1234567890\tx", 12, {"1234567890\t", "x"}},
        {"controls are one column",
         std::string("a\x01\x7f"
                     "b",
                     4),
         3,
         {"a\x01\x7f", "b"}},
        {"a wide character in one column", "\u65e5\u672c", 1, {"\u65e5", "\u672c"}},
        {"a mark with no base starts the row it is on", "\u0301abc", 10, {"\u0301abc"}},
        {"so does one after a line feed", "x\n\u0301abc", 10, {"x\n", "\u0301abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RowLayout l(c.width, false);
        EXPECT_EQ(rowsOf(l, c.text), c.rows);
    }
    // Where the cells fall: a tab's width, a wide character's two columns.
    const std::string d = "a\t\u65e5b";
    std::vector<std::pair<int, int>> cells;
    RowLayout(40, true).forEachCell(
        d, 0, d.size(), [&](const RowLayout::Cell& c) { cells.emplace_back(c.col, c.cols); });
    EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{0, 1}, {1, 7}, {8, 2}, {10, 1}}));
}

// Rows laid out going down are the rows met going up, and no row is wider than the screen,
// in every kind of text: wide characters, marks and tabs across the places where long
// lines are cut, runs of marks longer than any character keeps, short lines and blanks.
TEST(RowLayout, GoingUpMeetsTheRowsMetGoingDown) {
    std::string doc;
    for (int i = 0; i < 30; ++i) doc += "line " + std::to_string(i) + " \u65e5\u672c\t e\u0301\n";
    std::string longLine;
    while (longLine.size() < 3 * RowLayout::anchorStep) {
        longLine += "word \u65e5\u672c\u8a9e\tx\u0301 \U0001F600";
    }
    doc += longLine + "\n\n";
    doc += std::string(RowLayout::anchorStep - 2, 'y') + "\n";  // a line feed at an anchor
    doc += "a";
    for (int i = 0; i < 100; ++i) doc += "\u0301";  // marks across an anchor
    doc += std::string(RowLayout::anchorStep, 'z') + " end";
    for (const bool words : {true, false}) {
        for (const int width : {37, 80}) {
            SCOPED_TRACE(std::string(words ? "words" : "characters") + ", width " +
                         std::to_string(width));
            const RowLayout l(width, words);
            std::vector<size_t> down;
            for (size_t p = 0; p < doc.size(); p = l.rowEnd(doc, p)) {
                down.push_back(p);
                ASSERT_LE(widthOf(l, doc, p, l.rowEnd(doc, p)), width) << "row at " << p;
            }
            std::vector<size_t> up{l.lastTop(doc, 1)};
            while (up.back() > 0) {
                const size_t before = l.rowsBefore(doc, up.back(), 1);
                ASSERT_LT(before, up.back());
                up.push_back(before);
            }
            EXPECT_EQ(std::vector<size_t>(up.rbegin(), up.rend()), down);
            // Any byte's row is the row going down that holds it.
            for (size_t i = 0; i < down.size(); i += 97) {
                const size_t end = i + 1 < down.size() ? down[i + 1] : doc.size();
                EXPECT_EQ(l.rowContaining(doc, end - 1), down[i]);
            }
            EXPECT_EQ(l.rowsBefore(doc, down.back(), 25), down[down.size() - 26]);
        }
    }
}

}  // namespace
