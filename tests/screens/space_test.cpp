// The space screen on the in-memory terminal, as whole screens, over a file laid out by
// hand (so every size below follows from its pages, whatever the engine would write):
// the rows and what they add up to, the orders, bars in block characters and in ASCII,
// going in and out, sizing in steps with Esc, and the tree around it.
#include "screens/space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "db_browser.h"
#include "tests/image_builder.h"
#include "text/size.h"
#include "text/width.h"

namespace {

using browser_test::Browser;
using browser_test::ch;
using browser_test::key;
using namespace testutil;

// Pages of 4096 bytes:
//   0, 1  meta (high-water mark 12)       2      free list: pages 10 and 11
//   3     the top level's leaf: bucket alpha (page 4), bucket beta (page 6), the pair
//         top, the inline bucket zeta (two pairs: 90 bytes in the leaf)
//   4-5   alpha's leaf, one overflow page: pairs a1, a2 and bucket deep (page 9)
//   6     beta's branch over leaves 7 (b1, b2, inline bucket gamma: 71 bytes) and 8
//         (m1, m2, m3)
//   9     deep's leaf: one pair
//   12-13 zeros past the high-water mark: the file is 14 pages, 57344 bytes
FileImage spaceImage() {
    FileImage m(4096, 14);
    m.meta({.root = 3, .freelist = 2, .pgid = 12, .txid = 2});
    m.meta({.root = 3, .freelist = 2, .pgid = 12, .txid = 1});
    m.put(2, freelistPage(4096, 2, {10, 11}));
    m.put(3, leafPage(4096, 3,
                      {{"alpha", bucketValue(4), kBucketLeaf},
                       {"beta", bucketValue(6), kBucketLeaf},
                       {"top", "v"},
                       {"zeta", inlineBucketValue({{"z1", "1"}, {"z2", "2"}}), kBucketLeaf}}));
    m.put(4, leafPage(4096, 4, {{"a1", "x"}, {"a2", "y"}, {"deep", bucketValue(9), kBucketLeaf}}));
    setU(m.bytes, m.offset(4) + pageoff::overflow, 4, 1);
    m.put(6, branchPage(4096, 6, {{"b", 7}, {"m", 8}}));
    m.put(7,
          leafPage(
              4096, 7,
              {{"b1", "1"}, {"b2", "2"}, {"gamma", inlineBucketValue({{"g", "1"}}), kBucketLeaf}}));
    m.put(8, leafPage(4096, 8, {{"m1", "1"}, {"m2", "2"}, {"m3", "3"}}));
    m.put(9, leafPage(4096, 9, {{"d", "1"}}));
    return m;
}

struct SpaceFixture {
    TempDir dir;
    std::unique_ptr<vorn::DB> db;
    std::unique_ptr<Browser> b;

