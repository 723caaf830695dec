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
#include "temp_dir.h"
#include "text/width.h"
#include "vorn/vorn.h"
#include "wendle/util.h"

using namespace browser_test;

namespace {

using ::testutil::TempDir;

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A database file with
//   a: pairs a1 = v1, a2 = v2; nested n: pair x = 1; nested n/deep (empty)
//   z: pair z1 = w
// opened in a browser, with the cursor where the test puts it.
struct DbBrowser {
    TempDir dir;
    std::unique_ptr<vorn::DB> db;
    std::unique_ptr<Browser> b;

    explicit DbBrowser(int w = 80, int h = 24, bool filled = true) {
        auto opened = vorn::Open(dir.file("test.db"), 0600, nullptr);
        if (opened.err) throw std::runtime_error(std::string(opened.err.message()));
        db = std::move(opened.value);
        if (filled) {
            check(insertBucket(*db, {}, "a"));
            check(insertPair(*db, {"a"}, "a1", "v1"));
            check(insertPair(*db, {"a"}, "a2", "v2"));
            check(insertBucket(*db, {"a"}, "n"));
            check(insertPair(*db, {"a", "n"}, "x", "1"));
            check(insertBucket(*db, {"a", "n"}, "deep"));
            check(insertBucket(*db, {}, "z"));
            check(insertPair(*db, {"z"}, "z1", "w"));
        }
        b = std::make_unique<Browser>(w, h, refreshDatabase(*db).model, db.get());
    }
    ~DbBrowser() {
        b.reset();
        if (db) (void)db->Close();
    }
    static void check(const vorn::Error& e) {
        if (e) throw std::runtime_error(std::string(e.message()));
    }

    // What the file holds now, read afresh.
    std::unique_ptr<VornDB> file() { return refreshDatabase(*db).model; }
    bool exists(const Path& p) { return !file()->getGenericFromPath(p).err; }
    std::string value(const Path& p) {
        std::unique_ptr<VornDB> m = file();
        auto r = m->getPairFromPath(p);
        return r.err ? "<" + std::string(r.err.message()) + ">" : std::string(r.value->val);
    }
    // Every path and value of the file, for "nothing changed" checks.
    std::string dump() {
        std::unique_ptr<VornDB> m = file();
        std::string out;
        for (auto& top : m->buckets) top.setExpanded(true);
        std::function<void(VornBucket&)> open = [&](VornBucket& bk) {
            bk.setExpanded(true);
            for (auto& c : bk.buckets) open(c);
        };
        for (auto& top : m->buckets) open(top);
        for (size_t i = 0; i < m->visibleCount(); ++i) {
            const VisibleItem it = m->visibleAt(i);
            out += joinPath(m->pathAt(i), "/");
            if (it.pair) out += "=" + it.pair->val;
            out += "\n";
        }
        return out;
    }

    Browser& operator*() { return *b; }
    Browser* operator->() { return b.get(); }
    void expand(const Path& p) { b->model().getBucketFromPath(p).value->setExpanded(true); }
    bool expanded(const Path& p) {
        auto r = b->model().getBucketFromPath(p);
        return !r.err && r.value->expanded();
    }
    void at(Path p) { b->screen->setCurrentPath(std::move(p)); }
    const std::string& title() const { return b->screen->inputModal()->title; }
};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

}  // namespace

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
        DbBrowser d;
        d.expand({"a"});
        d.at(c.at);
        const std::string before = d.dump();
        d->draw();
        const std::string screenBefore = d->t.text();
        d->press(c.opener);
        ASSERT_EQ(d->screen->mode(), c.mode) << char(c.opener);
        d->type("zz");
        EXPECT_EQ(d->pressKey(term::KeyEsc), BrowserScreenIndex);
        EXPECT_EQ(d->screen->mode(), modeBrowse) << char(c.opener);
        EXPECT_FALSE(d->screen->inputModal()->isVisible);
        EXPECT_EQ(d->path(), c.at);
        EXPECT_EQ(d.dump(), before);
        EXPECT_EQ(d->t.text(), screenBefore);  // no dialog drawn
    }
}

