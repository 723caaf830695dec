// Browse-mode keys: moves, jumps, expanding and collapsing, leaving.
#include <gtest/gtest.h>

#include "browser_fixture.h"

using namespace browser_test;

namespace {

// a (expanded: nested n (expanded: x = 1), pairs a1, a2), z (collapsed: z1).
std::unique_ptr<VornDB> treeModel() {
    auto m = std::make_unique<VornDB>();
    VornBucket& a = m->addBucket("a");
    a.addBucket("n").addPair("x", "1");
    a.addPair("a1", "v1");
    a.addPair("a2", "v2");
    m->addBucket("z").addPair("z1", "v");
    // The flags are set by index because only buckets hold them: buckets[0] is a, and its own
    // buckets[0] is n. With z left collapsed the tree shows six rows: a, n, x, a1, a2, z.
    m->buckets[0].setExpanded(true);
    m->buckets[0].buckets[0].setExpanded(true);
    return m;
}

bool expanded(TreeWindow& m, const Path& p) {
    return m.expanded(p);
}

}  // namespace

TEST(BrowserKeys, FirstKeySetsBrowseModeAndLeavingKeysAnswerExit) {
    Browser b(80, 24, treeModel());
    // The mode stays 0 until a key event is handled; constructing the screen does not set it.
    EXPECT_EQ(b.screen->mode(), 0);
    EXPECT_EQ(b.press(U'?'), AboutScreenIndex);
    EXPECT_EQ(b.screen->mode(), modeBrowse);
    // A leaving key only returns an index to the caller. The screen itself stays usable, so one
    // browser can answer all of these keys in turn.
    EXPECT_EQ(b.press(U'q'), ExitScreenIndex);
    EXPECT_EQ(b.pressKey(term::KeyEsc), ExitScreenIndex);
    EXPECT_EQ(b.pressKey(term::KeyCtrlC), ExitScreenIndex);
    // A key that does not leave answers the browser's own index.
    EXPECT_EQ(b.press(U'J'), BrowserScreenIndex);
}

TEST(BrowserKeys, MovesStopAtBothEnds) {
    Browser b(80, 24, treeModel());
    // press() handles the key before it draws, so without this draw the first k would run while no
    // row has the cursor yet.
    b.draw();
    EXPECT_EQ(b.path(), (Path{"a"}));  // the first draw puts the cursor on the first row
    b.press(U'k');
    EXPECT_EQ(b.path(), (Path{"a"}));
    // Nested buckets come before pairs on each level, so n and its x precede a1 although "a1"
    // sorts before "n". z1 is absent because z is collapsed.
    const Path order[] = {{"a", "n"}, {"a", "n", "x"}, {"a", "a1"}, {"a", "a2"}, {"z"}};
    for (const Path& p : order) {
        b.press(U'j');
        EXPECT_EQ(b.path(), p);
    }
    b.press(U'j');
    EXPECT_EQ(b.path(), (Path{"z"}));
    EXPECT_EQ(b.trimmed(23), "Press '?' for help");  // no message at the ends
    b.press(U'k');
    EXPECT_EQ(b.path(), (Path{"a", "a2"}));
}

TEST(BrowserKeys, FirstAndLastAndJumps) {
    Browser b(80, 10, treeModel());  // jumps of H / 2 = 5 rows
    b.screen->setCurrentPath({"a", "n", "x"});
    b.press(U'g');
    EXPECT_EQ(b.path(), (Path{"a"}));
    b.press(U'G');
    EXPECT_EQ(b.path(), (Path{"z"}));
    // Opening z adds z1 as row 6. It stays open for the jumps below, which therefore run over rows
    // 0 to 6.
    b.model().setExpanded({"z"}, true);
    b.press(U'G');
    EXPECT_EQ(b.path(), (Path{"z", "z1"}));  // the last row may be a pair

    b.press(U'g');
    b.pressKey(term::KeyCtrlF);
    EXPECT_EQ(b.path(), (Path{"z"}));  // row 5
    // 5 + 5 = 10 lies past the last row, 6, so the cursor stops there.
    b.pressKey(term::KeyCtrlF);
    EXPECT_EQ(b.path(), (Path{"z", "z1"}));  // clamped to the last row
    b.pressKey(term::KeyCtrlB);
    EXPECT_EQ(b.path(), (Path{"a", "n"}));  // row 6 - 5 = 1
    // 1 - 5 = -4 is clamped to row 0.
    b.pressKey(term::KeyCtrlB);
    EXPECT_EQ(b.path(), (Path{"a"}));  // clamped to the first row

    // From a path that names nothing the jump still lands on a shown row.
    b.screen->setCurrentPath({"a", "gone"});
    b.pressKey(term::KeyCtrlF);
    EXPECT_EQ(b.path(), (Path{"z"}));  // from a's row 0 to row 5
}

