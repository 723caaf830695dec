// Drawing of the browser screen: layout, tree rows, details pane, header and footer.
#include <gtest/gtest.h>

#include "browser_fixture.h"

using namespace browser_test;
using namespace std::chrono_literals;

namespace {

// fruit (expanded: apple = red, kiwi = green, nested dried), veg (collapsed).
std::unique_ptr<VornDB> fruitModel() {
    auto m = std::make_unique<VornDB>();
    VornBucket& fruit = m->addBucket("fruit");
    fruit.addBucket("dried").addPair("fig", "brown");
    fruit.addPair("apple", "red");
    fruit.addPair("kiwi", "green");
    m->addBucket("veg").addPair("leek", "white");
    m->buckets[0].setExpanded(true);
    return m;
}

// One bucket "b" holding n pairs k00, k01, ... with value v, expanded.
std::unique_ptr<VornDB> longModel(int n, const std::string& v = "v") {
    auto m = std::make_unique<VornDB>();
    VornBucket& b = m->addBucket("b");
    for (int i = 0; i < n; ++i) {
        b.addPair((i < 10 ? "k0" : "k") + std::to_string(i), v);
    }
    b.setExpanded(true);
    return m;
}

// The whole screen, each row without its trailing blanks. A screen written as a raw
// string starts on the line after R"( for readability: that first line feed is dropped.
std::string screen(const Browser& b) {
    std::string out;
    for (int y = 0; y < b.t.height(); ++y) {
        if (y > 0) out += '\n';
        out += b.trimmed(y);
    }
    return out;
}

void expectScreen(const Browser& b, std::string_view want) {
    if (!want.empty() && want.front() == '\n') want.remove_prefix(1);
    const std::string got = screen(b);
    EXPECT_EQ(got, want) << "drawn:\n" << got << "\nwanted:\n" << want;
}

}  // namespace

TEST(BrowserDraw, NarrowTerminalHasNoDetailsPaneAndFillsPairRows) {
    Browser b(80, 24, fruitModel());
    b.screen->setCurrentPath({"fruit", "apple"});
    b.draw();
    expectScreen(b, R"(
                                vornview: test.db
================================================================================
  - fruit
    + dried
    apple: red
    kiwi: green
  + veg
















Press '?' for help)");
    // The cursor colours of a pair span the whole tree width; other rows keep the default.
    for (int x = 0; x < 80; ++x) ASSERT_EQ(b.t.cell(x, 4).bg, b.style.cursorBg) << x;
    EXPECT_EQ(b.t.cell(0, 5).bg, b.style.defaultBg);
}

TEST(BrowserDraw, WideTerminalShowsDetailsWrappedAt39Bytes) {
    std::string value(100, 'x');
    auto m = std::make_unique<VornDB>();
    m->addBucket("b").addPair("k", value);
    m->buckets[0].setExpanded(true);
    Browser b(81, 24, std::move(m));
    b.screen->setCurrentPath({"b", "k"});
    b.draw();
    // Tree 40 wide, the divider in column 40, the details from column 42. "Value: " and
    // 100 bytes: rows of 38 bytes, continued under the text after the label.
    expectScreen(b, R"(
                                 vornview: test.db
========================================|========================================
  - b                                   | Path: b → k
    k: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...| Key: k
                                        | Value: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
                                        |        xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
                                        |        xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
                                        |        xxxxxxx
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
                                        |
Press '?' for help)");
    // The pair row is filled to 40 columns in the cursor's colours.
    EXPECT_EQ(b.t.cell(39, 3).bg, b.style.cursorBg);
    EXPECT_NE(b.t.cell(41, 3).bg, b.style.cursorBg);
}

