// The edit, delete, insert and export dialogs of the browser, on a real database file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "browser_fixture.h"
#include "db_browser.h"
#include "temp_dir.h"
#include "text/width.h"
#include "vorn/vorn.h"
#include "wendle/util.h"

using namespace browser_test;

// Each case opens one dialog, types into it and leaves by Esc. Mode, cursor, database and screen
// must then be what they were before the opener was pressed.
TEST(BrowserDialogs, EscClosesEveryInputDialogAndChangesNothing) {
    struct Case {
        Path at;
        char32_t opener;
        int mode;
    };
    const Case cases[] = {
        {{"a", "a1"}, U'e', modeChangeVal},
        {{"a", "a1"}, U'r', modeChangeKey},
        {{"a"}, U'r', modeChangeKey},
        {{"a"}, U'b', modeInsertBucket},
        {{"a"}, U'B', modeInsertBucket | 8},
        {{"a"}, U'p', modeInsertPair},
        {{"a", "a1"}, U'P', modeInsertPair | 8},
        {{"a", "a1"}, U'x', modeExportValue},
        {{"a"}, U'X', modeExportJSON},
    };
    for (const Case& c : cases) {
        // A browser of its own for each case, so that no state of one dialog reaches the next.
        DbBrowser d;
        d.expand({"a"});
        d.at(c.at);
        const std::string before = d.dump();
        d->draw();
        const std::string screenBefore = d->t.text();
        d->press(c.opener);
        ASSERT_EQ(d->screen->mode(), c.mode) << char(c.opener);
        // Typed text gives Esc something to throw away; with an untouched field, a dialog that
        // saved on Esc could pass unseen.
        d->type("zz");
        EXPECT_EQ(d->pressKey(term::KeyEsc), BrowserScreenIndex);
        EXPECT_EQ(d->screen->mode(), modeBrowse) << char(c.opener);
        EXPECT_FALSE(d->screen->inputModal()->isVisible);
        EXPECT_EQ(d->path(), c.at);
        EXPECT_EQ(d.dump(), before);
        EXPECT_EQ(d->t.text(), screenBefore);  // no dialog drawn
    }
}

// One pair goes through a value edit, a rename and then three renames that are refused, so the
// later steps build on the key and value the earlier ones left.
TEST(BrowserDialogs, EditValueAndRenameKey) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    d->press(U'e');
    // Ctrl-U empties the field, so the value becomes exactly what is typed next.
    d->pressKey(term::KeyCtrlU);
    d->type("new value");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"a", "a1"}), "new value");
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    // Row 23 is the last of the 24 rows, where the footer is drawn.
    EXPECT_EQ(trim(d->row(23)), "Pair updated!");

    d->press(U'r');
    EXPECT_EQ(d->screen->inputModal()->GetValue(), "a1");
    // The field starts with the old key and typing goes on at its end: "a1" and "b" give "a1b".
    d->type("b");
    d->pressKey(term::KeyEnter);
    EXPECT_FALSE(d.exists({"a", "a1"}));
    EXPECT_EQ(d.value({"a", "a1b"}), "new value");
    EXPECT_EQ(d->path(), (Path{"a", "a1b"}));  // the cursor follows the pair
    EXPECT_TRUE(d.expanded({"a"}));

    // Refused keys: the footer says why, nothing else changes.
    const std::string before = d.dump();
    struct Refusal {
        std::string key;
        std::string message;
    };
    // Pairs and buckets of one bucket share their names, so a key can be taken by either, and the
    // message says which of the two is in the way.
    const Refusal refusals[] = {
        {"", "Error occurred updating Pair: key required"},
        {"a2", "Error occurred updating Pair: key 'a2' exists"},
        {"n", "Error occurred updating Pair: bucket 'n' exists"},
    };
    for (const auto& r : refusals) {
        d->press(U'r');
        d->pressKey(term::KeyCtrlU);
        d->type(r.key);
        d->pressKey(term::KeyEnter);
        EXPECT_EQ(trim(d->row(23)), r.message);
        EXPECT_EQ(d->path(), (Path{"a", "a1b"}));
        EXPECT_EQ(d.dump(), before);
        // The pair whose key was asked for must keep its own value: a rename that went through
        // would have put "new value" there.
        EXPECT_EQ(d.value({"a", "a2"}), "v2");
    }
}

