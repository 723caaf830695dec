// The value view on the in-memory terminal, compared as whole screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/valueview_fixture.h"

namespace {

TEST(ValueView, PrettyPrintsJSONAndScrollsToItsEnd) {
    Fixture f(40, 7, R"({"name":"Zo\u00eb","tags":["a","b"],"n":{}})");
    f.open();
    EXPECT_EQ(f.view->formName(), "JSON");
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key                            \n"
              "{                                       \n"
              "  \"name\": \"Zo\\u00eb\",                   \n"
              "  \"tags\": [                             \n"
              "    \"a\",                                \n"
              "    \"b\"                                 \n"
              "JSON \u00b7 43 bytes \u00b7 76% \u00b7 /: search \u00b7 t: \u2026");
    f.press(chr('G'));
    EXPECT_EQ(f.screen(),
              "bucket \u2192 key                            \n"
              "    \"a\",                                \n"
              "    \"b\"                                 \n"
              "  ],                                    \n"
              "  \"n\": {}                               \n"
              "}                                       \n"
              "JSON \u00b7 43 bytes \u00b7 100% \u00b7 /: search \u00b7 t:\u2026");
    // t: the raw text, then hex, then back to JSON.
    f.press(chr('t'));
    EXPECT_EQ(f.view->formName(), "text");
    EXPECT_EQ(f.view->top(), 0u);
    f.press(chr('t'));
    EXPECT_EQ(f.view->formName(), "hex");
    f.press(chr('t'));
    EXPECT_EQ(f.view->formName(), "JSON");
    EXPECT_FALSE(f.view->handleKeyEvent(chr('q')));
}

TEST(ValueView, BinaryValuesShowAsAHexDump) {
    std::string v(
        "\x00\x01\x02"
        "ABC\xff\x7f",
        8);
    v += std::string(20, 'z');
    Fixture f(80, 5, v);
    f.open();
    EXPECT_EQ(f.view->formName(), "hex");
    const std::string s = f.screen();
    EXPECT_EQ(f.t.row(1),
              "00000000  00 01 02 41 42 43 ff 7f  7a 7a 7a 7a 7a 7a 7a 7a  ...ABC..zzzzzzzz    ");
    EXPECT_EQ(f.t.row(2),
              "00000010  7a 7a 7a 7a 7a 7a 7a 7a  7a 7a 7a 7a              zzzzzzzzzzzz        ");
    EXPECT_EQ(f.t.row(3), std::string(80, ' '));
    f.press(chr('j'));  // the whole dump fits: nothing to scroll
    EXPECT_EQ(f.view->top(), 0u);
}