TEST(BrowserDraw, TreeRowsAreCutWithDots) {
    struct Case {
        const char* what;
        std::string name;  // a top-level bucket name, or a pair key under bucket "b"
        bool pair;
        std::string want;  // the tree row, trailing blanks cut
    };
    const std::string longName(50, 'n');
    const Case cases[] = {
        // Depth 1, w = 40: 33 bytes and "...".
        {"long bucket", longName, false, "  + " + std::string(29, 'n') + "..."},
        {"bucket that fits", std::string(32, 'n'), false, "  + " + std::string(32, 'n')},
        // Depth 2: 37 bytes and "...".
        {"long pair", longName, true, "    " + std::string(33, 'n') + "..."},
        // Exactly 40 bytes: neither cut nor filled.
        {"pair of exactly w", std::string(32, 'n'), true, "    " + std::string(32, 'n') + ": v1"},
    };
    for (const Case& c : cases) {
        auto m = std::make_unique<VornDB>();
        if (c.pair) {
            m->addBucket("b").addPair(c.name, "v1");
            m->buckets[0].setExpanded(true);
        } else {
            m->addBucket(c.name);
        }
        Browser b(81, 24, std::move(m));
        b.screen->setCurrentPath({"zz"});  // names nothing: no cursor row to confuse
        b.draw();
        const int y = c.pair ? 3 : 2;
        std::string row = b.row(y).substr(0, 40);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        EXPECT_EQ(row, c.want) << c.what;
    }
}

TEST(BrowserDraw, ScrollKeepsCursorInUpperTwoThirds) {
    Browser b(80, 24, longModel(40));
    b.screen->setCurrentPath({"b", "k28"});  // visible index 29
    b.draw();
    // 21 tree rows, m = 14, offset 15: index 15 (k14) on row 2, the cursor on row 16.
    EXPECT_EQ(b.trimmed(2), "    k14: v");
    EXPECT_TRUE(b.cursorRow(16));
    EXPECT_EQ(b.trimmed(16), "    k28: v");
    EXPECT_EQ(b.row(1), std::string(80, '='));  // rows above the tree are not drawn over
    EXPECT_EQ(b.screen->viewPort().numberOfRows, 21);
    EXPECT_EQ(b.screen->viewPort().firstRow, 2);

    // An expanded bucket under the cursor scrolls by its own row, not by its last child,
    // so the cursor stays on screen.
    b.screen->setCurrentPath({"b"});
    b.draw();
    EXPECT_TRUE(b.cursorRow(2));
    EXPECT_EQ(b.trimmed(2), "  - b");
    // A cursor path that is not shown scrolls by its deepest shown ancestor.
    b.screen->setCurrentPath({"b", "gone"});
    b.draw();
    EXPECT_EQ(b.trimmed(2), "  - b");
    b.screen->setCurrentPath({"b"});
    b.model().setExpanded({"b"}, false);
    b.draw();
    EXPECT_TRUE(b.cursorRow(2));
}

TEST(BrowserDraw, LineBreakInValueIsOneTreeRowAndSeveralDetailRows) {
    auto m = std::make_unique<VornDB>();
    m->addBucket("b").addPair("k", "one\ntwo");
    m->buckets[0].setExpanded(true);
    Browser b(100, 24, std::move(m));
    b.screen->setCurrentPath({"b", "k"});
    b.draw();
    EXPECT_EQ(b.t.cell(10, 3).ch, term::Placeholder);  // the line feed, shown harmlessly
    EXPECT_EQ(b.t.cell(11, 3).ch, U't');
    EXPECT_EQ(b.from(4, 52), "Value: one");
    EXPECT_EQ(b.from(5, 52), "two");
}

TEST(BrowserDraw, DetailsOfALargeValueShowItsStartAsTheWholeValueWould) {
    // The pane cuts a large value before it spells it; the cut must not change how it is
    // spelled: a byte that is not text at the very end still makes H show hex.
    const std::string text(4 << 20, 'x');
    const std::string binary = std::string(4 << 20, 'y') + '\x01';
    auto m = std::make_unique<VornDB>();
    auto& bk = m->addBucket("b");
    bk.addPair("bin", binary);
    bk.addPair("txt", text);
    m->buckets[0].setExpanded(true);
    Browser b(100, 24, std::move(m));
    b.screen->setCurrentPath({"b", "txt"});
    b.draw();
    EXPECT_EQ(b.from(4, 52), "Value: " + std::string(41, 'x'));
    EXPECT_EQ(b.from(22, 52), std::string(7, ' ') + std::string(41, 'x'));
    b.press(ch(U'H'));
    b.screen->setCurrentPath({"b", "bin"});
    b.draw();
    std::string hexRun;
    for (int i = 0; i < 20; ++i) hexRun += "79";
    EXPECT_EQ(b.from(4, 52), "Value: 0x" + hexRun.substr(0, 39));
}

