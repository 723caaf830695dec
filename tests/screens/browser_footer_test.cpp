// The footer row and the dialogs' edges: the tree ends above the footer, a long message
// is cut, Esc and Ctrl-C close every dialog, and a title never runs over its frame.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db_browser.h"
#include "text/width.h"

using namespace browser_test;

namespace {

// A bucket "b" of n pairs k000 ... with value v, open, the cursor on its last pair.
void manyPairs(DbBrowser& d, int n) {
    DbBrowser::check(d.db->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        for (int i = 0; i < n; ++i) {
            std::string k = std::to_string(i);
            k.insert(0, 3 - k.size(), '0');
            if (vorn::Error e = b.value->Put("k" + k, "value-of-a-long-row")) return e;
        }
        return {};
    }));
    d->screen->refreshDatabase();
    d.expand({"b"});
}

TEST(BrowserFooter, TheTreeEndsAboveTheFooterRow) {
    for (int W : {80, 120}) {
        SCOPED_TRACE(W);
        DbBrowser d(W, 12);
        manyPairs(d, 40);
        // Every row down to the last: the cursor is never drawn on the footer's row, and
        // nothing of the tree or the details pane shows beside the message.
        d.at({"b", "k000"});
        for (int i = 0; i < 60; ++i) {
            d->press(U'j');
            int cursor = -1;
            for (int y = 2; y < 12; ++y) {
                if (d->cursorRow(y)) cursor = y;
            }
            ASSERT_GE(cursor, 2) << d->t.text();
            ASSERT_LT(cursor, 11) << d->t.text();
            // The message, and in the long bucket the cursor's place at the row's end.
            const std::string footer = d->trimmed(11);
            const std::string help = "Press '?' for help";
            EXPECT_EQ(footer.substr(0, help.size()), help) << d->t.text();
            const std::string rest = footer.substr(std::min(footer.size(), help.size()));
            const size_t from = rest.find_first_not_of(' ');
            if (from != std::string::npos) {
                EXPECT_EQ(rest.substr(from, 4), "row ") << d->t.text();
                EXPECT_EQ(rest.substr(rest.size() - 6), " of 40") << d->t.text();
            }
        }
        EXPECT_EQ(d->path(), (Path{"z"}));
        EXPECT_EQ(d->screen->viewPort().numberOfRows, 9);
        // From the top the rows fill the tree down to the one above the footer.
        d->press(U'g');
        EXPECT_EQ(d->row(10).substr(0, 10), "    k006: ") << d->t.text();  // a, b, k000..
    }
}

TEST(BrowserFooter, ALongMessageIsCutWithAnEllipsis) {
    DbBrowser d(100, 20);
    const std::string longName = "n" + std::string(150, 'x');
    d.at({"a"});
    d->press(U'b');
    d->type(longName);
    d->pressKey(term::KeyEnter);
    d.at({"a"});
    d->press(U'b');
    d->type(longName);
    d->pressKey(term::KeyEnter);
    const std::string row = d->row(19);
    EXPECT_EQ(text::columns(row), 100u);
    EXPECT_EQ(row.substr(0, 14), "Bucket 'nxxxxx");
    EXPECT_EQ(row.substr(row.size() - 3), "\u2026");  // the last column
    // A short message after it leaves nothing of the long one behind.
    d->press(U'H');
    EXPECT_EQ(d->trimmed(19), "Binary names and values in hex");
}