TEST(BrowserKeys, EnterTogglesBucketAndHClosesOrGoesUp) {
    Browser b(80, 24, treeModel());
    b.screen->setCurrentPath({"z"});
    b.pressKey(term::KeyEnter);
    EXPECT_TRUE(expanded(b.model(), {"z"}));
    // The second Enter also restores the collapsed state that the h below starts from.
    b.pressKey(term::KeyEnter);
    EXPECT_FALSE(expanded(b.model(), {"z"}));

    b.press(U'h');  // a collapsed top-level bucket: nothing changes
    EXPECT_EQ(b.path(), (Path{"z"}));
    EXPECT_FALSE(expanded(b.model(), {"z"}));

    b.screen->setCurrentPath({"a", "a1"});  // a pair: its bucket closes, the cursor goes up
    b.press(U'h');
    EXPECT_EQ(b.path(), (Path{"a"}));
    EXPECT_FALSE(expanded(b.model(), {"a"}));
    // Closing a changes only its own flag. n keeps its flag while hidden and shows open again once
    // a is reopened.
    EXPECT_TRUE(expanded(b.model(), {"a", "n"}));

    b.model().setExpanded({"a"}, true);
    b.screen->setCurrentPath({"a", "n"});  // an expanded nested bucket: only it closes
    b.press(U'h');
    EXPECT_EQ(b.path(), (Path{"a", "n"}));
    EXPECT_FALSE(expanded(b.model(), {"a", "n"}));
    EXPECT_TRUE(expanded(b.model(), {"a"}));
    // n is collapsed by now, so h treats it like a pair and acts on the parent.
    b.press(U'h');  // then its parent closes and takes the cursor
    EXPECT_EQ(b.path(), (Path{"a"}));
    EXPECT_FALSE(expanded(b.model(), {"a"}));
}

TEST(BrowserKeys, EOnBucketAndLOnNothingShowMessages) {
    Browser b(80, 24, treeModel());
    b.screen->setCurrentPath({"a"});
    b.press(U'e');
    EXPECT_EQ(b.screen->mode(), modeBrowse);
    EXPECT_EQ(b.trimmed(23), "Cannot edit a bucket, did you mean to (r)ename?");
    // 2001 ms is just past the two seconds a message lasts; at exactly 2000 ms it would still be
    // shown.
    b.clock += std::chrono::milliseconds(2001);
    // Two draws are needed: the one that expires the message leaves the footer blank, and the next
    // brings back the help hint.
    b.draw();
    b.draw();
    EXPECT_EQ(b.trimmed(23), "Press '?' for help");

    b.screen->setCurrentPath({"a", "gone"});
    b.press(U'l');
    EXPECT_EQ(b.trimmed(23), "Not sure what to do here...");
    b.press(U'e');
    b.pressKey(term::KeyEnter);
    EXPECT_EQ(b.screen->mode(), modeBrowse);  // no dialog for a path that names nothing
}

TEST(BrowserKeys, EnterLAndEOnPairOpenValueDialog) {
    for (const term::Event& e :
         {key(term::KeyEnter), ch(U'l'), ch(U'e'), key(term::KeyArrowRight)}) {
        // Each key gets a fresh browser, since the dialog it opens would receive the next key.
        Browser b(80, 24, treeModel());
        b.screen->setCurrentPath({"a", "a1"});
        b.press(e);
        EXPECT_EQ(b.screen->mode(), modeChangeVal);
        // This has to be an ASSERT: the next line dereferences the pointer.
        ASSERT_NE(b.screen->inputModal(), nullptr);
        EXPECT_EQ(b.screen->inputModal()->GetValue(), "v1");
        EXPECT_NE(b.t.text().find("Input new value for 'a1'"), std::string::npos);
    }
}

