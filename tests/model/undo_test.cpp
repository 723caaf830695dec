// Undo and redo through the window: random edits of every kind undone one by one give
// back the file's first tree exactly, and redone its last; the undo memory's limit; and
// an item changed from outside since is never overwritten by an undo.
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"
#include "model/marks.h"
#include "model/window.h"

namespace {

class Undo : public DbFixture {
  protected:
    // Every item of the file, buckets and pairs.
    std::vector<std::pair<Path, bool>> items() {
        std::vector<std::pair<Path, bool>> out;
        std::function<void(vorn::Bucket&, const Path&)> walk = [&](vorn::Bucket& b, const Path& p) {
            (void)b.ForEach([&](vorn::Bytes k, vorn::Bytes v) -> vorn::Error {
                Path c = p;
                c.push_back(k.str());
                out.emplace_back(c, v.isNull());
                if (v.isNull()) walk(*b.SubBucket(k.view()), c);
                return {};
            });
        };
        EXPECT_FALSE(db_->View([&](vorn::Tx& tx) -> vorn::Error {
            return tx.ForEach([&](vorn::Bytes n, vorn::Bucket* b) -> vorn::Error {
                out.emplace_back(Path{n.str()}, true);
                if (b) walk(*b, {n.str()});
                return {};
            });
        }));
        return out;
    }

    vorn::Error record(TreeWindow& w, std::string what, std::vector<Path> touched,
                       const std::function<vorn::Error()>& fn) {
        w.recordNext(std::move(what), std::move(touched));
        return w.edit({}, {}, fn);
    }
};

// A pair of the top level is kept, put back and taken away again as any pair.
TEST_F(Undo, AnEditOfATopLevelPairIsUndoneAndRedone) {
    fill({"a/x=1"});
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error { return tx.Put("p", "v"); }));
    const std::string first = dump();
    TreeWindow w(*db_);
    w.reload();
    ASSERT_FALSE(record(w, "delete of 'p'", {{"p"}}, [&] {
        return db_->Update([](vorn::Tx& tx) -> vorn::Error { return tx.Delete("p"); });
    }));
    ASSERT_TRUE(w.lastEditKept());
    EXPECT_EQ(dump(), "a/\na/x=1\n");
    const auto u = w.undo();
    ASSERT_FALSE(u.err) << u.err.message();
    EXPECT_EQ(dump(), first);
    const auto r = w.redo();
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(dump(), "a/\na/x=1\n");
    // A new value for it, undone: the old one is back.
    ASSERT_FALSE(w.undo().err);
    ASSERT_FALSE(record(w, "value edit of 'p'", {{"p"}}, [&] {
        return db_->Update([](vorn::Tx& tx) -> vorn::Error { return tx.Put("p", "w"); });
    }));
    ASSERT_FALSE(w.undo().err);
    EXPECT_EQ(dump(), first);
}

TEST_F(Undo, RandomEditsUndoneGiveTheFirstTreeAndRedoneTheLast) {
    fill({"a/x=1", "a/y=2", "a/n/z=3", "a/n/deep/w=4", "b/k=4", "b/l=5", "c/", "d/m/q=\x01\xff"});
    const std::string first = dump();
    TreeWindow w(*db_);
    w.reload();
    std::mt19937 rng(33);
    int done = 0;
    for (int step = 0; step < 60; ++step) {
        const auto all = items();
        ASSERT_FALSE(all.empty());
        const auto& [p, isBucket] = all[rng() % all.size()];
        const std::string n = "n" + std::to_string(step);
        vorn::Error err;
        switch (rng() % 7) {
            case 0:  // a value edit, or a new pair in a bucket
                if (isBucket) {
                    err = record(w, "new pair", {[&] {
                                     Path c = p;
                                     c.push_back(n);
                                     return c;
                                 }()},
                                 [&] { return insertPair(*db_, p, n, "v" + n); });
                } else {
                    err = record(w, "value edit", {p},
                                 [&] { return updatePairValue(*db_, p, "e" + n); });
                }
                break;
            case 1: {  // a rename
                Path to = p;
                to.back() = n;
                err = record(w, "rename", {p, to}, [&] {
                    return isBucket ? renameBucket(*db_, p, n) : updatePairKey(*db_, p, n);
                });
                break;
            }
            case 2:
            case 3:  // a delete
                if (all.size() < 4) continue;
                err = record(w, "delete", {p}, [&] { return deleteKey(*db_, p); });
                break;
            case 4: {  // a new bucket beside or inside
                Path made = isBucket ? p : Path(p.begin(), p.end() - 1);
                made.push_back(n);
                err = record(w, "new bucket", {made}, [&] { return insertBucket(*db_, p, n); });
                break;
            }
            default: {  // a marked delete: an item and a whole bucket's members
                if (all.size() < 6) continue;
                Marks m;
                m.toggle(all[rng() % all.size()].first);
                if (isBucket) m.toggleAll(p);
                std::vector<Path> touched;
                m.forEach(
                    [&](const Path& q) { touched.push_back(q); },
                    [&](const Path& h, const std::set<std::string>&) { touched.push_back(h); });
                err = record(w, "marked delete", touched, [&] { return deleteMarked(*db_, m); });
                break;
            }
        }
        ASSERT_FALSE(err) << err.message();
        ASSERT_TRUE(w.lastEditKept());
        ++done;
    }
    const std::string last = dump();
    ASSERT_NE(last, first);
    for (int i = 0; i < done; ++i) {
        auto r = w.undo();
        ASSERT_FALSE(r.err) << i << ": " << r.err.message();
    }
    EXPECT_TRUE(w.undo().err);  // nothing left
    EXPECT_EQ(dump(), first);
    for (int i = 0; i < done; ++i) {
        auto r = w.redo();
        ASSERT_FALSE(r.err) << i << ": " << r.err.message();
    }
    EXPECT_EQ(dump(), last);
    // The history is the window's: a fresh one has none.
    TreeWindow again(*db_);
    EXPECT_STREQ(std::string(again.undo().err.message()).c_str(), "Nothing to undo");
}