TEST(BrowserDraw, DetailsOfBucketAndOfMissingPath) {
    Browser b(100, 24, fruitModel());
    b.screen->setCurrentPath({"fruit"});
    b.draw();
    expectScreen(b, R"(
                                          vornview: test.db
==================================================|=================================================
  - fruit                                         | Path: fruit
    + dried                                       | Buckets: 1
    apple: red                                    | Pairs: 2
    kiwi: green                                   |
  + veg                                           |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
                                                  |
Press '?' for help)");
    b.screen->setCurrentPath({"fruit", "gone"});
    b.draw();
    EXPECT_EQ(b.from(2, 52), "Path: fruit ? gone");
    EXPECT_EQ(b.from(3, 52), "Invalid Path");
    for (int y = 2; y < 7; ++y) EXPECT_FALSE(b.cursorRow(y)) << y;  // nothing is under it
}

TEST(BrowserDraw, HeaderIsCentredAndCut) {
    Browser b(40, 10, fruitModel());
    b.draw();
    // "vornview: test.db" is 17 bytes: 12 blanks before it.
    expectScreen(b, R"(
            vornview: test.db
========================================
  - fruit
    + dried
    apple: red
    kiwi: green
  + veg


Press '?' for help)");
    EXPECT_EQ(b.row(0), std::string(12, ' ') + "vornview: test.db" + std::string(11, ' '));
    for (int x = 0; x < 40; ++x) ASSERT_EQ(b.t.cell(x, 0).bg, b.style.titleBg);

    b.app.currentFilename = std::string(40, 'f');  // T is 50 bytes: no blanks in front
    b.draw();
    EXPECT_EQ(b.row(0), "vornview: " + std::string(30, 'f'));
}

TEST(BrowserDraw, MessageExpiresAtFirstRedrawAfterTwoSeconds) {
    Browser b(80, 24, fruitModel());
    b.draw();
    b.screen->setMessage("Hello");
    b.clock += 1500ms;
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Hello");
    b.clock += 500ms;  // exactly 2 s: not yet past
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Hello");
    b.clock += 1ms;
    b.draw();
    EXPECT_EQ(b.trimmed(23), "");
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Press '?' for help");

    b.screen->setMessageWithTimeout("Stays", -1ns);
    b.clock += 1h;
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Stays");
    b.screen->clearMessage();
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Press '?' for help");
}

TEST(BrowserDraw, EmptyModelShowsOnlyHeaderAndInvalidMessage) {
    Browser b(80, 24, nullptr);
    b.draw();
    expectScreen(b, R"(
                                vornview: test.db






















Invalid DB. Press 'q' to quit, '?' for help)");
    b.clock += 10s;  // set again at every draw, so it never runs out
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Invalid DB. Press 'q' to quit, '?' for help");
}

TEST(BrowserDraw, DatabaseWithoutBucketsOpensCreateRootBucket) {
    Browser b(80, 24, std::make_unique<VornDB>());
    b.draw();
    EXPECT_EQ(b.screen->mode(), modeInsertBucket | modeModToParent);
    ASSERT_NE(b.screen->inputModal(), nullptr);
    EXPECT_NE(b.t.text().find("Create Root Bucket"), std::string::npos);
    // Esc leaves the browser of this file.
    EXPECT_EQ(b.screen->handleKeyEvent(key(term::KeyEsc)), ExitScreenIndex);
}
