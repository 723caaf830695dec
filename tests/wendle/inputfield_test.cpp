/*
 * Tests a text input field from key events in to cells out. A test builds a field with
 * CreateInputField, sends it events through HandleEvent, then checks the value, the cursor and,
 * after Draw, the cells of a MemoryTerminal. The cursor is a byte offset from the end of the
 * value: 0 is the end, and -2 stands before the last two bytes. Typing or deleting before it
 * therefore normally leaves the number unchanged. SetValue replaces the text but not the cursor,
 * so a cursor moved earlier carries over to the new value.
 */
#include "wendle/inputfield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "term/memory.h"
#include "text/width.h"

namespace {

using term::MemoryTerminal;
using wendle::CreateInputField;
using wendle::InputField;

// Builds a press of a named key; ch stays at its default, so the event carries no character.
term::Event key(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}
// Builds a typed character as one code point, not as UTF-8 bytes; mod takes modifier bits such as
// term::ModAlt.
term::Event chr(char32_t c, uint8_t mod = 0) {
    return term::Event{.type = term::EventType::Key, .mod = mod, .ch = c};
}

// Types ASCII text, one event per char. Each byte of a multi-byte character would go in as a code
// point of its own, so such text needs chr or SetValue instead.
void type(InputField& f, std::string_view s) {
    for (char c : s) {
        // A space goes in as KeySpace, not as a character. The cast stops sign extension: where
        // char is signed, the byte 0xE9 would otherwise become 0xFFFFFFE9 as a char32_t.
        f.HandleEvent(c == ' ' ? key(term::KeySpace) : chr(static_cast<unsigned char>(c)));
    }
}

TEST(InputField, CreatesWithInvertedCursorColours) {
    const InputField f = CreateInputField(1, 2, 30, 2, 7, 9);
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.y, 2);
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.height, 2);
    // The cursor cell swaps the field's colours: foreground 7 on background 9 gives a cursor of 9
    // on 7.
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
    // Appending leaves the offset at 0. Two Left presses then make it -2, between a and b, and the
    // x goes in there without changing it.
    EXPECT_EQ(f.cursor, 0);
    f.HandleEvent(key(term::KeyArrowLeft));
    f.HandleEvent(key(term::KeyArrowLeft));
    type(f, "x");
    EXPECT_EQ(f.GetValue(), "axbc");
    EXPECT_EQ(f.cursor, -2);  // just after the x

    // Both backspace key codes delete the character before the cursor. The bytes after it stay, so
    // the offset is still -2, which is the start once only bc is left.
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
    // The cursor was at -2, so two of the five presses reach the end and the other three must not
    // push it above 0.
    EXPECT_EQ(f.cursor, 0);
    type(f, "d");
    EXPECT_EQ(f.GetValue(), "abcd");
}

// Two Left presses on abcd put the cursor at -2, so Ctrl-U removes ab. The second Ctrl-U starts
// with nothing before the cursor and must leave cd alone.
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