TEST(BrowserFooter, EscAndCtrlCCloseEveryDialogAndChangeNothing) {
    struct Case {
        const char* what;
        Path at;
        char32_t open;
    };
    const Case cases[] = {
        {"edit", {"a", "a1"}, U'e'},       {"rename", {"a", "a1"}, U'r'},
        {"new pair", {"a"}, U'p'},         {"new bucket", {"a"}, U'b'},
        {"pair above", {"a", "a1"}, U'P'}, {"bucket above", {"a", "a1"}, U'B'},
        {"delete", {"a", "n"}, U'D'},      {"export", {"a", "a1"}, U'x'},
        {"export JSON", {"a"}, U'X'},
    };
    for (term::Key close : {term::KeyEsc, term::KeyCtrlC}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (close == term::KeyEsc ? " Esc" : " Ctrl-C"));
            DbBrowser d(80, 24);
            d.expand({"a"});
            const std::string before = d.dump();
            d.at(c.at);
            d->press(c.open);
            ASSERT_NE(d->screen->mode(), modeBrowse);
            d->type("zz");
            EXPECT_EQ(d->pressKey(close), BrowserScreenIndex);  // the file stays open
            EXPECT_EQ(d->screen->mode(), modeBrowse);
            EXPECT_EQ(d.dump(), before);
            EXPECT_EQ(d->path(), c.at);
        }
    }
}

TEST(BrowserFooter, TheOverwriteQuestionTakesEscAndCtrlCAsNo) {
    for (term::Key close : {term::KeyEsc, term::KeyCtrlC}) {
        DbBrowser d(80, 24);
        const std::string out = d.dir.file("out.txt");
        std::ofstream(out) << "old";
        d.expand({"a"});
        d.at({"a", "a1"});
        d->press(U'x');
        d->type(out);
        d->pressKey(term::KeyEnter);
        ASSERT_NE(d->t.text().find("Overwrite?"), std::string::npos);
        d->pressKey(close);
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_EQ(slurp(out), "old");
    }
}

TEST(BrowserFooter, DeletingABucketSaysWhatGoesWithIt) {
    struct Case {
        Path at;
        bool counted;
        const char* title;
        const char* footer;
    };
    const Case cases[] = {
        // Not looked into yet: nothing is read to ask the question.
        {{"z"},
         false,
         "Delete Bucket 'z' and everything in it?",
         "Deleted Bucket 'z' and everything in it."},
        {{"a", "n"},
         true,
         "Delete Bucket 'n' with 1 bucket and 1 pair?",
         "Deleted Bucket 'n' with 1 bucket and 1 pair."},
        {{"a"},
         true,
         "Delete Bucket 'a' with 2 buckets and 3 pairs?",
         "Deleted Bucket 'a' with 2 buckets and 3 pairs."},
        {{"empty"}, true, "Delete Bucket 'empty' (empty)?", "Deleted Bucket 'empty' (empty)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DbBrowser d(120, 24);
        DbBrowser::check(insertBucket(*d.db, {}, "empty"));
        d->screen->refreshDatabase();
        if (c.counted) {
            // Every bucket below counted, as drawing them open does.
            d.at(c.at);
            d.expand(c.at);
            d->draw();
            for (const Path& p : {Path{"a"}, Path{"a", "n"}, Path{"a", "n", "deep"}}) {
                (void)d->model().finishCount(p, {});
            }
        } else {
            d.at(c.at);
        }
        d->press(U'D');
        ASSERT_NE(d->screen->confirmModal(), nullptr);
        EXPECT_EQ(trim(d->screen->confirmModal()->title), c.title);
        d->press(U'y');
        EXPECT_FALSE(d.exists(c.at));
        EXPECT_EQ(trim(d->row(23)), c.footer);
    }
}

// A bucket not counted yet is counted between keys while the question waits, in steps:
// the question is told the total when it is known, and Esc stops the count.
TEST(BrowserFooter, TheDeleteQuestionIsToldTheTotalWhenTheCountEnds) {
    DbBrowser d(140, 24);
    DbBrowser::check(d.db->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto top = tx.CreateBucket("available");
        if (top.err) return top.err;
        for (int i = 0; i < 300; ++i) {
            auto pkg = top.value->CreateBucket("pkg" + std::to_string(1000 + i));
            if (pkg.err) return pkg.err;
            for (int j = 0; j < 40; ++j) {
                if (vorn::Error e = pkg.value->Put("field" + std::to_string(10 + j), "x")) {
                    return e;
                }
            }
        }
        return {};
    }));
    d->screen->refreshDatabase();
    for (bool answer : {false, true}) {
        d.at({"available"});
        d->press(U'D');
        ASSERT_NE(d->screen->confirmModal(), nullptr);
        EXPECT_EQ(trim(d->screen->confirmModal()->title),
                  "Delete Bucket 'available' and everything in it?");
        EXPECT_TRUE(d->screen->busy());
        if (!answer) {
            d->pressKey(term::KeyEsc);  // before the count ends: it stops with the question
            EXPECT_FALSE(d->screen->busy());
            continue;
        }
        int steps = 0;
        while (d->screen->busy() && steps < 100000) {
            d->screen->work();
            ++steps;
        }
        d->draw();
        EXPECT_EQ(trim(d->screen->confirmModal()->title),
                  "Delete Bucket 'available' with 300 buckets and 12,000 pairs?");
        EXPECT_NE(d->t.text().find("with 300 buckets and 12,000 pairs?"), std::string::npos);
        d->press(U'y');
        EXPECT_FALSE(d.exists({"available"}));
        EXPECT_EQ(trim(d->row(23)),
                  "Deleted Bucket 'available' with 300 buckets and 12,000 pairs.");
    }
}