// Rows laid out going down are the rows met going up, in every kind of text: short and
// long lines, characters of several bytes across the places where long lines are cut,
// a final line feed or none.
TEST(ValueView, ScrollingUpMeetsTheRowsMetGoingDown) {
    std::string doc;
    for (int i = 0; i < 40; ++i) doc += "line " + std::to_string(i) + "\n";
    doc += std::string(16380, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(20000, 'y');
    doc += "\n\n\xe5\xb1\xb1\xe7\x94\xb0 end";
    for (const std::string& v : {doc, doc + "\n", std::string("short")}) {
        Fixture f(37, 5, v);
        f.open();
        ASSERT_EQ(f.view->formName(), "text");
        std::vector<size_t> down{f.view->top()};
        for (;;) {
            f.press(chr('j'));
            if (f.view->top() == down.back()) break;
            down.push_back(f.view->top());
        }
        f.press(chr('G'));
        EXPECT_EQ(f.view->top(), down.back());
        std::vector<size_t> up{f.view->top()};
        while (f.view->top() != 0) {
            f.press(chr('k'));
            ASSERT_LT(f.view->top(), up.back());
            up.push_back(f.view->top());
        }
        EXPECT_EQ(std::vector<size_t>(up.rbegin(), up.rend()), down);
        // Page keys land on the same rows.
        f.press(key(term::KeyPgdn));
        EXPECT_EQ(f.view->top(), down[std::min<size_t>(3, down.size() - 1)]);
        f.press(key(term::KeyHome));
        EXPECT_EQ(f.view->top(), 0u);
    }
}

TEST(ValueView, LastScreenOfALongValue) {
    std::string v;
    for (int i = 0; i < 5000; ++i) v += "row " + std::to_string(i) + "\n";
    Fixture f(20, 5, v);
    f.open();
    f.press(chr('G'));
    // Called for its drawing: the checks below read the terminal's rows.
    f.screen();
    EXPECT_EQ(f.t.row(1), "row 4997            ");
    EXPECT_EQ(f.t.row(3), "row 4999            ");
    f.press(chr('k'));
    f.screen();
    EXPECT_EQ(f.t.row(1), "row 4996            ");
    // Short lines are never cut, wherever they fall in the value.
    f.press(chr('g'));
    // Three rows a page reach the end of 5000 rows after about 1667 pages, so 2000 is a bound that
    // the break comes before.
    for (int page = 0; page < 2000; ++page) {
        f.screen();
        for (int y = 1; y <= 3; ++y) {
            // A row cut in two would leave a piece that does not start with "row ".
            ASSERT_EQ(f.t.row(y).rfind("row ", 0), 0u) << "page " << page << ": " << f.t.row(y);
        }
        const size_t before = f.view->top();
        f.press(key(term::KeyPgdn));
        if (f.view->top() == before) break;
    }
}

TEST(ValueView, WriteAsksBeforeReplacingAFile) {
    Fixture f(60, 12, "abc");
    f.open();
    f.press(chr('w'));
    for (char c : std::string("taken")) f.press(chr(static_cast<char32_t>(c)));
    f.press(key(term::KeyEnter));
    EXPECT_NE(f.screen().find("File 'taken' exists. Overwrite? (y/n)"), std::string::npos);
    f.press(chr('n'));
    EXPECT_EQ(f.writes, std::vector<std::string>{"taken new"});
    EXPECT_EQ(f.view->message(), "Nothing written.");

    f.press(chr('w'));
    for (char c : std::string("taken")) f.press(chr(static_cast<char32_t>(c)));
    f.press(key(term::KeyEnter));
    f.press(chr('y'));
    // The second round adds two entries: the refused first try, then the overwrite after y.
    EXPECT_EQ(f.writes, (std::vector<std::string>{"taken new", "taken new", "taken overwrite"}));
    EXPECT_EQ(f.view->message(), "Value written to file: taken");

    f.press(chr('w'));
    for (char c : std::string("fresh")) f.press(chr(static_cast<char32_t>(c)));
    f.press(key(term::KeyEnter));
    EXPECT_EQ(f.writes.back(), "fresh new");
    // Esc in the dialog closes the dialog, not the view.
    f.press(chr('w'));
    f.press(key(term::KeyEsc));
    EXPECT_TRUE(f.view->handleKeyEvent(chr('j')));
}

}  // namespace

// As in less: Space a screen on, Ctrl-D and Ctrl-U half a screen.
TEST(ValueView, CtrlDAndCtrlUScrollHalfAScreenSpaceAWholeOne) {
    std::string v;
    for (int i = 0; i < 100; ++i)
        v += "line" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    Fixture f(40, 12, v);  // ten rows of text between the title and the footer
    f.open();
    (void)f.screen();
    auto topLine = [&] { return v.substr(f.view->top(), 6); };
    f.press(key(term::KeyCtrlD));
    EXPECT_EQ(topLine(), "line05");
    f.press(key(term::KeySpace));
    EXPECT_EQ(topLine(), "line15");
    f.press(key(term::KeyCtrlU));
    EXPECT_EQ(topLine(), "line10");
    f.press(key(term::KeyCtrlU));
    f.press(key(term::KeyCtrlU));
    f.press(key(term::KeyCtrlU));
    EXPECT_EQ(f.view->top(), 0u);
}