    explicit SpaceFixture(int w = 80, int h = 16, const FileImage& image = spaceImage()) {
        const std::string file = dir.file("space.db");
        writeFile(file, image.bytes);
        vorn::Options o;
        o.ReadOnly = true;
        auto opened = vorn::Open(file, 0600, &o);
        if (opened.err) throw std::runtime_error(std::string(opened.err.message()));
        db = std::move(opened.value);
        b = std::make_unique<Browser>(w, h, refreshDatabase(*db).model, db.get());
        b->app.readOnly = true;
        b->draw();
    }
    ~SpaceFixture() {
        b.reset();
        (void)db->Close();
    }
    Browser* operator->() { return b.get(); }
    // Sizing runs between keys while the screen is busy, as the main loop does it.
    void idle() {
        while (b->screen->busy()) b->screen->work();
        b->draw();
    }
    std::vector<std::string> screen() const {
        std::vector<std::string> rows;
        for (int y = 0; y < b->t.height(); ++y) {
            std::string r = b->t.row(y);
            while (!r.empty() && r.back() == ' ') r.pop_back();
            rows.push_back(r);
        }
        return rows;
    }
};

std::string title() {
    return std::string(32, ' ') + "vornview: test.db";
}
std::string dashes(std::string s) {
    s.append(80 - text::columns(s), '-');
    return s;
}
std::vector<std::string> padTo(std::vector<std::string> rows, size_t n) {
    rows.resize(n);
    return rows;
}

const std::string kFoot = "order: size  o: order  Enter: into  \u2190: up  q: back to the tree";

TEST(SpaceScreen, TheTopLevelAddsUpToTheFileInEachOrder) {
    SpaceFixture f;
    f->press(U'S');  // the cursor is on alpha: its rows
    f.idle();
    f->press(U'h');  // up to the whole file
    std::vector<std::string> want = padTo(
        {
            title(),
            dashes("--- /  file size 56 KiB (57344 bytes) "),
            "   8.0 KiB   14.3% [█▍        ] free pages",
            "       0 B    0.0% [          ] pending pages",
            "    12 KiB   21.4% [██▏       ] meta and free-list pages",
            "   8.0 KiB   14.3% [█▍        ] room past the last page",
            "    12 KiB   21.4% [██▏       ] alpha/  (3 pairs, 1 bucket)",
            "    12 KiB   21.4% [██▏       ] beta/  (6 pairs, 1 bucket)",
            "   3.9 KiB    7.0% [▊         ] 1 pair",
            "      90 B    0.2% [          ] zeta/  (2 pairs)",
        },
        15);
    want.push_back(kFoot);
    EXPECT_EQ(f.screen(), want);
    // The cursor came up on the bucket it left.
    EXPECT_TRUE(f->cursorRow(6));

    f->press(U'o');  // by name: key order, the pairs last
    want[6] = "    12 KiB   21.4% [██▏       ] alpha/  (3 pairs, 1 bucket)";
    want[7] = "    12 KiB   21.4% [██▏       ] beta/  (6 pairs, 1 bucket)";
    want[8] = "      90 B    0.2% [          ] zeta/  (2 pairs)";
    want[9] = "   3.9 KiB    7.0% [▊         ] 1 pair";
    want[15] = "order: name  o: order  Enter: into  \u2190: up  q: back to the tree";
    EXPECT_EQ(f.screen(), want);

    f->press(U'o');  // by pairs: the most first
    want[6] = "    12 KiB   21.4% [██▏       ] beta/  (6 pairs, 1 bucket)";
    want[7] = "    12 KiB   21.4% [██▏       ] alpha/  (3 pairs, 1 bucket)";
    want[8] = "      90 B    0.2% [          ] zeta/  (2 pairs)";
    want[9] = "   3.9 KiB    7.0% [▊         ] 1 pair";
    want[15] = "order: pairs  o: order  Enter: into  \u2190: up  q: back to the tree";
    EXPECT_EQ(f.screen(), want);
    // The cursor stayed on alpha.
    EXPECT_TRUE(f->cursorRow(7));
    f->press(U'o');
    EXPECT_EQ(f.screen()[15], kFoot);
}

TEST(SpaceScreen, GoingInAndOutAndBackToTheTree) {
    SpaceFixture f;
    f->press(U'S');
    f.idle();
    f->press(U'h');
    f->press(U'j');  // from alpha, where the cursor came up, to beta
    f->pressKey(term::KeyEnter);
    std::vector<std::string> want = padTo(
        {
            title(),
            dashes("--- /beta  12 KiB, 6 pairs, 1 bucket "),
            "    12 KiB   99.4% [██████████] 5 pairs",
            "      71 B    0.6% [          ] gamma/  (1 pair)",
        },
        15);
    want.push_back(kFoot);
    EXPECT_EQ(f.screen(), want);
    f->pressKey(term::KeyArrowRight);  // on the pairs row: nothing to go into
    EXPECT_EQ(f.screen(), want);
    f->press(U'j');
    f->press(U'l');
    EXPECT_EQ(f.screen()[1], dashes("--- /beta/gamma  71 B, 1 pair, 0 buckets "));
    EXPECT_EQ(f.screen()[2], "      71 B  100.0% [██████████] 1 pair");
    f->pressKey(term::KeyArrowLeft);
    EXPECT_TRUE(f->cursorRow(3));  // on gamma again
    // q: the tree, its cursor on the bucket the cursor row names, its parents opened.
    f->press(U'q');
    EXPECT_EQ(f->screen->mode(), modeBrowse);
    EXPECT_EQ(f->path(), (Path{"beta", "gamma"}));
    EXPECT_TRUE(f->model().expanded({"beta"}));
    // Reopened, the sizes are there at once, on the bucket under the cursor.
    f->press(U'S');
    EXPECT_FALSE(f->screen->busy());
    EXPECT_EQ(f.screen()[2], "      71 B  100.0% [██████████] 1 pair");
    // ? shows the keys and comes back here.
    EXPECT_EQ(f->press(U'?'), AboutScreenIndex);
    EXPECT_EQ(f->screen->mode(), modeSpace);
    // Esc when not sizing goes back too; on a pairs row the tree keeps the bucket shown.
    f->pressKey(term::KeyEsc);
    EXPECT_EQ(f->path(), (Path{"beta", "gamma"}));
}

TEST(SpaceScreen, AsciiBarsWithoutUnicode) {
    SpaceFixture f;
    f->t.setUnicode(false);
    f->press(U'S');
    f.idle();
    std::vector<std::string> want = padTo(
        {
            title(),
            dashes("--- /alpha  12 KiB, 3 pairs, 1 bucket "),
            "   8.0 KiB   66.7% [#######   ] 2 pairs",
            "   4.0 KiB   33.3% [###       ] deep/  (1 pair)",
        },
        15);
    want.push_back("order: size  o: order  Enter: into  h: up  q: back to the tree");
    EXPECT_EQ(f.screen(), want);
    // No cell outside ASCII: an old terminal shows them as they are.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 80; ++x) EXPECT_LT(f->t.cell(x, y).ch, 0x80u) << x << "," << y;
    }
}

