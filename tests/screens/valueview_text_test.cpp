// The value view's text drawn by display width, its wrapping, search and line numbers,
// compared as whole screens on the in-memory terminal.
#include <gtest/gtest.h>

#include <string>

#include "screens/valueview_fixture.h"

namespace {

// The marked columns of row y: '^' in the cursor's colours (the match last found), '~' in
// reverse video (the other matches).
std::string markedColumns(const term::MemoryTerminal& t, int y) {
    std::string out;
    for (int x = 0; x < t.width(); ++x) {
        const term::MemoryTerminal::Cell& c = t.cell(x, y);
        out += c.bg == defaultStyle().cursorBg ? '^' : (c.fg & term::AttrReverse) != 0 ? '~' : ' ';
    }
    return out;
}

TEST(ValueViewText, WideCharactersInJSONAndText) {
    Fixture f(24, 8,
              "[\"\u65e5\u672c\u8a9e\",\"\u0440\u0443\u0441\u0441\u043a\u0438\u0439\","
              "\"\ud55c\uad6d\uc5b4\",\"\U0001F600\U0001F389\",\"Zoe\u0308\",\"a\\tb\"]");
    f.open();
    ASSERT_EQ(f.view->formName(), "JSON");
    // Each row is 24 columns: a wide character counts two, a mark none.
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key            \n"
              "[                       \n"
              "  \"\u65e5\u672c\u8a9e\",             \n"
              "  \"\u0440\u0443\u0441\u0441\u043a\u0438\u0439\",            \n"
              "  \"\ud55c\uad6d\uc5b4\",             \n"
              "  \"\U0001F600\U0001F389\",               \n"
              "  \"Zoe\u0308\",                \n"
              "JSON \u00b7 68 bytes \u00b7 88% \u00b7\u2026");
    EXPECT_EQ(f.t.cell(3, 2).ch, U'\u65e5');
    EXPECT_EQ(f.t.cell(4, 2).ch, term::WideTail);
    EXPECT_EQ(f.t.cell(5, 6).marks, U"\u0308");
    // As text: a wide character that does not fit the row's last column starts the next.
    f.press(chr('t'));
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key            \n"
              "[\"\u65e5\u672c\u8a9e\",\"\u0440\u0443\u0441\u0441\u043a\u0438\u0439\",\"\ud55c \n"
              "\uad6d\uc5b4\",\"\U0001F600\U0001F389\",\"Zoe\u0308\",\"a\\tb\n"
              "\"]                      \n"
              "                        \n"
              "                        \n"
              "                        \n"
              "text \u00b7 68 bytes \u00b7 100% \u2026");
}

TEST(ValueViewText, ALongTitleKeepsItsEnd) {
    Fixture f(12, 4, "v");
    f.title = "\u65e5\u672c \u2192 \u8a9e\u306e \u2192 \u30ad\u30fc";
    f.open();
    f.screen();
    EXPECT_EQ(f.t.row(0), "\u2026\u8a9e\u306e \u2192 \u30ad\u30fc");
}

TEST(ValueViewText, TabsMarksEmojiAndControls) {
    Fixture f(20, 8, "a\tb\tc\n\U0001F600x\ne\u0301\u0301z\n12345678\tX\n\x01\x7f\xff|");
    f.open();
    f.press(chr('t'));  // opened as hex: the bytes are not text
    ASSERT_EQ(f.view->formName(), "text");
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key        \n"
              "a       b       c   \n"
              "\U0001F600x                 \n"
              "e\u0301\u0301z                  \n"
              "12345678        X   \n"
              "\ufffd\ufffd\ufffd|                \n"
              "                    \n"
              "text \u00b7 34 bytes \u00b7 1\u2026");
    EXPECT_EQ(f.t.cell(0, 3).marks, U"\u0301\u0301");
    EXPECT_EQ(f.t.cell(1, 3).ch, U'z');
}