// Whether a bucket is open is asked by its path, and a rename changes the path of everything
// beneath it. So the open state of "a" has to turn up under "a2", and that of "a", "n" under "a2",
// "n".
TEST(BrowserDialogs, RenameExpandedBucketKeepsItOpenUnderTheCursor) {
    DbBrowser d;
    d.expand({"a"});
    d.expand({"a", "n"});
    d.at({"a"});
    d->press(U'r');
    d->type("2");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "Bucket Renamed!");
    EXPECT_EQ(d->path(), (Path{"a2"}));
    EXPECT_TRUE(d.expanded({"a2"}));
    EXPECT_TRUE(d.expanded({"a2", "n"}));
    EXPECT_FALSE(d.exists({"a"}));
    EXPECT_EQ(d.value({"a2", "n", "x"}), "1");
    EXPECT_TRUE(d.exists({"a2", "n", "deep"}));
    // The tree starts at row 2, below two rows of heading, and "a2" still sorts before "z".
    EXPECT_TRUE(d->cursorRow(2));

    // A taken name fails and leaves both buckets as they were.
    const std::string before = d.dump();
    // The field holds "a2" at this point; without Ctrl-U the name asked for would be "a2z", which
    // is free.
    d->press(U'r');
    d->pressKey(term::KeyCtrlU);
    d->type("z");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "Error renaming bucket: bucket 'z' exists");
    EXPECT_EQ(d->path(), (Path{"a2"}));
    EXPECT_EQ(d.dump(), before);
}

TEST(BrowserDialogs, DeleteAsksFirst) {
    DbBrowser d(100, 30);
    d.expand({"a"});
    d.at({"a", "a1"});
    const std::string before = d.dump();
    d->press(U'D');
    EXPECT_EQ(d->screen->mode(), modeDelete);
    const wendle::ConfirmModal* c = d->screen->confirmModal();
    ASSERT_NE(c, nullptr);
    // Geometry of a 100-column terminal: 50 wide at column 25; title centred in 49.
    EXPECT_EQ(c->x, 25);
    // The dialog is placed from the middle of the screen: 30 / 2 - 6 gives row 9.
    EXPECT_EQ(c->y, 30 / 2 - 6);
    EXPECT_EQ(c->width, 50);
    EXPECT_EQ(c->height, 6);
    EXPECT_EQ(c->fg, term::ColorWhite);
    EXPECT_EQ(c->bg, term::ColorBlack);
    EXPECT_EQ(c->title, wendle::AlignText("Delete Pair 'a1'?", 49, wendle::AlignCenter));
    EXPECT_EQ(c->text, "u undoes it (until the program ends)");
    EXPECT_NE(d->t.text().find("u undoes it (until the program ends)"), std::string::npos);

    // Only a clear answer closes the question. Enter is not one, so a habitual Enter does not
    // delete anything.
    for (const term::Event& stray : {ch(U'x'), key(term::KeyEnter)}) {
        EXPECT_EQ(d->press(stray), BrowserScreenIndex);
        EXPECT_EQ(d->screen->mode(), modeDelete);  // the dialog stays
    }
    // n, Esc and Ctrl-C answer no.
    for (const term::Event& no : {ch(U'n'), key(term::KeyEsc), key(term::KeyCtrlC)}) {
        // The stray keys above left the dialog open, so the first answer goes to that one; the
        // later rounds have to open it again.
        if (d->screen->mode() != modeDelete) d->press(U'D');
        d->press(no);
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_EQ(d.dump(), before);
        EXPECT_EQ(d->path(), (Path{"a", "a1"}));
        EXPECT_EQ(d->t.text().find("u undoes it (until the program ends)"), std::string::npos);
    }

    d->press(U'D');
    d->press(U'y');
    EXPECT_FALSE(d.exists({"a", "a1"}));
    EXPECT_TRUE(d.exists({"a", "a2"}));
    // The cursor goes to the row that followed the deleted one.
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
    EXPECT_EQ(d->trimmed(29), "Deleted Pair 'a1'.");
}

