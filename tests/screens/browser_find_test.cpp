// Search, jumps, the value view, copying, the hex toggle and the mouse in the browser.
#include <gtest/gtest.h>

#include <string>

#include "db_browser.h"
#include "text/base64.h"

using namespace browser_test;

namespace {

TEST(BrowserFind, SearchLandsInCollapsedBucketsAndNextAndPreviousWrap) {
    DbBrowser d(80, 24);
    d.at({"a"});
    d->press(U'/');
    EXPECT_EQ(d->trimmed(23).substr(0, 1), "/");
    d->type("x");
    d->pressKey(term::KeyEnter);
    // a/n/x: n was collapsed, and opened on the way.
    EXPECT_EQ(d->path(), (Path{"a", "n", "x"}));
    EXPECT_TRUE(d.expanded({"a"}));
    EXPECT_TRUE(d.expanded({"a", "n"}));
    // Display order: a, a/n, a/n/deep, a/n/x, a/a1, a/a2, z, z/z1. "a" is in a/a1, a/a2.
    d->press(U'/');
    d->type("a");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    d->press(U'n');
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
    d->press(U'n');  // past the end: round to the top bucket "a"
    EXPECT_EQ(d->path(), (Path{"a"}));
    EXPECT_EQ(d->trimmed(23), "Search wrapped around");
    d->press(U'N');  // back round the other way
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
    d->press(U'/');
    d->type("nothing");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
    EXPECT_EQ(d->trimmed(23), "No match");
    // Esc leaves the prompt and moves nothing.
    d->press(U'/');
    d->type("z");
    d->pressKey(term::KeyEsc);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
}

TEST(BrowserFind, JumpToAPathOrTheNextKey) {
    DbBrowser d(80, 24);
    struct Case {
        const char* typed;
        Path want;
        const char* footer;
    };
    const Case cases[] = {
        {"a/n/x", {"a", "n", "x"}, ""},
        {"z/z0", {"z", "z1"}, "No item z0; went to the next, z1"},
        {"a/a15", {"a", "a2"}, "No item a15; went to the next, a2"},
        {"q/x", {"a", "a2"}, "Cannot go to q/x: Bucket Not Found"},
        {"a\\x",
         {"a", "a2"},
         "Not a path: a\\x (names split by /; \\/ is a slash, \\\\ a backslash, \\xHH a byte)"},
    };
    for (const Case& c : cases) {
        d->screen->clearMessage();
        d->press(U':');
        d->type(c.typed);
        d->pressKey(term::KeyEnter);
        EXPECT_EQ(d->path(), c.want) << c.typed;
        if (*c.footer) {
            EXPECT_EQ(d->trimmed(23), c.footer) << c.typed;
        }
    }
}

TEST(BrowserFind, ValueViewOpensOnAPairAndReturnsToTheSamePlace) {
    DbBrowser d(80, 24);
    d.expand({"z"});
    d.at({"z", "z1"});
    d->press(U'v');
    EXPECT_EQ(d->screen->mode(), modeValueView);
    EXPECT_EQ(d->trimmed(0), "z \u2192 z1");
    EXPECT_EQ(d->trimmed(1), "w");
    d->press(U'q');
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"z", "z1"}));
    d.at({"z"});
    d->press(U'v');  // a bucket has no value
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->trimmed(23), "Only a pair has a value to view");
}