TEST(ValueViewText, WordWrapAndCharacterWrap) {
    Fixture f(18, 8, "the quick brown fox jumps over the lazy dog\na bcdefghijklmnopqrstuvwxyz");
    f.open();
    const std::string body =
        "the quick brown   \n"
        "fox jumps over the\n"
        "lazy dog          \n"
        "a bcdefghijklmnopq\n"
        "rstuvwxyz         \n";
    EXPECT_EQ(f.screen(), "bucket \u2192 key      \n" + body +
                              "                  \n"
                              "text \u00b7 71 bytes \u00b7\u2026");
    f.press(chr('W'));
    EXPECT_FALSE(f.view->wordWrap());
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key      \n"
              "the quick brown fo\n"
              "x jumps over the l\n"
              "azy dog           \n"
              "a bcdefghijklmnopq\n"
              "rstuvwxyz         \n"
              "                  \n"
              "Wrapping at chara\u2026");
    // Scrolled into the middle of a line, the top row stays on the text it showed.
    Fixture g(18, 4, f.value);
    g.open();
    g.press(chr('W'));
    g.press(chr('j'));
    EXPECT_EQ(g.view->top(), 18u);
    g.press(chr('W'));
    EXPECT_EQ(g.view->top(), 16u);
    g.screen();
    EXPECT_EQ(g.t.row(1), "fox jumps over the");
}

TEST(ValueViewText, LineNumbersCountLinesNotRows) {
    std::string v;
    for (int i = 1; i <= 12; ++i) {
        v += "line " + std::to_string(i) + (i == 3 ? " is long enough to wrap twice over" : "") +
             "\n";
    }
    Fixture f(20, 6, v);
    f.open();
    f.press(chr('#'));
    EXPECT_TRUE(f.view->lineNumbers());
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key        \n"
              " 1 line 1           \n"
              " 2 line 2           \n"
              " 3 line 3 is long   \n"
              "   enough to wrap   \n"
              "text \u00b7 121 bytes \u00b7 \u2026");
    f.press(chr('G'));
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key        \n"
              " 9 line 9           \n"
              "10 line 10          \n"
              "11 line 11          \n"
              "12 line 12          \n"
              "text \u00b7 121 bytes \u00b7 \u2026");
    f.press(chr('g'));
    f.press(chr('j'));
    f.press(chr('j'));
    f.press(chr('j'));
    f.screen();
    EXPECT_EQ(f.t.row(1), "   enough to wrap   ");
    EXPECT_EQ(f.t.row(2), "   twice over       ");
    EXPECT_EQ(f.t.row(3), " 4 line 4           ");
    // Off again: the text takes the whole width, from the row that holds the top's text.
    f.press(chr('#'));
    f.screen();
    EXPECT_EQ(f.t.row(1), "line 3 is long enoug");
    EXPECT_EQ(f.t.row(2), "h to wrap twice over");
    EXPECT_EQ(f.t.row(3), "line 4              ");
}

