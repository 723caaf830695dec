#include "wendle/inputfield.h"

#include <gtest/gtest.h>

#include <string>

#include "term/memory.h"

namespace {

using term::MemoryTerminal;
using wendle::CreateInputField;
using wendle::InputField;

term::Event key(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}
term::Event chr(char32_t c, uint8_t mod = 0) {
    return term::Event{.type = term::EventType::Key, .mod = mod, .ch = c};
}

void type(InputField& f, std::string_view s) {
    for (char c : s) {
        f.HandleEvent(c == ' ' ? key(term::KeySpace) : chr(static_cast<unsigned char>(c)));
    }
}

TEST(InputField, CreatesWithInvertedCursorColours) {
    const InputField f = CreateInputField(1, 2, 30, 2, 7, 9);
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.y, 2);
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.height, 2);
    EXPECT_EQ(f.cursorFg, 9);
    EXPECT_EQ(f.cursorBg, 7);
    EXPECT_EQ(f.GetValue(), "");
    EXPECT_EQ(f.cursor, 0);
    EXPECT_FALSE(f.bordered || f.wrap || f.multiline || f.tabSkip);
}

TEST(InputField, EditsAtTheCursor) {
    InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
    type(f, "abc");
    EXPECT_EQ(f.GetValue(), "abc");
    EXPECT_EQ(f.cursor, 0);
    f.HandleEvent(key(term::KeyArrowLeft));
    f.HandleEvent(key(term::KeyArrowLeft));
    type(f, "x");
    EXPECT_EQ(f.GetValue(), "axbc");
    EXPECT_EQ(f.cursor, -2);  // just after the x

    f.HandleEvent(key(term::KeyBackspace));
    EXPECT_EQ(f.GetValue(), "abc");
    f.HandleEvent(key(term::KeyBackspace2));
    EXPECT_EQ(f.GetValue(), "bc");
    EXPECT_EQ(f.cursor, -2);

    // At the start: Backspace and Left change nothing; type inserts before everything.
    f.HandleEvent(key(term::KeyBackspace));
    f.HandleEvent(key(term::KeyArrowLeft));
    EXPECT_EQ(f.GetValue(), "bc");
    EXPECT_EQ(f.cursor, -2);
    type(f, "a");
    EXPECT_EQ(f.GetValue(), "abc");

    // At the end: Right changes nothing.
    for (int i = 0; i < 5; ++i) f.HandleEvent(key(term::KeyArrowRight));
    EXPECT_EQ(f.cursor, 0);
    type(f, "d");
    EXPECT_EQ(f.GetValue(), "abcd");
}

TEST(InputField, CtrlUDeletesEverythingBeforeTheCursor) {
    InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
    type(f, "abcd");
    f.HandleEvent(key(term::KeyArrowLeft));
    f.HandleEvent(key(term::KeyArrowLeft));
    f.HandleEvent(key(term::KeyCtrlU));
    EXPECT_EQ(f.GetValue(), "cd");
    EXPECT_EQ(f.cursor, -2);
    f.HandleEvent(key(term::KeyCtrlU));
    EXPECT_EQ(f.GetValue(), "cd");
}

TEST(InputField, InsertsOnlyLettersDigitsSymbolsBlankAndTab) {
    struct Case {
        term::Event ev;
        std::string want;
        const char* what;
    };
    const Case cases[] = {
        {chr(U'a'), "a", "letter"},
        {chr(U'7'), "7", "digit"},
        {chr(U'~'), "~", "symbol"},
        {chr(U'"'), "\"", "double quote"},
        {chr(U'a', term::ModAlt), "a", "Alt is ignored"},
        {key(term::KeySpace), " ", "space"},
        {key(term::KeyTab), "\t", "tab"},
        {chr(U'\\'), "", "backslash"},
        {chr(0xE9), "", "accented letter"},
        {chr(0x2192), "", "arrow"},
        {key(term::KeyEnter), "", "Enter in a single-line field"},
        {key(term::KeyCtrlC), "", "Ctrl-C"},
        {key(term::KeyEsc), "", "Esc"},
        {key(term::KeyArrowUp), "", "arrow up"},
    };
    for (const auto& c : cases) {
        InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
        EXPECT_TRUE(f.HandleEvent(c.ev));
        EXPECT_EQ(f.GetValue(), c.want) << c.what;
    }
    InputField m = CreateInputField(0, 0, 20, 2, 0, 0);
    m.multiline = true;
    m.HandleEvent(key(term::KeyEnter));
    EXPECT_EQ(m.GetValue(), "\n");
}