// Each event goes to a new field, so want is what that one event inserts; an empty want means that
// the field ignored it.
TEST(InputField, InsertsEveryTypedCharacterAsUtf8) {
    struct Case {
        term::Event ev;
        std::string want;
        const char* what;
    };
    // The characters cover the UTF-8 lengths from one to four bytes: U+2192, for example, becomes
    // E2 86 92. A surrogate such as U+D800 has no valid UTF-8 form, so nothing is inserted for it.
    const Case cases[] = {
        {chr(U'a'), "a", "letter"},
        {chr(U'7'), "7", "digit"},
        {chr(U'~'), "~", "symbol"},
        {chr(U'"'), "\"", "double quote"},
        {chr(U'a', term::ModAlt), "a", "Alt with a character inserts it"},
        {key(term::KeySpace), " ", "space"},
        {key(term::KeyTab), "\t", "tab"},
        {chr(U'\\'), "\\", "backslash"},
        {chr(0xE9), "\xc3\xa9", "accented letter, two bytes"},
        {chr(0x2192), "\xe2\x86\x92", "arrow, three bytes"},
        {chr(0x1F389), "\xf0\x9f\x8e\x89", "emoji, four bytes"},
        {chr(0x0301), "\xcc\x81", "combining mark"},
        {chr(0x7F), "", "DEL as a character"},
        {chr(0xD800), "", "surrogate"},
        {key(term::KeyEnter), "", "Enter in a single-line field"},
        {key(term::KeyCtrlC), "", "Ctrl-C"},
        {key(term::KeyEsc), "", "Esc"},
        {key(term::KeyArrowUp), "", "arrow up"},
    };
    for (const auto& c : cases) {
        InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
        // HandleEvent returns true for ignored events as well, so its result does not tell whether
        // the value changed.
        EXPECT_TRUE(f.HandleEvent(c.ev));
        EXPECT_EQ(f.GetValue(), c.want) << c.what;
    }
    // Enter inserts a line break once multiline is set; the same key leaves the single-line field
    // in the table empty.
    InputField m = CreateInputField(0, 0, 20, 2, 0, 0);
    m.multiline = true;
    m.HandleEvent(key(term::KeyEnter));
    EXPECT_EQ(m.GetValue(), "\n");
}

// On a new field SetValue leaves the cursor at 0, the end. One Backspace must take both bytes of
// the é, as removing just the last would leave a lone 0xC3.
TEST(InputField, BackspaceRemovesAWholeMultiByteCharacter) {
    InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
    f.SetValue("x\xc3\xa9");
    f.HandleEvent(key(term::KeyBackspace2));
    EXPECT_EQ(f.GetValue(), "x");
}

// A bordered field of width 10 at column 0 covers columns 0 to 10, which leaves nine columns for
// text. Draw shows the part of the value around the cursor: after 10 Left presses the cursor is on
// byte 10, the k, and the view runs from g to o with four bytes on each side, so k is in column 5.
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
        // The field has foreground 1 and background 2, so the cursor cell is 2 on 1. The cell to
        // its left keeps background 2; in the case at the start that cell is the border.
        EXPECT_EQ(t.cell(c.cursorCol, 1).fg, 2) << c.what;
        EXPECT_EQ(t.cell(c.cursorCol, 1).bg, 1) << c.what;
        EXPECT_EQ(t.cell(c.cursorCol - 1, 1).bg, 2) << c.what;
    }
}

// Text starts at x + 1 and y + 1 even with no border, so a field at column 2, row 0 writes from
// column 3 on row 1. Tab and ESC take one placeholder cell each, and the four characters fill
// columns 3 to 6.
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

// SetValue keeps a cursor of -6 over the two bytes of xy; drawing and editing have to limit it
// themselves, as if it were -2.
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
    // The insert also settles the cursor: it now stands right after the z, at -2, and the old -6
    // is gone.
    EXPECT_EQ(f.cursor, -2);

    // In an empty value the start and the end are the same place, so the -2 left from before must
    // end up as 0.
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

namespace {

// One step of an editing script: a key, or a character typed.
struct Step {
    term::Event ev;
};

// Like key, but with modifiers, which the word moves by Ctrl and an arrow need.
Step K(term::Key k, uint8_t mod = 0) {
    return {term::Event{.type = term::EventType::Key, .mod = mod, .key = k}};
}
Step C(char32_t c, uint8_t mod = 0) {
    return {chr(c, mod)};
}
// A paste is one event that holds the whole text, so line breaks in it are not Enter presses and
// go in even when multiline is off.
Step Paste(std::string s) {
    return {term::Event{.type = term::EventType::Key, .key = term::KeyPaste, .text = std::move(s)}};
}

// The steps run in order on a new field that holds start. The cursor is checked as well as the
// value, because an edit can give the right bytes and still leave the cursor inside a character.
struct EditCase {
    const char* what;
    std::string start;  // value set; the cursor starts at the end
    std::vector<Step> steps;
    std::string want;  // the value, byte for byte
    int cursor;        // bytes from the end
};

}  // namespace