TEST(ValueViewText, SearchMarksMatchesAndWalksThemRound) {
    Fixture f(30, 6, "one fox\ntwo\nthree Fox\nfour\nfive\nsix\nseven\neight fox\nnine");
    f.open();
    f.press(chr('/'));
    f.type("fox");
    // What is typed shows on the footer row, the cursor after it.
    f.screen();
    EXPECT_EQ(f.t.row(5), "/fox                          ");
    EXPECT_EQ(f.t.cell(4, 5).bg, defaultStyle().defaultFg);
    f.press(key(term::KeyEnter));
    const std::string top =
        "bucket \u2192 key                  \n"
        "one fox                       \n"
        "two                           \n"
        "three Fox                     \n"
        "four                          \n";
    EXPECT_EQ(f.screen(), top + "text \u00b7 56 bytes \u00b7 48% \u00b7 /: se\u2026");
    // No capital typed: any case matches, and every match on screen is marked.
    EXPECT_EQ(markedColumns(f.t, 1), "    ^^^                       ");
    EXPECT_EQ(markedColumns(f.t, 2), std::string(30, ' '));
    EXPECT_EQ(markedColumns(f.t, 3), "      ~~~                     ");
    f.press(chr('n'));  // "three Fox": on screen already, nothing scrolls
    EXPECT_EQ(f.screen(), top + "text \u00b7 56 bytes \u00b7 48% \u00b7 /: se\u2026");
    EXPECT_EQ(markedColumns(f.t, 1), "    ~~~                       ");
    EXPECT_EQ(markedColumns(f.t, 3), "      ^^^                     ");
    f.press(chr('n'));
    const std::string end =
        "bucket \u2192 key                  \n"
        "six                           \n"
        "seven                         \n"
        "eight fox                     \n"
        "nine                          \n";
    EXPECT_EQ(f.screen(), end + "text \u00b7 56 bytes \u00b7 100% \u00b7 /: s\u2026");
    EXPECT_EQ(markedColumns(f.t, 3), "      ^^^                     ");
    f.press(chr('n'));
    EXPECT_EQ(f.screen(), top + "Search wrapped around         ");
    f.press(chr('N'));
    EXPECT_EQ(f.screen(), end + "Search wrapped around         ");
    f.press(chr('N'));
    EXPECT_EQ(f.view->top(), 12u);  // "three Fox" put at the top
    EXPECT_EQ(f.view->message(), "");
    f.press(chr('g'));

    // A capital asks for that case; what is not there is said so.
    f.press(chr('/'));
    f.type("Fox");
    f.press(key(term::KeyEnter));
    f.screen();
    EXPECT_EQ(markedColumns(f.t, 1), std::string(30, ' '));
    EXPECT_EQ(markedColumns(f.t, 3), "      ^^^                     ");
    f.press(chr('/'));
    f.type("wolf");
    f.press(key(term::KeyEnter));
    EXPECT_EQ(f.view->message(), "No match");
    f.press(chr('/'));
    f.type("\\x6");
    f.press(key(term::KeyEnter));
    EXPECT_EQ(f.view->message(), "Not a search: \\x6 (\\x needs pairs of hex digits)");
    // Text longer than the row scrolls: its end and the cursor stay in view.
    f.press(chr('/'));
    f.type("abcdefghijklmnopqrstuvwxyz0123456789");
    f.screen();
    EXPECT_EQ(f.t.row(5), "/ijklmnopqrstuvwxyz0123456789 ");
    f.press(key(term::KeyEsc));
    // Esc and Ctrl-C close the prompt, not the view.
    for (term::Key k : {term::KeyEsc, term::KeyCtrlC}) {
        f.press(chr('/'));
        f.type("six");
        f.press(key(k));
        EXPECT_EQ(f.view->top(), 0u);
        EXPECT_EQ(f.screen(), top + "text \u00b7 56 bytes \u00b7 48% \u00b7 /: se\u2026");
    }
}

TEST(ValueViewText, SearchInTheHexDump) {
    std::string v(40, '\0');
    v.replace(20, 3,
              "\x01\xfe"
              "A",
              3);
    Fixture f(80, 5, v);
    f.open();
    ASSERT_EQ(f.view->formName(), "hex");
    f.press(chr('/'));
    f.type("\\x01");  // one byte: "\x" and two hex digits
    f.press(key(term::KeyEnter));
    f.screen();
    EXPECT_EQ(f.t.row(2),
              "00000010  00 00 00 00 01 fe 41 00  00 00 00 00 00 00 00 00  ......A........."
              "    ");
    EXPECT_EQ(markedColumns(f.t, 2),
              std::string(22, ' ') + "^^" + std::string(40, ' ') + "^" + std::string(15, ' '));
    // Text matches the bytes as they are: "A" is the byte 41 of the dump.
    f.press(chr('/'));
    f.type("A");
    f.press(key(term::KeyEnter));
    f.screen();
    EXPECT_EQ(markedColumns(f.t, 2),
              std::string(28, ' ') + "^^" + std::string(36, ' ') + "^" + std::string(13, ' '));
}