TEST(BrowserKeys, ArrowsActLikeHjkl) {
    const std::pair<char32_t, term::Key> pairs[] = {{U'h', term::KeyArrowLeft},
                                                    {U'j', term::KeyArrowDown},
                                                    {U'k', term::KeyArrowUp},
                                                    {U'l', term::KeyArrowRight}};
    // An expanded top-level bucket, an expanded nested one, a pair and a collapsed bucket, so that
    // h and l meet their different cases.
    const Path starts[] = {{"a"}, {"a", "n"}, {"a", "a1"}, {"z"}};
    for (auto [letter, arrow] : pairs) {
        for (const Path& start : starts) {
            Browser byLetter(80, 24, treeModel());
            Browser byArrow(80, 24, treeModel());
            byLetter.screen->setCurrentPath(start);
            byArrow.screen->setCurrentPath(start);
            byLetter.press(letter);
            byArrow.pressKey(arrow);
            EXPECT_EQ(byLetter.path(), byArrow.path());
            EXPECT_EQ(byLetter.screen->mode(), byArrow.screen->mode());
            // Both browsers show the same file name and equal trees, so the whole screens can be
            // compared, including any dialog or footer message.
            EXPECT_EQ(byLetter.t.text(), byArrow.t.text());
        }
    }
}

TEST(BrowserKeys, EmptyModelIgnoresAllButLeavingAndHelp) {
    // Without a model the fixture creates no TreeWindow, so b.model() must not be called in this
    // test.
    Browser b(80, 24, nullptr);
    // One browser takes all the keys in sequence, so a mode or path left behind by one key would
    // also show up at the next.
    for (const term::Event& e :
         {ch(U'j'), ch(U'g'), ch(U'G'), key(term::KeyEnter), ch(U'p'), ch(U'b'), ch(U'B'), ch(U'D'),
          ch(U'x'), ch(U'X'), ch(U'r'), key(term::KeyCtrlF), key(term::KeyCtrlR),
          key(term::KeyArrowLeft)}) {
        EXPECT_EQ(b.press(e), BrowserScreenIndex);
        EXPECT_EQ(b.screen->mode(), modeBrowse);
        EXPECT_TRUE(b.path().empty());
        EXPECT_EQ(b.screen->inputModal(), nullptr);
    }
    EXPECT_EQ(b.press(U'?'), AboutScreenIndex);
    EXPECT_EQ(b.press(U'q'), ExitScreenIndex);
}

// Ctrl-D and Ctrl-U move half a screen as Ctrl-F and Ctrl-B do; in a bucket longer than
// the screen the footer says where the cursor is among its members.
TEST(BrowserKeys, HalfScreenMovesAndTheRowOfTheCursorInALongBucket) {
    auto m = std::make_unique<VornDB>();
    VornBucket& big = m->addBucket("big");
    big.addBucket("inner");
    for (int i = 0; i < 1500; ++i) {
        char k[8];
        std::snprintf(k, sizeof k, "k%04d", i);
        big.addPair(k, "v");
    }
    m->buckets[0].setExpanded(true);
    Browser b(80, 24, std::move(m));
    b.draw();
    b.press(U'j');
    EXPECT_EQ(b.path(), (Path{"big", "inner"}));
    EXPECT_NE(b.row(23).find("row 1 of 1,501"), std::string::npos) << b.row(23);
    b.pressKey(term::KeyCtrlD);
    b.draw();
    EXPECT_EQ(b.path(), (Path{"big", "k0011"}));  // 24 / 2 rows on
    EXPECT_NE(b.row(23).find("row 13 of 1,501"), std::string::npos) << b.row(23);
    b.pressKey(term::KeyCtrlU);
    b.draw();
    EXPECT_EQ(b.path(), (Path{"big", "inner"}));
    b.press(U'G');
    b.draw();
    EXPECT_NE(b.row(23).find("row 1,501 of 1,501"), std::string::npos) << b.row(23);
    // The top level has two rows here, fewer than the screen: no place shown.
    b.press(U'g');
    b.draw();
    EXPECT_EQ(b.row(23).find("row "), std::string::npos) << b.row(23);
}