TEST(BrowserFind, CopyOfAValueHoldingEscAsksFirst) {
    DbBrowser d(120, 24);
    DbBrowser::check(insertPair(*d.db, {"a"}, "a3", "x\x1b[201~\rDy"));
    d->screen->refreshDatabase();
    d.expand({"a"});
    d.at({"a", "a3"});
    struct Case {
        term::Event answer;
        bool copied;
    };
    const Case cases[] = {
        {term::Event{.type = term::EventType::Key, .ch = U'n'}, false},
        {term::Event{.type = term::EventType::Key, .key = term::KeyEsc}, false},
        {term::Event{.type = term::EventType::Key, .key = term::KeyCtrlC}, false},
        {term::Event{.type = term::EventType::Key, .ch = U'y'}, true},
    };
    for (const Case& c : cases) {
        d->t.copyToClipboard("");
        d->press(U'y');
        EXPECT_EQ(d->screen->mode(), modeCopyConfirm);
        EXPECT_NE(d->t.text().find("the value holds control characters: copy anyway? y/n"),
                  std::string::npos)
            << d->t.text();
        // Nothing is sent before the answer, and other keys do not answer.
        d->press(U'D');
        EXPECT_EQ(d->screen->mode(), modeCopyConfirm);
        EXPECT_EQ(d->t.clipboardSequence(), "\x1b]52;c;\x07");
        d->screen->handleKeyEvent(c.answer);
        d->draw();
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_EQ(d->t.clipboardSequence(),
                  "\x1b]52;c;" + text::base64(c.copied ? "x\x1b[201~\rDy" : "") + "\x07");
        EXPECT_EQ(d->trimmed(23).substr(0, 15), c.copied ? "Copied 10 bytes" : "Nothing copied");
        EXPECT_EQ(d.value({"a", "a3"}), "x\x1b[201~\rDy");
    }
}

TEST(BrowserFind, CopySendsTheValueBase64InsideOsc52) {
    DbBrowser d(80, 24);
    d.expand({"a"});
    d.at({"a", "a1"});
    d->press(U'y');
    EXPECT_EQ(d->t.clipboardSequence(), "\x1b]52;c;" + text::base64("v1") + "\x07");
    EXPECT_EQ(text::base64("v1"), "djE=");
    EXPECT_EQ(d->trimmed(23), "Copied 2 bytes");
    d->press(U'Y');
    EXPECT_EQ(d->t.clipboardSequence(), "\x1b]52;c;" + text::base64("a/a1") + "\x07");
    // Nothing of the bytes reaches the terminal raw: only the base64 alphabet between.
    const std::string seq = d->t.clipboardSequence();
    EXPECT_EQ(seq.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 7),
              seq.size() - 1);
}

TEST(BrowserFind, HexShowsBinaryNamesApart) {
    DbBrowser d(80, 24);
    DbBrowser::check(insertPair(*d.db, {"z"}, std::string("\x00\x01\xff", 3), "v"));
    d->pressKey(term::KeyCtrlR);
    d.expand({"z"});
    d.at({"z"});
    d->press(U'v');  // not a pair: nothing opens
    d->press(U'/');
    d->type("\\x01\\xff");  // byte by byte, as in a path
    d->pressKey(term::KeyEnter);
    ASSERT_EQ(d->path(), (Path{"z", std::string("\x00\x01\xff", 3)}));
    // As text the key is placeholders; in hex it is told apart, in the tree and the pane.
    d->draw();
    EXPECT_EQ(d->t.text().find("0x0001ff"), std::string::npos);
    d->press(U'H');
    EXPECT_NE(d->row(4).find("  0x0001ff: v"), std::string::npos) << d->row(4);
    d->press(U'v');
    EXPECT_EQ(d->trimmed(0), "z \u2192 0x0001ff");
    d->press(U'q');
    d->press(U'D');  // the dialogs' titles too
    EXPECT_NE(d->t.text().find("Delete Pair '0x0001ff'?"), std::string::npos) << d->t.text();
    d->press(U'n');
    d->press(U'H');
    EXPECT_EQ(d->t.text().find("0x0001ff"), std::string::npos);
}