// Moves and deletions go by whole characters, whatever their length in bytes. On São two Left
// presses take the cursor from 0 to -1 and then to -3, past both bytes of the ã, so the X lands
// right after the S. A base and its combining mark count as one: with an x behind them, Left gives
// -1 and then -4.
TEST(InputField, EditsByWholeCharacters) {
    const std::string sao = "S\xc3\xa3o";                 // São: ã is two bytes
    const std::string yama = "\xe5\xb1\xb1\xe7\x94\xb0";  // 山田: three bytes each
    const std::string party = "a\xf0\x9f\x8e\x89z";       // a🎉z: four bytes
    const std::string eAcute = "e\xcc\x81";               // e with a combining acute
    // Some edits join the bytes around the cursor into one character, and the cursor must then
    // move past it. Typing e at -3 before a lone mark would leave the cursor between the two, so
    // it ends at -1, after both. Deleting the x between E2 and 86 92 forms an arrow with the
    // cursor at -2 inside it, so it ends at 0.
    const EditCase cases[] = {
        {"ASCII: Left, Left, X",
         "abc",
         {K(term::KeyArrowLeft), K(term::KeyArrowLeft), C('X')},
         "aXbc",
         -2},
        {"two-byte: Left, Left, X lands before the whole character",
         sao,
         {K(term::KeyArrowLeft), K(term::KeyArrowLeft), C('X')},
         "SX\xc3\xa3o",
         -3},
        {"two-byte: Backspace after it",
         sao,
         {K(term::KeyArrowLeft), K(term::KeyBackspace2)},
         "So",
         -1},
        {"three-byte: Left then Delete",
         yama,
         {K(term::KeyArrowLeft), K(term::KeyDelete)},
         "\xe5\xb1\xb1",
         0},
        {"three-byte: Backspace twice",
         yama,
         {K(term::KeyBackspace), K(term::KeyBackspace)},
         "",
         0},
        {"four-byte: Left twice, Right, Backspace",
         party,
         {K(term::KeyArrowLeft), K(term::KeyArrowLeft), K(term::KeyArrowRight),
          K(term::KeyBackspace2)},
         "az",
         -1},
        {"invalid byte counts as one character and stays",
         "a\xff"
         "b",
         {K(term::KeyArrowLeft), K(term::KeyArrowLeft), C('X')},
         "aX\xff"
         "b",
         -2},
        {"invalid byte deleted alone",
         "a\xff\xfe"
         "b",
         {K(term::KeyArrowLeft), K(term::KeyBackspace)},
         "a\xff"
         "b",
         -1},
        {"truncated sequence is bytes of its own",
         "a\xe2\x86",
         {K(term::KeyBackspace)},
         "a\xe2",
         0},
        {"combining mark goes with its base",
         eAcute + "x",
         {K(term::KeyArrowLeft), K(term::KeyArrowLeft), C('Y')},
         "Y" + eAcute + "x",
         -4},
        {"Backspace removes the base and its mark", "a" + eAcute, {K(term::KeyBackspace2)}, "a", 0},
        {"a base typed before a lone mark takes it: the cursor goes after both",
         "\xcc\x81x",
         {K(term::KeyHome), C('e')},
         eAcute + "x",
         -1},
        {"halves of a sequence that meet become one character",
         "\xe2x\x86\x92",
         {K(term::KeyArrowLeft), K(term::KeyArrowLeft), K(term::KeyBackspace)},
         "\xe2\x86\x92",
         0},
        {"typed non-ASCII in the middle",
         "ab",
         {K(term::KeyArrowLeft), C(0xE9), C(0x5C71), C(0x1F389)},
         "a\xc3\xa9\xe5\xb1\xb1\xf0\x9f\x8e\x89"
         "b",
         -1},
        {"Home and End",
         sao,
         {K(term::KeyHome), C('<'), K(term::KeyEnd), C('>')},
         "<" + sao + ">",
         0},
        {"Ctrl-A and Ctrl-E",
         "bc",
         {K(term::KeyCtrlA), C('a'), K(term::KeyCtrlE), C('d')},
         "abcd",
         0},
        {"Delete at the end changes nothing", sao, {K(term::KeyDelete)}, sao, 0},
        {"Ctrl-W removes the word before the cursor",
         "na\xc3\xafve \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87",
         {K(term::KeyCtrlW)},
         "na\xc3\xafve ",
         0},
        {"Ctrl-W skips blanks first", "one two  ", {K(term::KeyCtrlW)}, "one ", 0},
        {"Ctrl-Left and Ctrl-Right by words",
         "alpha be\xc3\xa7 gamma",
         {K(term::KeyArrowLeft, term::ModCtrl), K(term::KeyArrowLeft, term::ModCtrl), C('['),
          K(term::KeyArrowRight, term::ModCtrl), C(']')},
         "alpha [be\xc3\xa7] gamma",
         -6},
        {"Alt-b and Alt-f by words",
         "one-two three",
         {C('b', term::ModAlt), C('b', term::ModAlt), C('f', term::ModAlt), C('|')},
         "one-two| three",
         -6},
        {"Ctrl-U keeps the rest whole",
         "\xc3\xa9t\xc3\xa9",
         {K(term::KeyArrowLeft), K(term::KeyCtrlU)},
         "\xc3\xa9",
         -2},
        {"paste inserts as it is, line breaks included",
         "[]",
         {K(term::KeyArrowLeft), Paste("{\"k\":\n \"Zo\xc3\xab\"}\t\\")},
         "[{\"k\":\n \"Zo\xc3\xab\"}\t\\]",
         -1},
    };
    // In the word cases a move back stops at the start of a word and a move forward at its end,
    // and a hyphen separates words. From the end of "one-two three", Alt-b gives -5 and then -9,
    // before "two"; Alt-f gives -6, right after it.
    for (const auto& c : cases) {
        InputField f = CreateInputField(0, 0, 20, 2, 0, 0);
        f.SetValue(c.start);
        for (const Step& s : c.steps) f.HandleEvent(s.ev);
        EXPECT_EQ(f.GetValue(), c.want) << c.what;
        EXPECT_EQ(f.cursor, c.cursor) << c.what;
    }
}