TEST(BrowserDialogs, EditValueAndRenameKey) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    d->press(U'e');
    d->pressKey(term::KeyCtrlU);
    d->type("new value");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"a", "a1"}), "new value");
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    EXPECT_EQ(trim(d->row(23)), "Pair updated!");

    d->press(U'r');
    EXPECT_EQ(d->screen->inputModal()->GetValue(), "a1");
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
        EXPECT_EQ(d.value({"a", "a2"}), "v2");
    }
}

TEST(BrowserDialogs, EnterOnAnUnchangedValueWritesNothing) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    const std::string file = d.dir.file("test.db");
    auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    for (char32_t k : {U'e', U'r'}) {
        d->press(k);
        d->pressKey(term::KeyEnter);
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_NE(trim(d->row(23)), "Pair updated!");
    }
    d.at({"a"});
    d->press(U'r');
    d->pressKey(term::KeyEnter);
    EXPECT_NE(trim(d->row(23)), "Bucket Renamed!");
    EXPECT_TRUE(bytes() == before) << "the file changed";
}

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
    EXPECT_TRUE(d->cursorRow(2));

    // A taken name fails and leaves both buckets as they were.
    const std::string before = d.dump();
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
    EXPECT_EQ(c->y, 30 / 2 - 6);
    EXPECT_EQ(c->width, 50);
    EXPECT_EQ(c->height, 6);
    EXPECT_EQ(c->fg, term::ColorWhite);
    EXPECT_EQ(c->bg, term::ColorBlack);
    EXPECT_EQ(c->title, wendle::AlignText("Delete Pair 'a1'?", 49, wendle::AlignCenter));
    EXPECT_EQ(c->text, "This cannot be undone!");
    EXPECT_NE(d->t.text().find("This cannot be undone!"), std::string::npos);

    for (const term::Event& stray : {ch(U'x'), key(term::KeyEsc), key(term::KeyEnter)}) {
        EXPECT_EQ(d->press(stray), BrowserScreenIndex);
        EXPECT_EQ(d->screen->mode(), modeDelete);  // the dialog stays
    }
    d->press(U'n');
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d.dump(), before);
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    EXPECT_EQ(d->t.text().find("This cannot be undone!"), std::string::npos);

    d->press(U'D');
    d->press(U'y');
    EXPECT_FALSE(d.exists({"a", "a1"}));
    EXPECT_TRUE(d.exists({"a", "a2"}));
    EXPECT_EQ(d->path(), (Path{"a", "a2"}));
}

TEST(BrowserDialogs, CursorAfterDeletion) {
    struct Case {
        const char* what;
        std::vector<Path> expand;
        Path at;
        Path want;
    };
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
        DbBrowser d;
        for (const Path& p : c.expand) d.expand(p);
        d.at(c.at);
        d->press(U'D');
        d->press(U'y');
        EXPECT_FALSE(d.exists(c.at)) << c.what;
        EXPECT_EQ(d->path(), c.want) << c.what;
        EXPECT_FALSE(d->model().getGenericFromPath(d->path()).err) << c.what;
    }
}

TEST(BrowserDialogs, DeletingTheOnlyItemOffersCreateRootBucket) {
    DbBrowser d(80, 24, false);
    DbBrowser::check(insertBucket(*d.db, {}, "only"));
    d->screen->refreshDatabase();
    d.at({"only"});
    d->draw();
    EXPECT_EQ(d->screen->mode(), 0);
    d->press(U'D');
    d->press(U'Y');
    EXPECT_TRUE(d->path().empty());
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
        EXPECT_TRUE(d.expanded({"a", "n"}));
        EXPECT_EQ(d->path(), (Path{"a", "n", "inner"}));
        EXPECT_NE(d->t.text().find("- n"), std::string::npos);
    }
}