// Inside a bucket the nested buckets come before the pairs: with "a" open the rows are a, n, a1,
// a2, z. The cursor goes to the next row if that survives in the same place, else to the row
// before, else to the first row left.
TEST(BrowserDialogs, CursorAfterDeletion) {
    struct Case {
        const char* what;
        std::vector<Path> expand;
        Path at;
        Path want;
    };
    // Two cases worked through: with "n" closed the row after it is a1, which takes the cursor.
    // With "n" open the row after it is one of its own members and goes with it, so the cursor
    // moves up to "a".
    const Case cases[] = {
        // No next row: the row before.
        {"last row", {{"z"}}, {"z", "z1"}, {"z"}},
        // The next row is the next top-level bucket.
        {"last pair before next top-level bucket", {{"a"}}, {"a", "a2"}, {"z"}},
        // The first child (next row) is gone with it; no row before: the first row left.
        {"expanded first top-level bucket", {{"a"}}, {"a"}, {"z"}},
        {"expanded later top-level bucket", {{"z"}}, {"z"}, {"a"}},
        // The next row lies inside it, under another holder: the row before.
        {"expanded nested bucket", {{"a"}, {"a", "n"}}, {"a", "n"}, {"a"}},
        {"collapsed nested bucket", {{"a"}}, {"a", "n"}, {"a", "a1"}},
    };
    for (const Case& c : cases) {
        // A deletion changes the file, so every case starts from a fresh one.
        DbBrowser d;
        for (const Path& p : c.expand) d.expand(p);
        d.at(c.at);
        d->press(U'D');
        d->press(U'y');
        EXPECT_FALSE(d.exists(c.at)) << c.what;
        EXPECT_EQ(d->path(), c.want) << c.what;
        // Besides being the expected path, it must name something the model still holds, or the
        // next key would act on a missing item.
        EXPECT_NE(d->model().kind(d->path()), ItemKind::None) << c.what;
    }
}

TEST(BrowserDialogs, DeletingTheOnlyItemOffersCreateRootBucket) {
    DbBrowser d(80, 24, false);
    DbBrowser::check(insertBucket(*d.db, {}, "only"));
    // The bucket was put into the database directly, past the screen, which shows it only after
    // reading the file again.
    d->screen->refreshDatabase();
    d.at({"only"});
    d->draw();
    EXPECT_EQ(d->screen->mode(), 0);
    d->press(U'D');
    // A capital Y is a yes as well.
    d->press(U'Y');
    EXPECT_TRUE(d->path().empty());
    // With no row left there is nothing to press an opener on, so the dialog opens by itself, set
    // to make a bucket at the top level.
    EXPECT_EQ(d->screen->mode(), modeInsertBucket | modeModToParent);
    EXPECT_EQ(trim(d.title()), "Create Root Bucket");

    d->type("root");
    d->pressKey(term::KeyEnter);
    EXPECT_TRUE(d.exists({"root"}));
    EXPECT_EQ(d->path(), (Path{"root"}));
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_TRUE(d->cursorRow(2));
}

TEST(BrowserDialogs, InsertBucketWhereTheKeysSay) {
    {  // "b" on a pair: beside it, in its bucket, like "B" on it.
        for (char32_t opener : {U'b', U'B'}) {
            DbBrowser d;
            d.expand({"a"});
            d.at({"a", "a1"});
            d->press(opener);
            // The title tells where the bucket will go: the path of its holder with an arrow after
            // each name, centred in 79, one less than the screen is wide.
            EXPECT_EQ(d.title(), wendle::AlignText("New Bucket: a → ", 79, wendle::AlignCenter));
            d->type("nb");
            d->pressKey(term::KeyEnter);
            EXPECT_TRUE(d.exists({"a", "nb"}));
            EXPECT_EQ(d->path(), (Path{"a", "nb"}));
        }
    }
    {  // "B" on a top-level bucket: a new top-level bucket.
        DbBrowser d;
        d.at({"a"});
        d->press(U'B');
        // The holder is the top level, whose path is empty, so nothing stands between the colon's
        // blank and the arrow's.
        EXPECT_EQ(d.title(), wendle::AlignText("New Bucket:  → ", 79, wendle::AlignCenter));
        d->type("m");
        d->pressKey(term::KeyEnter);
        EXPECT_TRUE(d.exists({"m"}));
        EXPECT_EQ(d->path(), (Path{"m"}));
    }
    {  // "b" on a collapsed nested bucket: inside it, and it opens.
        DbBrowser d;
        d.expand({"a"});
        d.at({"a", "n"});
        d->press(U'b');
        EXPECT_EQ(d.title(), wendle::AlignText("New Bucket: a → n → ", 79, wendle::AlignCenter));
        d->type("inner");
        d->pressKey(term::KeyEnter);
        EXPECT_TRUE(d.exists({"a", "n", "inner"}));
        // The bucket was closed when "b" was pressed. It has to open, since otherwise the cursor
        // would stand on a row that is not shown.
        EXPECT_TRUE(d.expanded({"a", "n"}));
        EXPECT_EQ(d->path(), (Path{"a", "n", "inner"}));
        EXPECT_NE(d->t.text().find("- n"), std::string::npos);
    }
}