TEST(BrowserFooter, TitlesFitTheirFramesWithTheMiddleOfTheNameElided) {
    for (int W : {80, 120}) {
        SCOPED_TRACE(W);
        DbBrowser d(W, 24);
        const std::string name = "begin-" + std::string(100, 'm') + "-end";
        DbBrowser::check(insertPair(*d.db, {"a"}, name, "v"));
        d->screen->refreshDatabase();
        d.expand({"a"});
        for (char32_t open : {U'e', U'r', U'x', U'X', U'D'}) {
            d.at({"a", name});
            d->press(open);
            // The frame's right edge on the title's row is its border, and both ends of
            // the name show.
            std::string titleRow;
            for (int y = 0; y < 24; ++y) {
                if (d->row(y).find("begin") != std::string::npos) titleRow = d->row(y);
            }
            ASSERT_NE(titleRow, "") << d->t.text();
            const size_t left = titleRow.find('|');
            const size_t right = titleRow.find('|', left + 1);
            ASSERT_NE(right, std::string::npos) << titleRow;
            const std::string inside = titleRow.substr(left + 1, right - left - 1);
            EXPECT_NE(inside.find("begin-mm"), std::string::npos) << titleRow;
            EXPECT_NE(inside.find("m\u2026m"), std::string::npos) << titleRow;
            EXPECT_NE(inside.find("mm-end'"), std::string::npos) << titleRow;
            d->pressKey(term::KeyEsc);
        }
    }
}

// The title is fitted at every draw: elided on a small terminal, whole again on a large
// one, and a dialog titled without a name (the copy question) keeps its own.
TEST(BrowserFooter, ATitleFollowsTheTerminalsSize) {
    DbBrowser d(80, 24);
    const std::string name = "begin-" + std::string(30, 'm') + "-end";
    DbBrowser::check(insertPair(*d.db, {"a"}, name, "v"));
    d->screen->refreshDatabase();
    d.expand({"a"});
    d.at({"a", name});
    d->press(U'r');
    EXPECT_NE(d->t.text().find("\u2026"), std::string::npos) << d->t.text();
    d->t.resize(200, 24);
    d->draw();
    EXPECT_EQ(trim(d.title()), "Rename Key '" + name + "' to:");
    EXPECT_NE(d->t.text().find("Rename Key '" + name + "' to:"), std::string::npos);
    d->t.resize(80, 24);
    d->draw();
    EXPECT_EQ(d->t.text().find(name), std::string::npos);
    EXPECT_NE(d->t.text().find("-end' to:"), std::string::npos) << d->t.text();
}

}  // namespace