TEST_F(Undo, UndoneThenRedoneGivesTheLastTree) {
    fill({"a/x=1", "a/n/z=3", "b/k=4"});
    TreeWindow w(*db_);
    w.reload();
    ASSERT_FALSE(record(w, "value", {{"a", "x"}}, [&] {
        return updatePairValue(*db_, {"a", "x"}, "2");
    }));
    ASSERT_FALSE(record(w, "delete", {{"a", "n"}}, [&] { return deleteKey(*db_, {"a", "n"}); }));
    ASSERT_FALSE(
        record(w, "rename", {{"b"}, {"c"}}, [&] { return renameBucket(*db_, {"b"}, "c"); }));
    const std::string last = dump();
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(w.undo().err);
    EXPECT_EQ(dump(), "a/\na/n/\na/n/z=3\na/x=1\nb/\nb/k=4\n");
    for (int i = 0; i < 3; ++i) {
        auto r = w.redo();
        ASSERT_FALSE(r.err) << r.err.message();
    }
    EXPECT_TRUE(w.redo().err);
    EXPECT_EQ(dump(), last);
    // A new edit after an undo drops what could be redone.
    ASSERT_FALSE(w.undo().err);
    ASSERT_FALSE(record(w, "value", {{"a", "x"}}, [&] {
        return updatePairValue(*db_, {"a", "x"}, "9");
    }));
    EXPECT_STREQ(std::string(w.redo().err.message()).c_str(), "Nothing to redo");
}

TEST_F(Undo, AnEditLargerThanTheUndoMemoryIsNotKept) {
    std::vector<std::string> lines;
    fill({"small/k=v"});
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        for (int i = 0; i < 2000; ++i) {
            if (vorn::Error e = b.value->Put("key" + std::to_string(i), std::string(100, 'x')))
                return e;
        }
        return {};
    }));
    TreeWindow w(*db_);
    w.reload();
    w.history().setBudget(64 << 10);
    ASSERT_FALSE(record(w, "value", {{"small", "k"}}, [&] {
        return updatePairValue(*db_, {"small", "k"}, "w");
    }));
    EXPECT_TRUE(w.lastEditKept());
    EXPECT_TRUE(w.undoFits({{"small"}}));
    EXPECT_FALSE(w.undoFits({{"big"}}));  // what the confirmation asks before anything happens
    ASSERT_FALSE(record(w, "delete", {{"big"}}, [&] { return deleteKey(*db_, {"big"}); }));
    EXPECT_FALSE(w.lastEditKept());
    // Nothing before it can be undone either: the file is not touched.
    const std::string now = dump();
    EXPECT_STREQ(std::string(w.undo().err.message()).c_str(), "Nothing to undo");
    EXPECT_EQ(dump(), now);
}

TEST_F(Undo, AnItemChangedSinceIsNotOverwritten) {
    fill({"a/x=1", "a/y=2"});
    TreeWindow w(*db_);
    w.reload();
    ASSERT_FALSE(record(w, "value", {{"a", "x"}}, [&] {
        return updatePairValue(*db_, {"a", "x"}, "2");
    }));
    ASSERT_FALSE(record(w, "delete", {{"a", "y"}}, [&] { return deleteKey(*db_, {"a", "y"}); }));
    // Changed behind the window's back (another handle's commit, then a reload).
    ASSERT_FALSE(insertPair(*db_, {"a"}, "y", "outside"));
    w.reload();
    const std::string before = dump();
    const auto r = w.undo();
    ASSERT_TRUE(r.err);
    EXPECT_NE(std::string(r.err.message()).find("'a/y' was changed since"), std::string::npos)
        << r.err.message();
    EXPECT_EQ(dump(), before);
    // Put back as the edit left it, the undo goes through.
    ASSERT_FALSE(deleteKey(*db_, {"a", "y"}));
    ASSERT_FALSE(w.undo().err);
    EXPECT_EQ(dump(), "a/\na/x=2\na/y=2\n");
}

}  // namespace