TEST(SpaceScreen, TheDetailsPaneShowsABucketsSizeOnceKnown) {
    SpaceFixture f(120, 16);
    auto pane = [&] {
        std::string all;
        for (int y = 2; y < 8; ++y) all += f->from(y, 62) + "\n";
        return all;
    };
    EXPECT_EQ(pane().find("Size:"), std::string::npos);
    f->press(U'S');
    f.idle();
    f->press(U'q');
    EXPECT_NE(pane().find("Size: 12 KiB (12288 bytes of pages)"), std::string::npos) << pane();
}

// Sizing in steps: the footer's progress, rows drawn as they become known, Esc stopping
// the walk and the sizes known so far kept for the next visit.
TEST(SpaceScreen, SizingInStepsStopsAtEscAndGoesOnLater) {
    SpaceFixture f;
    SpaceSizes sizes(*f.db);
    sizes.setPagesPerStep(1);
    term::MemoryTerminal t(80, 16);
    auto draw = [&](SpaceScreen& s) {
        t.clear(term::ColorWhite, term::ColorBlack);
        s.draw(defaultStyle());
        std::string r = t.row(15);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    };
    auto name = [](std::string_view n) { return std::string(n); };
    {
        SpaceScreen s(t, sizes, "space.db", {}, name);
        s.setStepBudget(std::chrono::microseconds(0));
        EXPECT_TRUE(s.busy());
        EXPECT_EQ(draw(s), "sizing\u2026 0 % of pages (Esc stops)");
        s.work();  // the top level's leaf
        s.work();  // alpha's leaf
        // 3 of the 7 pages the free list leaves for the tree.
        EXPECT_EQ(draw(s), "sizing\u2026 42 % of pages (Esc stops)");
        // Known so far: alpha's own pages; still sizing: a + after the size.
        EXPECT_EQ(t.row(6).substr(0, 12), "   8.0 KiB+ ");
        EXPECT_TRUE(s.handleKeyEvent(key(term::KeyEsc)));
        EXPECT_TRUE(s.stopped());
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(draw(s), "Sizing stopped at 42 % of pages (S in the tree goes on); q back");
        EXPECT_FALSE(s.handleKeyEvent(key(term::KeyEsc)));  // now Esc leaves
    }
    const uint64_t walked = sizes.walk()->PagesWalked();
    SpaceScreen again(t, sizes, "space.db", {"beta"}, name);
    again.setStepBudget(std::chrono::microseconds(0));
    EXPECT_EQ(sizes.walk()->PagesWalked(), walked);  // the same walk goes on
    EXPECT_TRUE(again.busy());
    // The bucket shown is sized first: beta's three pages after the one under way.
    for (int i = 0; i < 4; ++i) again.work();
    draw(again);
    EXPECT_EQ(t.row(2).substr(0, 11), "    12 KiB ");
    while (again.busy()) again.work();
    EXPECT_TRUE(sizes.walk()->Done());
    EXPECT_EQ(draw(again), kFoot);
}

