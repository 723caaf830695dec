/*
 * Exercises a terminal that keeps its cells in memory and takes its input from a script. The tests
 * draw with setCell and addMark, then read back through cell, row and text. They pin the rules a
 * caller depends on: writes outside the grid are ignored while reads there throw, a new size
 * counts only after clear, and a wide character owns two cells that are broken up together. Input
 * comes from a queue filled by the push calls and emptied by pollEvent.
 */
#include "term/memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using term::MemoryTerminal;

TEST(MemoryTerminal, SkipsCellsOutsideAndStoresPlaceholders) {
    MemoryTerminal t(4, 2);
    t.setCell(-1, 0, U'x', 1, 2);
    t.setCell(4, 0, U'x', 1, 2);
    t.setCell(0, -1, U'x', 1, 2);
    t.setCell(0, 2, U'x', 1, 2);
    // text() puts a newline between rows and none after the last, so a blank 4x2 grid reads as two
    // runs of four spaces.
    EXPECT_EQ(t.text(), "    \n    ");

    t.setCell(0, 0, U'a', 3, 4);
    t.setCell(1, 0, 0x1B, 3, 4);
    t.setCell(2, 0, 0x9B, 3, 4);
    t.setCell(3, 1, 0x4E2D, 3, 4);
    EXPECT_EQ(t.cell(0, 0).ch, U'a');
    EXPECT_EQ(t.cell(0, 0).fg, 3);
    EXPECT_EQ(t.cell(0, 0).bg, 4);
    EXPECT_EQ(t.cell(1, 0).ch, term::Placeholder);
    EXPECT_EQ(t.cell(2, 0).ch, term::Placeholder);
    // 0x4E2D needs two columns but stands in column 3, the last one, so a one-column placeholder
    // is stored instead.
    EXPECT_EQ(t.row(1), "   \xef\xbf\xbd");
    EXPECT_THROW(t.cell(4, 0), std::out_of_range);
    EXPECT_THROW(t.row(2), std::out_of_range);
}

TEST(MemoryTerminal, ClearTakesUpTheNewSize) {
    MemoryTerminal t(3, 1);
    t.resize(5, 2);
    EXPECT_EQ(t.width(), 3);  // the old size lasts until the next clear
    // Column 4 exists only in the pending 5x2 size, so this write must not land although resize
    // has been called.
    t.setCell(4, 0, U'x', 0, 0);
    t.clear(7, 9);
    ASSERT_EQ(t.width(), 5);
    ASSERT_EQ(t.height(), 2);
    EXPECT_EQ(t.text(), "     \n     ");
    EXPECT_EQ(t.cell(4, 1).fg, 7);
    EXPECT_EQ(t.cell(4, 1).bg, 9);
    t.setCell(4, 1, U'z', 0, 0);
    EXPECT_EQ(t.row(1), "    z");
}

TEST(MemoryTerminal, ReplaysScriptedEventsThenInterrupts) {
    MemoryTerminal t(10, 5);
    t.pushKey(term::KeyEnter);
    t.pushChar(U'x', term::ModAlt);
    t.pushChar(U' ');
    t.pushResize(20, 8);

    term::Event e = t.pollEvent();
    EXPECT_EQ(e.type, term::EventType::Key);
    EXPECT_EQ(e.key, term::KeyEnter);
    EXPECT_EQ(e.ch, 0U);
    e = t.pollEvent();
    EXPECT_EQ(e.key, 0);
    EXPECT_EQ(e.ch, U'x');
    EXPECT_EQ(e.mod, term::ModAlt);
    e = t.pollEvent();
    // A space carries both a key code and its character, whereas the x above has key 0.
    EXPECT_EQ(e.key, term::KeySpace);
    EXPECT_EQ(e.ch, U' ');
    e = t.pollEvent();
    EXPECT_EQ(e.type, term::EventType::Resize);
    EXPECT_EQ(e.width, 20);
    EXPECT_EQ(e.height, 8);
    // Delivering the resize event does not change the grid either; the clear below does.
    EXPECT_EQ(t.width(), 10);
    t.clear(0, 0);
    EXPECT_EQ(t.width(), 20);
    EXPECT_EQ(t.height(), 8);
    // An empty queue answers with Interrupt, repeatedly, instead of blocking the test.
    EXPECT_EQ(t.pollEvent().type, term::EventType::Interrupt);
    EXPECT_EQ(t.pollEvent().type, term::EventType::Interrupt);
}

TEST(MemoryTerminal, CountsFlushesAndTakeOvers) {
    MemoryTerminal t(1, 1);
    std::string err;
    EXPECT_TRUE(t.init(&err));
    EXPECT_TRUE(t.active());
    t.flush();
    t.flush();
    t.close();
    t.close();
    EXPECT_FALSE(t.active());
    EXPECT_EQ(t.flushCount(), 2);
    EXPECT_EQ(t.initCount(), 1);
}

}  // namespace

namespace {

TEST(MemoryTerminalWidths, WideCharactersTakeTwoCellsAndBreakCleanly) {
    const char32_t yama = 0x5C71;
    const std::string y8 = "\xe5\xb1\xb1";
    struct Case {
        const char* what;
        std::function<void(term::MemoryTerminal&)> draw;
        // Expected row as UTF-8. The right half of a wide character adds nothing to it, so five
        // columns with one wide character read as four characters.
        std::string row;
    };
    const Case cases[] = {
        {"wide in two cells", [&](auto& t) { t.setCell(1, 0, yama, 0, 0); }, " " + y8 + "  "},
        {"no room for the right half", [&](auto& t) { t.setCell(4, 0, yama, 0, 0); },
         "    \xef\xbf\xbd"},
        {"a narrow write on the right half blanks the left",
         [&](auto& t) {
             t.setCell(1, 0, yama, 0, 0);
             t.setCell(2, 0, U'x', 0, 0);
         },
         "  x  "},
        {"a narrow write on the left half blanks the right",
         [&](auto& t) {
             t.setCell(1, 0, yama, 0, 0);
             t.setCell(1, 0, U'x', 0, 0);
         },
         " x   "},
        {"a wide write over another's right half",
         [&](auto& t) {
             t.setCell(0, 0, yama, 0, 0);
             // Columns 1 and 2 go to the new character; column 0 loses its other half and turns
             // blank.
             t.setCell(1, 0, yama, 0, 0);
         },
         " " + y8 + "  "},
        {"marks ride on the cell, at most four",
         [&](auto& t) {
             t.setCell(0, 0, U'e', 0, 0);
             // Six marks are offered and four kept, so four copies of the two bytes cc 81 follow
             // the e.
             for (int i = 0; i < 6; ++i) t.addMark(0, 0, 0x0301);
         },
         "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81    "},
        {"a mark on a right half goes to its left half",
         [&](auto& t) {
             t.setCell(0, 0, yama, 0, 0);
             t.addMark(1, 0, 0x0301);
         },
         y8 + "\xcc\x81   "},
        {"a character that is no mark is not added as one",
         [&](auto& t) {
             t.setCell(0, 0, U'e', 0, 0);
             t.addMark(0, 0, U'x');
             t.addMark(0, 0, 0x1B);
         },
         "e    "},
    };
    for (const auto& c : cases) {
        term::MemoryTerminal t(5, 1);
        c.draw(t);
        EXPECT_EQ(t.row(0), c.row) << c.what;
    }
}

}  // namespace