// Binary keys of 8 bytes in a bucket of nothing else read as the numbers they hold; one
// key of another length there and they are hex like the rest.
TEST(BrowserFind, EightByteKeysShowAsNumbersWhenEveryKeyOfTheirBucketIsOne) {
    DbBrowser d(100, 24);
    auto be = [](uint64_t v) {
        std::string k(8, '\0');
        for (int i = 7; i >= 0; --i, v >>= 8)
            k[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
        return k;
    };
    DbBrowser::check(insertBucket(*d.db, {}, "ts"));
    DbBrowser::check(insertPair(*d.db, {"ts"}, be(1700000000123), "a"));
    DbBrowser::check(insertPair(*d.db, {"ts"}, be(1700000000999), "b"));
    d->pressKey(term::KeyCtrlR);
    d.expand({"ts"});
    d.at({"ts"});
    d->press(U'H');
    EXPECT_NE(d->t.text().find("    #1700000000123: a"), std::string::npos) << d->t.text();
    EXPECT_NE(d->t.text().find("    #1700000000999: b"), std::string::npos);
    d->press(U'H');
    DbBrowser::check(insertPair(*d.db, {"ts"}, std::string("\x01\x02", 2), "c"));
    d->pressKey(term::KeyCtrlR);
    d->press(U'H');
    EXPECT_EQ(d->t.text().find("#1700000000123"), std::string::npos);
    EXPECT_NE(d->t.text().find("0x0000018bcfe5687b: a"), std::string::npos) << d->t.text();
}

TEST(BrowserFind, WheelMovesThreeRowsAndAClickSelectsOrToggles) {
    DbBrowser d(80, 24);
    d.expand({"a"});
    d.at({"a"});
    d->draw();
    // Rows from 2: a, a/n, a/a1, a/a2, z.
    d->press(term::Event{
        .type = term::EventType::Mouse, .x = 5, .y = 10, .mouse = term::MouseAction::WheelDown});
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
    d->press(term::Event{
        .type = term::EventType::Mouse, .x = 5, .y = 10, .mouse = term::MouseAction::WheelUp});
    EXPECT_EQ(d->path(), (Path{"a"}));
    d->press(term::Event{
        .type = term::EventType::Mouse, .x = 10, .y = 4, .mouse = term::MouseAction::Click});
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    // A click on a bucket's "+" opens it.
    EXPECT_FALSE(d.expanded({"a", "n"}));
    const int sign = static_cast<int>(d->row(3).find('+'));
    d->press(term::Event{
        .type = term::EventType::Mouse, .x = sign, .y = 3, .mouse = term::MouseAction::Click});
    EXPECT_EQ(d->path(), (Path{"a", "n"}));
    EXPECT_TRUE(d.expanded({"a", "n"}));
}

// The sign is found where it is drawn, at each depth: a click on it flips the bucket, a
// click on the blank before it or on the name only selects the row.
TEST(BrowserFind, AClickOnTheSignTogglesAtEveryDepth) {
    DbBrowser d(80, 24);
    const Path buckets[] = {{"a"}, {"a", "n"}, {"a", "n", "deep"}};
    for (const Path& p : buckets) {
        SCOPED_TRACE(joinPath(p, "/"));
        for (size_t i = 1; i < p.size(); ++i) d.expand(Path(p.begin(), p.begin() + long(i)));
        d.at({"z"});
        d->draw();
        int y = -1;
        for (int r = 2; r < 23; ++r) {
            if (d->trimmed(r).ends_with(" " + p.back()) &&
                d->trimmed(r).find_first_of("+-") != std::string::npos &&
                d->trimmed(r).size() == 2 * p.size() + 2 + p.back().size()) {
                y = r;
            }
        }
        ASSERT_GE(y, 2) << d->t.text();
        const int sign = static_cast<int>(d->row(y).find_first_of("+-"));
        auto click = [&](int x) {
            d->press(term::Event{
                .type = term::EventType::Mouse, .x = x, .y = y, .mouse = term::MouseAction::Click});
        };
        const bool before = d.expanded(p);
        click(sign - 1);  // the blank left of the sign
        EXPECT_EQ(d->path(), p);
        EXPECT_EQ(d.expanded(p), before);
        click(sign + 2);  // the name
        EXPECT_EQ(d.expanded(p), before);
        click(sign);
        EXPECT_EQ(d.expanded(p), !before);
        click(sign);
        EXPECT_EQ(d.expanded(p), before);
    }
}

}  // namespace