// Refusals of every kind run one after another on one database; the dump taken here is compared
// again at the very end, so a change made by any of them would show.
TEST(BrowserDialogs, InsertBucketWhoseNameExists) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a"});
    const std::string before = d.dump();
    d->press(U'b');
    d->type("n");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "Bucket 'n' already exists in a: nothing was changed");
    EXPECT_EQ(d->path(), (Path{"a", "n"}));  // the item in the way
    EXPECT_EQ(d.dump(), before);

    d.at({"a", "n", "x"});  // a nested bucket is named by its path
    d->press(U'b');
    d->type("deep");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "Bucket 'deep' already exists in a \u2192 n: nothing was changed");
    // A pair in the way, a bucket in the way of a pair, at the top level too.
    struct Case {
        Path at;
        char32_t key;
        const char* name;
        const char* footer;
    };
    // The names cover a pair and a bucket in the way, for a new bucket as for a new pair, and the
    // message follows the kind of the item found, not of the one asked for.
    const Case cases[] = {
        {{"a", "a1"}, U'b', "a2", "Key 'a2' already exists in a: nothing was changed"},
        {{"a", "a1"}, U'p', "a2", "Key 'a2' already exists in a: nothing was changed"},
        {{"a", "a1"}, U'p', "n", "Bucket 'n' already exists in a: nothing was changed"},
        {{"a"}, U'B', "z", "Bucket 'z' already exists at the top level: nothing was changed"},
        {{"a", "a1"}, U'p', "", "A pair needs a key"},
    };
    for (const Case& c : cases) {
        // A refusal can move the cursor to the item in the way, so each case sets its own place
        // first.
        d.at(c.at);
        d->press(c.key);
        d->type(c.name);
        d->pressKey(term::KeyEnter);
        EXPECT_EQ(trim(d->row(23)), c.footer);
        // For a pair this means that a bad key is refused at once, without going on to ask for a
        // value.
        EXPECT_EQ(d->screen->mode(), modeBrowse);
    }

    d.at({"a", "a1"});  // an empty name names nothing: the cursor stays
    d->press(U'b');
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "A bucket needs a name");
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    EXPECT_EQ(d.dump(), before);
}

// A pair is made in two dialogs, first the key and then the value, and is written only when the
// second is confirmed. Leaving at the value must therefore leave no pair with an empty value
// behind.
TEST(BrowserDialogs, NewPairGoesStraightIntoItsValue) {
    DbBrowser d;
    d.at({"z"});
    d->press(U'p');
    EXPECT_EQ(d.title(), wendle::AlignText("New Pair: z → ", 79, wendle::AlignCenter));
    const std::string before = d.dump();
    d->type("k2");
    d->pressKey(term::KeyEnter);
    // Asked for its value before anything is written: made with it, in one commit.
    EXPECT_EQ(d.dump(), before);
    EXPECT_EQ(d->screen->mode(), modeChangeVal);
    // The value dialog centres its title in half the screen, 40 of 80 columns, while the key
    // dialog before it used 79.
    EXPECT_EQ(d.title(), wendle::AlignText("Input new value for 'k2'", 40, wendle::AlignCenter));
    EXPECT_EQ(d->screen->inputModal()->GetValue(), "");
    d->type("val");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"z", "k2"}), "val");
    EXPECT_TRUE(d.expanded({"z"}));
    EXPECT_EQ(d->path(), (Path{"z", "k2"}));

    // Esc at the value: nothing is made.
    const std::string made = d.dump();
    d->press(U'p');
    d->type("k3");
    d->pressKey(term::KeyEnter);
    // Text is typed before Esc, so it is the cancel that keeps the pair out and not an empty
    // field.
    d->type("never");
    d->pressKey(term::KeyEsc);
    EXPECT_EQ(d.dump(), made);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"z", "k2"}));
    EXPECT_EQ(trim(d->row(23)), "Nothing created.");

    // "P" on a top-level bucket makes a pair at the top level, beside the buckets.
    d.at({"z"});
    d->press(U'P');
    d->type("top");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->screen->mode(), modeChangeVal);
    EXPECT_EQ(d.value({"top"}).substr(0, 1), "<");  // made with its value, not before
    d->type("t");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"top"}));
    // In key order among the top-level buckets: after a's rows, before z.
    auto rowOf = [&](const std::string& text) {
        // Only the rows of the tree are searched, from below the heading to above the footer. The
        // -1 for a missing text is less than any row, so a missing "top" fails the first
        // comparison below.
        for (int y = 2; y < 23; ++y) {
            if (d->trimmed(y) == text) return y;
        }
        return -1;
    };
    EXPECT_GT(rowOf("  top: t"), rowOf("  + a"));
    // "z" has been open since k2 was put into it, hence the minus sign, and the pair stands
    // directly above it.
    EXPECT_EQ(rowOf("  - z"), rowOf("  top: t") + 1) << d->t.text();
    EXPECT_EQ(d.value({"top"}), "t");
}