// The view is measured in columns, not in bytes. Nine columns hold four two-column characters and
// one column more: at the end the blank cursor takes it, and elsewhere it stays blank because half
// a wide character must not be drawn.
TEST(InputField, ScrollingKeepsTheCursorCharacterWhole) {
    struct Case {
        std::string value;
        int lefts;
        std::string row;  // the field's text row, border included
        const char* what;
    };
    const std::string yama = "\xe5\xb1\xb1";  // 山, two columns
    std::string wide;
    for (int i = 0; i < 8; ++i) wide += yama;  // 16 columns
    const Case cases[] = {
        {wide, 0, "|" + yama + yama + yama + yama + " |",
         "at the end: four wide and the blank cursor"},
        {wide, 8, "|" + yama + yama + yama + yama + " |",
         "at the start: cut before a character that does not fit"},
        {wide, 4, "|" + yama + yama + yama + yama + " |", "in the middle"},
        {"ab" + wide, 0, "|" + yama + yama + yama + yama + " |", "ASCII scrolled away"},
        {"\xc3\xa9\xcc\x81"
         "abcdefghij",
         11,
         "|\xc3\xa9\xcc\x81"
         "abcdefgh|",
         "a mark stays on its base at the cursor"},
    };
    // In the last case the é with its mark is one of 11 characters, so 11 Left presses reach the
    // start.
    for (const auto& c : cases) {
        MemoryTerminal t(11, 3);
        InputField f = CreateInputField(0, 0, 10, 2, 1, 2);
        f.bordered = true;
        f.SetValue(c.value);
        for (int i = 0; i < c.lefts; ++i) f.HandleEvent(key(term::KeyArrowLeft));
        f.Draw(t);
        // The row text holds a wide character once although it fills two cells, so the column of
        // the border is checked separately by cell.
        EXPECT_EQ(t.row(1), c.row) << c.what;
        // Never half a wide character at either end of the view.
        EXPECT_NE(t.cell(1, 1).ch, term::WideTail) << c.what;
        EXPECT_EQ(t.cell(10, 1).ch, U'|') << c.what;
    }
}