TEST(BrowserDialogs, InsertBucketWhoseNameExists) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a"});
    const std::string before = d.dump();
    d->press(U'b');
    d->type("n");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "bucket 'n' exists => [a]");
    EXPECT_EQ(d->path(), (Path{"a", "n"}));  // the item in the way
    EXPECT_EQ(d.dump(), before);

    d.at({"a", "n", "x"});  // a nested path of two names shows both in the brackets
    d->press(U'b');
    d->type("deep");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "bucket 'deep' exists => [a n]");

    d.at({"a", "a1"});  // an empty name names nothing: the cursor stays
    d->press(U'b');
    d->pressKey(term::KeyEnter);
    EXPECT_NE(d->row(23).find(" => [a]"), std::string::npos);
    EXPECT_EQ(d->path(), (Path{"a", "a1"}));
    EXPECT_EQ(d.dump(), before);
}

TEST(BrowserDialogs, NewPairGoesStraightIntoItsValue) {
    DbBrowser d;
    d.at({"z"});
    d->press(U'p');
    EXPECT_EQ(d.title(), wendle::AlignText("New Pair: z → ", 79, wendle::AlignCenter));
    d->type("k2");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"z", "k2"}), "");
    EXPECT_EQ(d->screen->mode(), modeChangeVal);
    EXPECT_EQ(d->screen->inputModal()->GetValue(), "");
    EXPECT_TRUE(d.expanded({"z"}));
    EXPECT_EQ(d->path(), (Path{"z", "k2"}));
    d->type("val");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"z", "k2"}), "val");

    // "P" on a top-level bucket has no bucket above it to go in.
    d.at({"z"});
    d->press(U'P');
    d->type("top");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)), "insertPair: Cannot insert pair at root => []");
    EXPECT_EQ(d->path(), (Path{"z"}));
    EXPECT_EQ(d->screen->mode(), modeBrowse);
}

TEST(BrowserDialogs, InsertTitleKeepsTheEndOfALongLocation) {
    DbBrowser d;  // W = 80: iw = 79
    Path deep{"a"};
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
    const size_t fullCols = full.size() - 2 * arrows;
    ASSERT_GT(fullCols, 79u);
    const std::string tail = "→ level4-bucket → level5-bucket → level6-bucket → level7-bucket → ";
    EXPECT_EQ(d.title(), "New Pair: ..." + tail);
    EXPECT_EQ(text::columns(d.title()), 79u);

    const wendle::InputModal* m = d->screen->inputModal();  // the insert geometry
    EXPECT_EQ(m->x, 40 - 39);
    EXPECT_EQ(m->y, 12 - 7);
    EXPECT_EQ(m->width, 79);
    EXPECT_EQ(m->height, 7);
}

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
        d->pressKey(term::KeyEsc);
    }
    d->press(U'p');
    const wendle::InputModal* m = d->screen->inputModal();
    EXPECT_EQ(m->x, 25);
    EXPECT_EQ(m->y, 8);
    EXPECT_EQ(m->width, 50);
    EXPECT_EQ(m->height, 7);
}

// A message as the 80-column footer shows it: cut at the width, however deep the scratch
// folder that a path in it names.
namespace {
std::string footer(const std::string& message) {
    return message.substr(0, 80);
}
}  // namespace