// Nine nested names make a location far wider than the dialog. The title then keeps its label and
// the end of the path, which tells where the pair will go, and drops the beginning.
TEST(BrowserDialogs, InsertTitleKeepsTheEndOfALongLocation) {
    DbBrowser d;  // W = 80: iw = 79
    Path deep{"a"};
    // Each bucket goes inside the one made before it, so deep ends as "a" followed by eight names.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "level" + std::to_string(i) + "-bucket";
        DbBrowser::check(insertBucket(*d.db, deep, name));
        deep.push_back(name);
    }
    d->screen->refreshDatabase();
    d.at(deep);
    d->press(U'p');
    // Counted in columns: each arrow is three bytes but one column.
    const std::string loc = joinPath(deep, " → ") + " → ";
    const std::string full = "New Pair: " + loc;
    const size_t arrows = deep.size();
    // An arrow takes two bytes more than it has columns. Here the label has 10 columns, the names
    // 1 + 8 * 13 = 105 and the nine arrows with their blanks 27, so 142 in all, against 79
    // available.
    const size_t fullCols = full.size() - 2 * arrows;
    ASSERT_GT(fullCols, 79u);
    const std::string tail = "→ level4-bucket → level5-bucket → level6-bucket → level7-bucket → ";
    // The label takes 10 columns, the dots 3 and the kept tail 66, which fills the 79 exactly; the
    // cut falls before an arrow, not inside its three bytes.
    EXPECT_EQ(d.title(), "New Pair: ..." + tail);
    EXPECT_EQ(text::columns(d.title()), 79u);

    const wendle::InputModal* m = d->screen->inputModal();  // the insert geometry
    // Half of the 80 columns less half of the 79, rounded down: the dialog starts at column 1.
    EXPECT_EQ(m->x, 40 - 39);
    EXPECT_EQ(m->y, 12 - 7);
    EXPECT_EQ(m->width, 79);
    EXPECT_EQ(m->height, 7);
}

// The four dialogs for an existing item are 6 rows high and the insert dialog 7, so that one
// starts a row higher: 15 - 6 = 9 against 15 - 7 = 8.
TEST(BrowserDialogs, DialogGeometryOnAHundredColumns) {
    DbBrowser d(100, 30);
    d.expand({"a"});
    d.at({"a", "a1"});
    const std::pair<char32_t, const char*> openers[] = {{U'e', "Input new value for 'a1'"},
                                                        {U'r', "Rename Key 'a1' to:"},
                                                        {U'x', "Export value of 'a1' to:"},
                                                        {U'X', "Export JSON of 'a1' to:"}};
    for (auto [opener, title] : openers) {
        d->press(opener);
        const wendle::InputModal* m = d->screen->inputModal();
        EXPECT_EQ(m->x, 25) << char(opener);
        EXPECT_EQ(m->y, 9);
        EXPECT_EQ(m->width, 50);
        EXPECT_EQ(m->height, 6);
        EXPECT_EQ(m->fg, term::ColorWhite);
        EXPECT_EQ(m->bg, term::ColorBlack);
        EXPECT_EQ(m->title, wendle::AlignText(title, 50, wendle::AlignCenter));  // in W / 2
        // Each dialog is closed before the next round, as the next opener would otherwise be typed
        // into its field.
        d->pressKey(term::KeyEsc);
    }
    d->press(U'p');
    const wendle::InputModal* m = d->screen->inputModal();
    EXPECT_EQ(m->x, 25);
    EXPECT_EQ(m->y, 8);
    // On 100 columns the insert dialog takes half the width like the others, whereas on 80 it
    // takes 79.
    EXPECT_EQ(m->width, 50);
    EXPECT_EQ(m->height, 7);
}