TEST(InputField, BackspaceRemovesOneByteOfAMultiByteCharacter) {
    InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
    f.SetValue("x\xc3\xa9");
    f.HandleEvent(key(term::KeyBackspace2));
    EXPECT_EQ(f.GetValue(), "x\xc3");
    f.HandleEvent(key(term::KeyBackspace2));
    EXPECT_EQ(f.GetValue(), "x");
}

TEST(InputField, ScrollsToKeepTheCursorInView) {
    struct Case {
        int lefts;  // Left presses from the end
        std::string row;
        int cursorCol;
        const char* what;
    };
    // value "abcdefghijklmnopqrst" (20 bytes), bordered field at column 0 of width 10.
    const Case cases[] = {
        {0, "|mnopqrst |", 9, "at the end: the last 8 bytes and the blank cursor"},
        {20, "|abcdefghi|", 1, "at the start: the cursor on the first byte"},
        {10, "|ghijklmno|", 5, "in the middle: ties shortened on the left"},
        {1, "|lmnopqrst|", 9, "on the last byte"},
    };
    for (const auto& c : cases) {
        MemoryTerminal t(11, 4);
        InputField f = CreateInputField(0, 0, 10, 2, 1, 2);
        f.bordered = true;
        f.SetValue("abcdefghijklmnopqrst");
        for (int i = 0; i < c.lefts; ++i) f.HandleEvent(key(term::KeyArrowLeft));
        f.Draw(t);
        EXPECT_EQ(t.row(1), c.row) << c.what;
        EXPECT_EQ(t.row(0), "+---------+") << c.what;
        EXPECT_EQ(t.row(2), "+---------+") << c.what;
        EXPECT_EQ(t.cell(c.cursorCol, 1).fg, 2) << c.what;
        EXPECT_EQ(t.cell(c.cursorCol, 1).bg, 1) << c.what;
        EXPECT_EQ(t.cell(c.cursorCol - 1, 1).bg, 2) << c.what;
    }
}

TEST(InputField, DrawsTheTextOneRowDownAndOneColumnInWithoutBorder) {
    MemoryTerminal t(8, 3);
    InputField f = CreateInputField(2, 0, 6, 1, 0, 0);
    f.SetValue("a\tb\x1b");
    f.HandleEvent(key(term::KeyArrowLeft));
    f.Draw(t);
    EXPECT_EQ(t.row(0), "        ");
    EXPECT_EQ(t.row(1),
              "   a\xef\xbf\xbd"
              "b\xef\xbf\xbd ");
    EXPECT_EQ(t.cell(6, 1).ch, term::Placeholder);  // the cursor on the control byte
    EXPECT_EQ(t.cell(6, 1).fg, 0);
}

TEST(InputField, NeverEditsOrDrawsOutsideItsValue) {
    // A cursor left before the start by SetValue works as if at the start.
    InputField f = CreateInputField(3, 0, 10, 1, 1, 2);
    type(f, "abcdef");
    for (int i = 0; i < 6; ++i) f.HandleEvent(key(term::KeyArrowLeft));
    f.SetValue("xy");
    ASSERT_EQ(f.cursor, -6);

    MemoryTerminal t(12, 2);
    f.Draw(t);
    EXPECT_EQ(t.row(1), "    xy      ");
    EXPECT_EQ(t.cell(4, 1).bg, 1);  // the cursor is on the x

    f.HandleEvent(key(term::KeyBackspace));
    EXPECT_EQ(f.GetValue(), "xy");
    type(f, "z");
    EXPECT_EQ(f.GetValue(), "zxy");
    EXPECT_EQ(f.cursor, -2);

    f.SetValue("");
    f.HandleEvent(key(term::KeyCtrlU));
    f.HandleEvent(key(term::KeyArrowLeft));
    EXPECT_EQ(f.GetValue(), "");
    EXPECT_EQ(f.cursor, 0);

    // A cursor past the end counts as at the end.
    f.SetValue("ab");
    f.cursor = 3;
    type(f, "c");
    EXPECT_EQ(f.GetValue(), "abc");
}

}  // namespace