// Sends 300 fields 40 random events each and checks the cursor and the drawn border after every
// event. The first failed ASSERT ends the whole test.
TEST(InputField, RandomEditsKeepTheCursorOnACharacterBoundary) {
    // Lone marks, invalid bytes and cut-off sequences are mixed in, so that a deletion can bring a
    // mark next to a new base.
    const std::string pieces[] = {
        "a",    " ",        "\xc3\xa9", "\xe5\xb1\xb1", "\xf0\x9f\x8e\x89", "\xcc\x81",
        "\xff", "\xe2\x86", "-"};
    const term::Event keys[] = {
        key(term::KeyArrowLeft),
        key(term::KeyArrowRight),
        key(term::KeyBackspace2),
        key(term::KeyDelete),
        key(term::KeyCtrlW),
        key(term::KeyHome),
        key(term::KeyEnd),
        key(term::KeyCtrlU),
        chr(0x5C71),
        chr(U'x'),
        chr(0x0301),
        chr(U'b', term::ModAlt),
        chr(U'f', term::ModAlt),
        term::Event{.type = term::EventType::Key, .mod = term::ModCtrl, .key = term::KeyArrowLeft},
    };
    // A linear congruential generator with a fixed seed repeats the same events on each run, so a
    // failure can be reproduced. Unsigned overflow wraps by definition, and the shift drops the
    // low bits, which have short periods.
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 300; ++round) {
        InputField f = CreateInputField(0, 0, 8, 2, 1, 2);
        f.bordered = true;
        std::string v;
        for (int i = static_cast<int>(next() % 10); i > 0; --i)
            v += pieces[next() % std::size(pieces)];
        f.SetValue(v);
        for (int step = 0; step < 40; ++step) {
            // This has to be a copy: HandleEvent changes the value, and the failure message shows
            // the old one.
            const std::string before = f.GetValue();
            f.HandleEvent(keys[next() % std::size(keys)]);
            const std::string& now = f.GetValue();
            // Both bounds must hold before the offset is computed; a cursor further back than the
            // size would make the size_t subtraction wrap around.
            ASSERT_LE(-f.cursor, static_cast<int>(now.size()));
            ASSERT_LE(f.cursor, 0);
            const size_t at = now.size() - static_cast<size_t>(-f.cursor);
            // The cursor is where a character starts (or at the end).
            bool boundary = at == now.size();
            // Walks the value from byte 0, because where a character starts depends on the bytes
            // before it. In "a山", four bytes long, the cursor may be at 0, 1 or 4, but not at 2 or
            // 3. The loop relies on glyphAt returning a length above zero.
            for (size_t pos = 0; pos < now.size() && !boundary;
                 pos += text::glyphAt(now, pos).len) {
                boundary = pos == at;
            }
            ASSERT_TRUE(boundary) << testing::PrintToString(before) << " -> "
                                  << testing::PrintToString(now) << " at " << at;
            // A new terminal for each step keeps cells of an earlier drawing from affecting the
            // check. Width 8 puts the right border in column 8, so column 9 must still be blank.
            MemoryTerminal t(12, 4);
            f.Draw(t);
            ASSERT_EQ(t.cell(8, 1).ch, U'|');  // the view never spills over the border
            ASSERT_EQ(t.cell(9, 1).ch, U' ');
        }
    }
}