// The exports all go to one file, so each step also checks what the one before left there, and
// every export after the first meets an existing target.
TEST(BrowserDialogs, Exports) {
    DbBrowser d;
    d.expand({"a"});
    const std::string out = d.dir.file("out.txt");

    d.at({"a"});  // "x" wants a pair
    d->press(U'x');
    // The wrong kind of item is refused on the key itself, before a file name is asked for.
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(trim(d->row(23)), "Couldn't do string export on a(did you mean 'X'?)");

    d.at({"a", "a1"});
    d->press(U'x');
    EXPECT_EQ(trim(d.title()), "Export value of 'a1' to:");
    d->type(out);
    d->pressKey(term::KeyEnter);
    // A plain value is written with a newline after it; the JSON exports below end without one.
    EXPECT_EQ(slurp(out), "v1\n");
    EXPECT_EQ(trim(d->row(23)), footer("Value exported to file: " + out));

    d->press(U'X');  // a pair as JSON, onto the file just written: asked first
    EXPECT_EQ(trim(d.title()), "Export JSON of 'a1' to:");
    d->type(out);
    d->pressKey(term::KeyEnter);
    EXPECT_NE(d->t.text().find("File '" + out.substr(0, 2)), std::string::npos);
    // The middle of the long path goes; the question ends inside the frame.
    EXPECT_NE(d->t.text().find(out.substr(out.size() - 3) + "' exists. Overwrite? (y/n)|"),
              std::string::npos)
        << d->t.text();
    d->press(U'x');  // no answer: the question stays
    // While the question is open nothing has been written, so the text of the first export is
    // still there.
    EXPECT_EQ(slurp(out), "v1\n");
    d->press(U'y');
    EXPECT_EQ(slurp(out), "{\"a1\":\"v1\"}");
    EXPECT_EQ(trim(d->row(23)), footer("Value exported to file: " + out));

    d.at({"a", "n"});
    // Both ways of saying no must leave the file alone and tell so in the footer, naming the file
    // that was spared.
    for (term::Event no : {browser_test::ch(U'n'), browser_test::key(term::KeyEsc)}) {
        d->press(U'X');
        d->type(out);
        d->pressKey(term::KeyEnter);
        d->press(no);
        EXPECT_EQ(slurp(out), "{\"a1\":\"v1\"}");  // left as it was
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_EQ(trim(d->row(23)), footer("Nothing exported: '" + out + "' was left as it was."));
    }
    d->press(U'X');
    d->type(out);
    d->pressKey(term::KeyEnter);
    d->press(U'Y');
    // The members come in key order, "deep" before "x", and an empty nested bucket is written as
    // an empty object.
    EXPECT_EQ(slurp(out), "{\"deep\":{},\"x\":\"1\"}");

    const std::string bad = d.dir.file("missing/dir/out.json");
    d->press(U'X');
    d->type(bad);
    d->pressKey(term::KeyEnter);
    // The target does not exist, so no question is asked. The export fails on the missing folder,
    // and the footer gives the system's reason.
    EXPECT_EQ(trim(d->row(23)),
              footer("Error Exporting to file " + bad + ": No such file or directory"));
    EXPECT_EQ(d->screen->mode(), modeBrowse);
}