TEST(BrowserDialogs, Exports) {
    DbBrowser d;
    d.expand({"a"});
    const std::string out = d.dir.file("out.txt");

    d.at({"a"});  // "x" wants a pair
    d->press(U'x');
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(trim(d->row(23)), "Couldn't do string export on a(did you mean 'X'?)");

    d.at({"a", "a1"});
    d->press(U'x');
    EXPECT_EQ(trim(d.title()), "Export value of 'a1' to:");
    d->type(out);
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(slurp(out), "v1\n");
    EXPECT_EQ(trim(d->row(23)), footer("Value exported to file: " + out));

    d->press(U'X');  // a pair as JSON, onto the file just written: asked first
    EXPECT_EQ(trim(d.title()), "Export JSON of 'a1' to:");
    d->type(out);
    d->pressKey(term::KeyEnter);
    EXPECT_NE(d->t.text().find("File '" + out.substr(0, 10)), std::string::npos);
    d->press(U'x');  // no answer: the question stays
    EXPECT_EQ(slurp(out), "v1\n");
    d->press(U'y');
    EXPECT_EQ(slurp(out), "{\"a1\":\"v1\"}");
    EXPECT_EQ(trim(d->row(23)), footer("Value exported to file: " + out));

    d.at({"a", "n"});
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
    EXPECT_EQ(slurp(out), "{\"deep\":{},\"x\":\"1\"}");

    const std::string bad = d.dir.file("missing/dir/out.json");
    d->press(U'X');
    d->type(bad);
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(trim(d->row(23)),
              footer("Error Exporting to file " + bad + ": No such file or directory"));
    EXPECT_EQ(d->screen->mode(), modeBrowse);
}

TEST(BrowserDialogs, ExportToTheHomeFolder) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    const char* old = std::getenv("HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("HOME", d.dir.file("").c_str(), 1);
    d->press(U'x');
    d->type("~/v.txt");
    d->pressKey(term::KeyEnter);
    if (old != nullptr) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(slurp(d.dir.file("v.txt")), "v1\n");
    EXPECT_EQ(trim(d->row(23)), "Value exported to file: ~/v.txt");
}

TEST(BrowserDialogs, CtrlRShowsChangesAndKeepsBucketsOpen) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a2"});
    DbBrowser::check(insertBucket(*d.db, {}, "new"));
    DbBrowser::check(insertPair(*d.db, {"a"}, "a3", "v3"));
    d->pressKey(term::KeyCtrlR);
    EXPECT_TRUE(d.expanded({"a"}));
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
            for (int i = 0; i < 2000; ++i) {
                const std::string k = "key" + std::to_string(100000 + i);
                if (vorn::Error e = b.value->Put(k, std::string(100, 'v'))) return e;
            }
            return {};
        }));
        ASSERT_FALSE(opened.value->Close());
    }
    // Spoil the header of the page that holds one of b's keys.
    std::string image = slurp(path);
    const size_t at = image.find("key101500");
    ASSERT_NE(at, std::string::npos);
    const size_t page = at / 4096 * 4096;
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(page));
        const std::string junk(16, '\xff');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto opened = vorn::Open(path, 0600, nullptr);
    ASSERT_FALSE(opened.err) << opened.err.message();
    {
        LoadResult loaded = refreshDatabase(*opened.value);
        const std::string problem = loaded.problem;
        ASSERT_FALSE(problem.empty());
        Browser b(80, 24, std::move(loaded.model), opened.value.get());
        b.app.loadProblem = problem;  // as start-up leaves it
        b.draw();
        EXPECT_EQ(b.row(23).substr(0, 20), problem.substr(0, 20));
        b.app.loadProblem.clear();
        b.pressKey(term::KeyCtrlR);  // read again: still damaged
        EXPECT_EQ(b.screen->loadProblem(), problem);
        EXPECT_EQ(b.row(23).substr(0, 20), problem.substr(0, 20));
        b.screen->setMessage("Something else");  // a fresher message shows first...
        b.draw();
        EXPECT_EQ(b.trimmed(23), "Something else");
        b.clock += std::chrono::seconds(3);
        b.draw();
        b.draw();
        EXPECT_EQ(b.row(23).substr(0, 20), problem.substr(0, 20));  // ...then the problem again
        EXPECT_NE(b.t.text().find("+ a"), std::string::npos);       // what was read is shown
    }
    (void)opened.value->Close();
}

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(BrowserDialogs, ReadOnlyRefusesEveryWritingKeyAndStillExports) {
    DbBrowser d(100, 30);
    d->app.readOnly = true;
    d.expand({"a"});
    const std::string file = d.dir.file("test.db");
    const std::string before = fileBytes(file);
    d->draw();
    EXPECT_NE(d->row(0).find("test.db (read-only)"), std::string::npos) << d->row(0);

    struct Case {
        Path at;
        term::Event ev;
    };
    const Case cases[] = {
        {{"a", "a1"}, browser_test::ch(U'e')}, {{"a", "a1"}, browser_test::ch(U'r')},
        {{"a"}, browser_test::ch(U'r')},       {{"a"}, browser_test::ch(U'p')},
        {{"a"}, browser_test::ch(U'P')},       {{"a"}, browser_test::ch(U'b')},
        {{"a"}, browser_test::ch(U'B')},       {{"a", "a1"}, browser_test::ch(U'D')},
        {{"a"}, browser_test::ch(U'D')},       {{"a", "a1"}, browser_test::key(term::KeyEnter)},
        {{"a", "a1"}, browser_test::ch(U'l')}, {{"a", "a1"}, browser_test::ch(U'E')},
    };
    for (const auto& c : cases) {
        d.at(c.at);
        d->screen->clearMessage();  // each refusal says so itself
        d->press(c.ev);
        const std::string what = joinPath(c.at, "/") + " key " + std::to_string(c.ev.ch);
        EXPECT_EQ(d->screen->mode(), modeBrowse) << what;
        EXPECT_EQ(trim(d->row(29).substr(0, 50)), "The file is read-only: nothing was changed.")
            << what;
        // Whatever comes next is not typed into anything.
        d->type("zz");
        d->pressKey(term::KeyEnter);
        EXPECT_TRUE(fileBytes(file) == before) << what << ": the file changed";
    }

    const std::string out = d.dir.file("ro.json");
    d.at({"a"});
    d->press(U'X');
    d->type(out);
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(slurp(out), "{\"a1\":\"v1\",\"a2\":\"v2\",\"n\":{\"deep\":{},\"x\":\"1\"}}");
    EXPECT_TRUE(fileBytes(file) == before) << "the export wrote to the database";
}