// A search through a large value runs in steps between keys: keys are answered meanwhile,
// Esc or Ctrl-C stops it, and left alone it ends on the match.
TEST(ValueViewText, ASearchRunsInStepsAndStops) {
    std::string v(25'000'000, 'x');
    for (size_t i = 99; i < v.size(); i += 100) v[i] = '\n';
    v += "needle\n";
    Fixture f(40, 6, v);
    f.open();
    f.view->setSearchSlice(std::chrono::nanoseconds(0));
    f.view->setProgressDelay(std::chrono::nanoseconds(0));
    for (term::Key stop : {term::KeyEsc, term::KeyCtrlC}) {
        f.press(chr('/'));
        f.type("needle");
        f.press(key(term::KeyEnter));
        ASSERT_TRUE(f.view->searching());
        EXPECT_TRUE(f.view->busy());
        f.screen();
        EXPECT_EQ(f.t.row(5).rfind("Searching: ", 0), 0u) << f.t.row(5);
        f.press(chr('j'));  // answered while the search goes on
        EXPECT_EQ(f.view->top(), 40u);
        EXPECT_TRUE(f.view->searching());
        f.press(key(stop));
        EXPECT_FALSE(f.view->searching());
        EXPECT_EQ(f.view->message(), "Search cancelled");
        f.press(chr('g'));
    }
    f.press(chr('/'));
    f.type("needle");
    f.press(key(term::KeyEnter));
    int steps = 0;
    while (f.view->busy()) {
        f.view->work();
        ++steps;
    }
    EXPECT_GT(steps, 2);
    f.screen();
    EXPECT_EQ(f.t.row(4), "needle                                  ");
    EXPECT_EQ(markedColumns(f.t, 4), "^^^^^^" + std::string(34, ' '));
}

// Every key on an empty value and on one of a single wide character in a screen of one
// column: nothing to lay out is no fault.
TEST(ValueViewText, EmptyAndNarrow) {
    for (auto [w, v] : {std::pair{20, std::string()}, {1, std::string("\u65e5\n\t")}}) {
        Fixture f(w, 4, v);
        f.open();
        for (char32_t c : std::u32string(U"jkGgW#Wt#tt")) {
            f.press(chr(c));
            f.screen();
        }
        f.press(chr('/'));
        f.type("x");
        f.press(key(term::KeyEnter));
        EXPECT_EQ(f.view->message(), "No match");
        f.press(key(term::KeyPgdn));
        f.press(key(term::KeyPgup));
        f.screen();
        EXPECT_EQ(f.view->top(), 0u);
    }
}

TEST(ValueViewText, CtrlCLeavesTheView) {
    Fixture f(40, 10, "some text");
    f.open();
    // In the write dialog Ctrl-C closes the dialog only.
    f.press(chr('w'));
    f.press(key(term::KeyCtrlC));
    EXPECT_EQ(f.screen().find("Write the value"), std::string::npos);
    EXPECT_TRUE(f.writes.empty());
    EXPECT_FALSE(f.view->handleKeyEvent(key(term::KeyCtrlC)));
}

// Above the limit of JSON layout a JSON value is shown as its text, and the footer says why.
TEST(ValueViewText, LargeJSONIsShownAsTextAndSaysSo) {
    std::string v = "[";
    while (v.size() <= (size_t{16} << 20)) v += "1,\n";
    v += "1]";
    Fixture f(120, 5, v);
    f.open();
    EXPECT_EQ(f.view->formName(), "text");
    f.screen();
    EXPECT_NE(f.t.row(4).find("JSON layout is off above 16 MiB: shown as text"), std::string::npos)
        << f.t.row(4);
    // Not for a large value that is not JSON.
    Fixture g(120, 5, std::string(17 << 20, 'a'));
    g.open();
    g.screen();
    EXPECT_EQ(g.t.row(4).find("JSON layout"), std::string::npos);
}

}  // namespace