// A damaged tree stops the walk: the footer names the page, the sizes found so far stay,
// and the keys go on working.
TEST(SpaceScreen, DamageStopsTheWalkAndSaysWhere) {
    FileImage img = spaceImage();
    setU(img.bytes, img.element(6, 1) + 8, 8, 6);  // beta's branch: its second child is itself
    SpaceFixture f(80, 16, img);
    f->press(U'S');
    f.idle();
    EXPECT_FALSE(f->screen->busy());
    const std::string foot = f.screen()[15];
    EXPECT_EQ(foot.rfind("File is damaged, sizes may be incomplete: page 6: ", 0), 0u) << foot;
    EXPECT_EQ(f.screen()[2], "   8.0 KiB   66.7% [██████▋   ] 2 pairs");  // alpha was sized
    f->press(U'h');
    EXPECT_NE(f->t.text().find("beta/"), std::string::npos);
    f->press(U'q');
    EXPECT_EQ(f->screen->mode(), modeBrowse);
}

// Rename and delete say what they did to the file's size.
TEST(SpaceScreen, ARenameThatGrowsTheFileSaysSo) {
    browser_test::DbBrowser d(200, 24);
    ASSERT_FALSE(d.db->Update([](vorn::Tx& tx) -> vorn::Error {
        auto r = tx.CreateBucket("bulk");
        if (r.err) return r.err;
        for (int i = 0; i < 20000; ++i) {
            if (vorn::Error e =
                    r.value->Put("k" + std::to_string(100000 + i), std::string(100, 'v')))
                return e;
        }
        return {};
    }));
    d->screen->refreshDatabase();
    d.at({"bulk"});
    // Sized, its size shows in the details pane; sizes are kept until the next commit.
    d->press(U'S');
    while (d->screen->busy()) d->screen->work();
    d->press(U'q');
    EXPECT_NE(d->t.text().find("Size: "), std::string::npos);
    d->press(U'r');
    d->pressKey(term::KeyCtrlU);
    d->type("moved");
    d->pressKey(term::KeyEnter);
    const std::string foot = d->trimmed(23);
    EXPECT_EQ(foot.rfind("Bucket Renamed! The file grew by ", 0), 0u) << foot;
    EXPECT_NE(foot.find("; the file now holds "), std::string::npos) << foot;
    EXPECT_NE(foot.find(" of free pages: `vornctl compact` returns them to the disk"),
              std::string::npos)
        << foot;
    EXPECT_EQ(d->path(), (Path{"moved"}));
    EXPECT_EQ(d->t.text().find("Size: "), std::string::npos);
    // A small delete frees a page or two: not worth a word.
    d->screen->clearMessage();
    d.at({"a", "a1"});
    d->press(U'D');
    d->press(U'y');
    EXPECT_EQ(d->trimmed(23).find("free pages"), std::string::npos) << d->trimmed(23);
    // Deleting the big bucket leaves megabytes idle.
    d.at({"moved"});
    d->press(U'D');
    d->press(U'y');
    // After what was deleted.
    EXPECT_EQ(
        d->trimmed(23).rfind("Deleted Bucket 'moved' with 20,000 pairs. The file now holds ", 0),
        0u)
        << d->trimmed(23);
}

}  // namespace
