// Pairs stored beside the top-level buckets: rows of the tree in key order, and every
// key works on them as on any pair, checked in the file afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_browser.h"

using namespace browser_test;

namespace {

struct TopItem {
    std::string name;
    bool bucket;
    std::string value;
};

// A browser on a file of the given top-level items (a bucket holds one pair "in" = "x").
void fill(DbBrowser& d, const std::vector<TopItem>& items) {
    DbBrowser::check(d.db->Update([&](vorn::Tx& tx) -> vorn::Error {
        for (const TopItem& it : items) {
            if (!it.bucket) {
                if (vorn::Error e = tx.Put(it.name, it.value)) return e;
                continue;
            }
            auto b = tx.CreateBucket(it.name);
            if (b.err) return b.err;
            if (vorn::Error e = b.value->Put("in", "x")) return e;
        }
        return {};
    }));
    d->screen->refreshDatabase();
    d->screen->setCurrentPath({});
    d->draw();
}

std::vector<std::string> treeRows(DbBrowser& d) {
    std::vector<std::string> out;
    for (int y = 2; y < 23; ++y) {
        std::string r = trim(d->row(y).substr(0, 40));
        if (!r.empty()) out.push_back(r);
    }
    return out;
}

TEST(TopLevelPairs, ShownInKeyOrderAmongTheBuckets) {
    struct Case {
        const char* what;
        std::vector<TopItem> items;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"buckets only, as before", {{"a", true, ""}, {"z", true, ""}}, {"+ a", "+ z"}},
        {"pairs only", {{"k1", false, "one"}, {"k2", false, "two"}}, {"k1: one", "k2: two"}},
        {"mixed",
         {{"a", true, ""}, {"b", false, "1"}, {"m", true, ""}, {"version", false, "2"}},
         {"+ a", "b: 1", "+ m", "version: 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbBrowser d(80, 24, false);
        fill(d, c.items);
        EXPECT_EQ(treeRows(d), c.rows);
        EXPECT_EQ(trim(d->row(23)), "Press '?' for help");  // no note about hidden pairs
        // Down and up walk every row; G and g reach the ends.
        for (size_t i = 1; i < c.rows.size(); ++i) d->press(U'j');
        EXPECT_EQ(d->path(), (Path{c.items.back().name}));
        d->press(U'j');
        EXPECT_EQ(d->path(), (Path{c.items.back().name}));
        d->press(U'g');
        EXPECT_EQ(d->path(), (Path{c.items.front().name}));
        d->press(U'G');
        EXPECT_EQ(d->path(), (Path{c.items.back().name}));
        // Up from the last row meets every top-level item, in reverse key order.
        for (size_t i = c.items.size(); i-- > 0;) {
            EXPECT_EQ(d->path(), (Path{c.items[i].name}));
            d->press(U'k');
        }
        EXPECT_EQ(d->path(), (Path{c.items.front().name}));
    }
}

// Open buckets between the pairs: down and up go through their rows in display order.
TEST(TopLevelPairs, OpenBucketsBetweenThePairs) {
    DbBrowser d(80, 24, false);
    fill(d, {{"a", true, ""}, {"b", false, "1"}, {"m", true, ""}, {"version", false, "2"}});
    d.expand({"a"});
    d.expand({"m"});
    d.at({"a"});
    d->draw();
    EXPECT_EQ(treeRows(d),
              (std::vector<std::string>{"- a", "in: x", "b: 1", "- m", "in: x", "version: 2"}));
    const std::vector<Path> order = {{"a"}, {"a", "in"}, {"b"}, {"m"}, {"m", "in"}, {"version"}};
    for (const Path& p : order) {
        EXPECT_EQ(d->path(), p);
        d->press(U'j');
    }
    for (size_t i = order.size(); i-- > 0;) {
        EXPECT_EQ(d->path(), order[i]);
        d->press(U'k');
    }
    // h on a pair in an open bucket goes to the bucket; on a top-level pair it stays.
    d.at({"m", "in"});
    d->press(U'h');
    EXPECT_EQ(d->path(), (Path{"m"}));
    d.at({"b"});
    d->press(U'h');
    EXPECT_EQ(d->path(), (Path{"b"}));
}

class TopLevelKeys : public ::testing::Test {
  protected:
    TopLevelKeys() : d(80, 24, false) {
        fill(d, {{"a", true, ""}, {"b", false, "1"}, {"m", true, ""}, {"version", false, "2"}});
    }
    std::string top(const std::string& k) { return d.value({k}); }
    DbBrowser d;
};

TEST_F(TopLevelKeys, EditRenameDeleteAndTheGoToPrompt) {
    d->type(":version");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"version"}));

    d->press(U'e');
    d->pressKey(term::KeyCtrlU);
    d->type("3");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(top("version"), "3");

    d->press(U'r');
    d->pressKey(term::KeyCtrlU);
    d->type("release");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(top("release"), "3");
    EXPECT_EQ(top("version").substr(0, 1), "<");  // gone
    EXPECT_EQ(d->path(), (Path{"release"}));

    // A rename onto a name that is taken changes nothing.
    d->press(U'r');
    d->pressKey(term::KeyCtrlU);
    d->type("b");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(top("release"), "3");
    EXPECT_EQ(top("b"), "1");

    d->press(U'D');
    d->press(U'y');
    EXPECT_EQ(top("release").substr(0, 1), "<");
    EXPECT_EQ(trim(d->row(23)), "Deleted Pair 'release'.");
    EXPECT_EQ(treeRows(d), (std::vector<std::string>{"+ a", "b: 1", "+ m"}));
}

TEST_F(TopLevelKeys, ViewCopyExportAndSearch) {
    d.at({"b"});
    d->press(U'v');
    EXPECT_EQ(d->screen->mode(), modeValueView);
    d->press(U'q');
    EXPECT_EQ(d->screen->mode(), modeBrowse);

    d->press(U'y');
    EXPECT_NE(d->t.clipboardSequence().find(";MQ=="), std::string::npos);  // "1" in base64
    d->press(U'Y');
    EXPECT_NE(d->t.clipboardSequence().find(";Yg=="), std::string::npos);  // "b"

    const std::string out = d.dir.file("b.txt");
    d->press(U'x');
    d->type(out);
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(slurp(out), "1\n");
    const std::string json = d.dir.file("b.json");
    d->press(U'X');
    d->type(json);
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(slurp(json), "{\"b\":\"1\"}");

    d.at({"a"});
    d->press(U'/');
    d->type("version");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"version"}));
    d->press(U'N');  // backwards, round past the start
    EXPECT_EQ(d->path(), (Path{"version"}));
}

TEST_F(TopLevelKeys, PairAndBucketMadeAtTheTopLevel) {
    d.at({"b"});
    d->press(U'P');
    d->type("c");
    d->pressKey(term::KeyEnter);
    d->type("new");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(top("c"), "new");
    d->press(U'B');
    d->type("d");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(treeRows(d),
              (std::vector<std::string>{"+ a", "b: 1", "c: new", "+ d", "+ m", "version: 2"}));
    // A bucket may not take a pair's name, nor a pair a bucket's; the file stays.
    const std::string before = d.dump();
    d->press(U'B');
    d->type("version");
    d->pressKey(term::KeyEnter);
    d.at({"b"});
    d->press(U'P');
    d->type("m");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.dump(), before);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
}

}  // namespace