TEST(BrowserDialogs, ADialogIsAlwaysSeenWhileItTakesKeys) {
    DbBrowser d(100, 30);
    d.expand({"a"});
    d.at({"a", "a1"});
    d->press(U'e');
    d->pressKey(term::KeyCtrlU);
    d->type("ab");
    auto shows = [&](const std::string& s) { return d->t.text().find(s) != std::string::npos; };
    auto resize = [&](int w, int h) {
        d->t.resize(w, h);
        d->draw();
    };

    resize(50, 12);  // the whole dialog still fits, moved onto the screen
    EXPECT_TRUE(shows("Input new value for 'a1'")) << d->t.text();
    EXPECT_TRUE(shows("ab"));
    d->type("c");
    EXPECT_TRUE(shows("abc"));

    resize(30, 4);  // only the two-row form fits
    EXPECT_TRUE(shows("Input new")) << d->t.text();
    d->type("d");
    EXPECT_TRUE(shows("abcd")) << d->t.text();

    resize(10, 3);  // nothing fits: said so, and keys are ignored
    EXPECT_TRUE(shows("Terminal")) << d->t.text();
    d->type("jj");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->screen->mode(), modeChangeVal);
    EXPECT_EQ(d->screen->inputModal()->GetValue(), "abcd");
    EXPECT_EQ(d.value({"a", "a1"}), "v1");

    resize(100, 30);  // grown back: the dialog as it was
    EXPECT_TRUE(shows("Input new value for 'a1'"));
    EXPECT_TRUE(shows("abcd"));
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"a", "a1"}), "abcd");

    // Esc still gives up while nothing fits.
    d->press(U'D');
    resize(10, 3);
    d->press(U'y');
    EXPECT_EQ(d->screen->mode(), modeDelete);
    d->pressKey(term::KeyEsc);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_TRUE(d.exists({"a", "a1"}));
}