// Both items are added through the database handle, past the screen, so only the reload can bring
// them into view. The cursor has to stay on its item although new rows appear around it.
TEST(BrowserDialogs, CtrlRShowsChangesAndKeepsBucketsOpen) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a2"});
    DbBrowser::check(insertBucket(*d.db, {}, "new"));
    DbBrowser::check(insertPair(*d.db, {"a"}, "a3", "v3"));
    d->pressKey(term::KeyCtrlR);
    EXPECT_TRUE(d.expanded({"a"}));
    // A bucket the window has not seen before comes in closed.
    EXPECT_FALSE(d.expanded({"new"}));
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
    EXPECT_NE(d->t.text().find("a3: v3"), std::string::npos);
    EXPECT_NE(d->t.text().find("+ new"), std::string::npos);
    EXPECT_TRUE(d->screen->loadProblem().empty());
}

TEST(BrowserDialogs, DamagedFileIsToldInTheFooterAtEveryRedraw) {
    TempDir dir;
    const std::string path = dir.file("damaged.db");
    {
        auto opened = vorn::Open(path, 0600, nullptr);
        ASSERT_FALSE(opened.err);
        DbBrowser::check(insertBucket(*opened.value, {}, "a"));
        // One transaction for the lot: a commit per pair would sync 2000 times.
        DbBrowser::check(opened.value->Update([](vorn::Tx& tx) -> vorn::Error {
            auto b = tx.CreateBucket("b");
            if (b.err) return b.err;
            // Some 109 bytes for each of 2000 pairs make over 200,000, so the members of "b" fill
            // many pages and one of them can be spoilt while "a" stays readable. Counting from
            // 100000 keeps all keys the same length, and round 1500 makes the key searched for
            // below.
            for (int i = 0; i < 2000; ++i) {
                const std::string k = "key" + std::to_string(100000 + i);
                if (vorn::Error e = b.value->Put(k, std::string(100, 'v'))) return e;
            }
            return {};
        }));
        // Closed before the file is read and changed from outside; the handle opened afterwards
        // then meets the spoilt bytes.
        ASSERT_FALSE(opened.value->Close());
    }
    // Spoil the header of the page that holds one of b's keys.
    std::string image = slurp(path);
    const size_t at = image.find("key101500");
    ASSERT_NE(at, std::string::npos);
    // Integer division rounds down to the start of the page: an offset of 10000 gives 2 * 4096 =
    // 8192.
    const size_t page = at / 4096 * 4096;
    {
        // Opened for reading as well as writing: for writing alone the file would be cut to
        // nothing, and not just 16 bytes of it replaced.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(page));
        const std::string junk(16, '\xff');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto opened = vorn::Open(path, 0600, nullptr);
    ASSERT_FALSE(opened.err) << opened.err.message();
    {
        // The Browser made in this block is given a bare pointer to the database, so the block
        // ends its life before the handle is closed below.
        LoadResult loaded = refreshDatabase(*opened.value);
        const std::string problem = loaded.problem;
        ASSERT_FALSE(problem.empty());
        Browser b(80, 24, std::move(loaded.model), opened.value.get());
        // The damage is met when b's members are read: here when b is opened.
        b.draw();
        // With "b" closed its members are not needed for the screen, so the footer still shows the
        // usual hint.
        EXPECT_EQ(b.trimmed(23), "Press '?' for help");
        b.model().setExpanded({"b"}, true);
        b.draw();
        // Only the beginning is compared, as the whole text may be longer than the 80 columns of
        // the row.
        EXPECT_EQ(b.row(23).substr(0, 20), problem.substr(0, 20));
        // The reload keeps "b" open, so its members are read again and the same damage is found
        // again.
        b.pressKey(term::KeyCtrlR);  // read again: still damaged
        EXPECT_EQ(b.screen->loadProblem(), problem);
        EXPECT_EQ(b.row(23).substr(0, 20), problem.substr(0, 20));
        b.model().setExpanded({"b"}, false);     // told until the next reload
        b.screen->setMessage("Something else");  // a fresher message shows first...
        b.draw();
        EXPECT_EQ(b.trimmed(23), "Something else");
        // The test moves the clock itself, so the message runs out without any real waiting.
        b.clock += std::chrono::seconds(3);
        b.draw();
        b.draw();
        EXPECT_EQ(b.row(23).substr(0, 20), problem.substr(0, 20));  // ...then the problem again
        EXPECT_NE(b.t.text().find("+ a"), std::string::npos);       // what was read is shown
    }
    (void)opened.value->Close();
}