TEST(BrowserDialogs, DialogsFitEveryTerminalSize) {
    // At every size the open dialog lies on the screen whole, or says it cannot.
    DbBrowser d(80, 24);
    d.expand({"a"});
    for (int w : {12, 16, 20, 40, 50, 80, 81, 140}) {
        for (int h : {2, 3, 4, 6, 8, 12, 24}) {
            d->t.resize(w, h);
            d->draw();
            for (char32_t k : {U'e', U'p', U'x', U'D'}) {
                d.at({"a", "a1"});
                d->press(k);
                const std::string text = d->t.text();
                const std::string what =
                    std::to_string(w) + "x" + std::to_string(h) + " key " + std::to_string(k);
                if (w < 16 || h < 3) {
                    EXPECT_NE(text.find("Termin"), std::string::npos) << what << "\n" << text;
                } else {
                    const std::string title = k == U'e'   ? "Input new"
                                              : k == U'p' ? "New Pair"
                                              : k == U'x' ? "Export value"
                                                          : "Delete Pair";
                    EXPECT_NE(text.find(title.substr(0, std::min<size_t>(8, w - 2))),
                              std::string::npos)
                        << what << "\n"
                        << text;
                }
                d->pressKey(term::KeyEsc);
                if (d->screen->mode() == modeDelete) d->press(U'n');
                ASSERT_EQ(d->screen->mode(), modeBrowse) << what;
            }
        }
    }
}

TEST(BrowserDialogs, ExternalEditorChangesTheValueOnlyWhenItSaysSo) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    const std::string record = d.dir.file("record");
    auto script = [&](const std::string& name, const std::string& body) {
        const std::string p = d.dir.file(name);
        std::ofstream(p) << "#!/bin/sh\nstat -c %a \"$1\" > " << record << "\necho \"$1\" >> "
                         << record << "\n"
                         << body << "\n";
        ::chmod(p.c_str(), 0700);
        return p;
    };
    struct Case {
        std::string editor;
        std::string value;    // in the file afterwards
        std::string message;  // in the footer
        bool ran;             // the script saw the temporary file
    };
    const Case cases[] = {
        {script("change", "printf 'Zo\\303\\253 \\345\\261\\261\\n' > \"$1\""),
         "Zo\xc3\xab \xe5\xb1\xb1\n", "Pair updated!", true},
        {script("leave", "true"), "Zo\xc3\xab \xe5\xb1\xb1\n", "Value unchanged.", true},
        {script("fail", "printf junk > \"$1\"; exit 1"), "Zo\xc3\xab \xe5\xb1\xb1\n",
         "The editor exited with status 1: nothing changed.", true},
        {d.dir.file("no-such-editor"), "Zo\xc3\xab \xe5\xb1\xb1\n",
         "Could not run the editor '" + d.dir.file("no-such-editor") + "': nothing changed.",
         false},
    };
    const char* old = std::getenv("VISUAL");
    const std::string saved = old != nullptr ? old : "";
    for (const auto& c : cases) {
        std::filesystem::remove(record);
        ::setenv("VISUAL", c.editor.c_str(), 1);
        d->press(U'E');
        EXPECT_EQ(d.value({"a", "a1"}), c.value) << c.editor;
        EXPECT_EQ(trim(d->row(23)), footer(c.message)) << c.editor;
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_TRUE(d->t.active()) << "the terminal was not taken back";
        std::ifstream rec(record);
        std::string mode, tmp;
        rec >> mode >> tmp;
        EXPECT_EQ(!tmp.empty(), c.ran) << c.editor;
        if (c.ran) {
            EXPECT_EQ(mode, "600") << "the temporary file is private";
            EXPECT_FALSE(std::filesystem::exists(tmp)) << "the temporary file was left behind";
        }
    }
    if (old != nullptr) {
        ::setenv("VISUAL", saved.c_str(), 1);
    } else {
        ::unsetenv("VISUAL");
    }
}
