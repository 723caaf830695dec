// The filter against a plain filter of the whole tree made here: the matches in display
// order (nested buckets before pairs), each with the buckets above it, for a table of
// trees and texts; and the window's moves over the filtered rows.
#include <gtest/gtest.h>

#include <functional>

#include "db_fixture.h"
#include "model/filter.h"
#include "model/window.h"

namespace {

// Checks TreeFilter in two ways: alone, row by row against a slow reference, and inside a
// TreeWindow that then shows only the filter's rows. plain() walks the fixture's database
// recursively and hands each item to visit(), which appends a match after those buckets above it
// that have no row yet. The filter does its work in step(), so the tests call it until it returns
// false before they read any rows, and again after an edit made through the window. The last test
// puts more matches than kMaxRows into one bucket.
class Filter : public DbFixture {
  protected:
    // The reference: every item in display order, the matching ones and their buckets.
    std::vector<TreeFilter::Row> plain(const SearchQuery& q) {
        std::vector<TreeFilter::Row> out;
        std::function<void(vorn::Bucket&, const Path&)> walk = [&](vorn::Bucket& b, const Path& p) {
            std::vector<std::string> buckets;
            std::vector<std::pair<std::string, std::string>> pairs;
            (void)b.ForEach([&](vorn::Bytes k, vorn::Bytes v) -> vorn::Error {
                // A null value means that the key names a nested bucket. The two kinds are
                // collected apart because ForEach may give buckets between pairs, while the
                // display puts all nested buckets first.
                if (v.isNull()) {
                    buckets.push_back(k.str());
                } else {
                    pairs.emplace_back(k.str(), v.str());
                }
                return {};
            });
            for (const auto& n : buckets) {
                Path c = p;
                c.push_back(n);
                visit(out, c, true, q.matches(n));
                // The walk goes down even when the bucket's own name does not match, since
                // something deeper still may.
                walk(*b.SubBucket(n), c);
            }
            for (const auto& [k, v] : pairs) {
                Path c = p;
                c.push_back(k);
                visit(out, c, false, q.matches(k) || (q.values && q.matches(v)));
            }
        };
        EXPECT_FALSE(db_->View([&](vorn::Tx& tx) -> vorn::Error {
            return tx.ForEach([&](vorn::Bytes n, vorn::Bucket* b) -> vorn::Error {
                visit(out, {n.str()}, true, q.matches(n.view()));
                if (b) walk(*b, {n.str()});
                return {};
            });
        }));
        return out;
    }

    static void visit(std::vector<TreeFilter::Row>& out, const Path& p, bool bucket, bool match) {
        if (!match) return;
        // Prefixes of length 1 up to size - 1, shortest first, so a bucket stands before what it
        // holds. For v:tmux, apps/vim/desc finds apps already there from apps/tmux and adds only
        // apps/vim before itself.
        for (size_t n = 1; n < p.size(); ++n) {
            const Path up(p.begin(), p.begin() + static_cast<long>(n));
            bool have = false;
            for (const auto& r : out) have = have || r.path == up;
            if (!have) out.push_back({up, true, false});
        }
        for (auto& r : out) {
            if (r.path == p) {
                r.match = true;
                return;
            }
        }
        out.push_back({p, bucket, true});
    }
};

TEST_F(Filter, MatchesTheWholeTreeFilteredPlainly) {
    fill({"apps/tmux/version=3.3", "apps/tmux/deps/libevent=2.1", "apps/vim/version=9",
          "apps/vim/desc=uses tmux often", "apps/zsh/", "libs/ncurses/x=1",
          std::string("bin/\x01\xff") + "tmux=\x02", "bin/plain=TMUX"});
    const char* texts[] = {"tmux", "TMUX", "v:tmux", "nothing-like-it", "", "\\x01ff",
                           "s",    "v:2",  "a"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const auto q = SearchQuery::parse(t);
        if (!q) continue;  // the empty text is no filter
        TreeFilter f(*db_, *q, t);
        // Three units a step make the filter stop and resume many times. The guard ends the loop
        // if it never finishes, and done() then fails.
        for (int guard = 0; f.step(3) && guard < 10000; ++guard) {
        }
        ASSERT_TRUE(f.done());
        const auto want = plain(*q);
        ASSERT_EQ(f.size(), want.size());
        uint64_t matches = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(f.at(i).path, want[i].path) << i;
            EXPECT_EQ(f.at(i).bucket, want[i].bucket) << i;
            EXPECT_EQ(f.at(i).match, want[i].match) << i;
            // Buckets listed only for what they hold have match false and do not count.
            matches += want[i].match;
        }
        EXPECT_EQ(f.matches(), matches);
    }
}

TEST_F(Filter, TheWindowMovesOverTheFilteredRowsOnly) {
    // a/x matches by its value and b/tmux by its name. b/tmux/z matches by neither, so it gets no
    // row although its bucket does.
    fill({"a/x=tmux", "a/y=1", "b/tmux/z=1", "c/q=2"});
    TreeWindow w(*db_);
    w.reload();
    auto q = SearchQuery::parse("v:tmux");
    w.setFilter(std::make_unique<TreeFilter>(*db_, *q, "v:tmux"));
    while (w.filter()->step(100)) {
    }
    // a (above a/x), a/x, b, b/tmux — collapsed buckets or not.
    const std::vector<Path> rows{{"a"}, {"a", "x"}, {"b"}, {"b", "tmux"}};
    // An empty path stands outside the rows: next gives the first, previous the last.
    EXPECT_EQ(w.getNextVisiblePath({}), rows[0]);
    EXPECT_EQ(w.getPrevVisiblePath({}), rows[3]);
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_EQ(w.getNextVisiblePath(rows[i]), rows[i + 1]);
        EXPECT_EQ(w.getPrevVisiblePath(rows[i + 1]), rows[i]);
    }
    EXPECT_TRUE(w.getNextVisiblePath(rows[3]).empty());
    EXPECT_FALSE(w.isVisible({"a", "y"}));
    // A hidden item gives way to its bucket, not to a/x, the row just before its place.
    EXPECT_EQ(w.spotOf({"a", "y"}), (Path{"a"}));
    // Ten steps over four rows stop at the last one.
    EXPECT_EQ(w.step(rows[0], 10), rows[3]);
    const auto drawn = w.rows(rows[0], 10, 100);
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[1].val, "tmux");
    EXPECT_TRUE(drawn[2].bucket && drawn[2].expanded);
    // An edit finds the filter again: the deleted match goes.
    ASSERT_FALSE(w.edit({"a"}, {"x"}, [&] { return deleteKey(*db_, {"a", "x"}); }));
    while (w.filter()->step(100)) {
    }
    // a goes with its only match, though a/y is still in the file.
    EXPECT_EQ(w.getNextVisiblePath({}), (Path{"b"}));
    w.setFilter(nullptr);
    EXPECT_EQ(w.getNextVisiblePath({}), (Path{"a"}));
}

// A filter matching more than it may keep stops there and says so.
TEST_F(Filter, StopsAtTheRowsItMayKeep) {
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        for (size_t i = 0; i < TreeFilter::kMaxRows + 10; ++i) {
            // Counting from 1000000 keeps the numbers equally long, so key order is number order
            // and k1000000 comes first.
            if (vorn::Error e = b.value->Put("k" + std::to_string(1000000 + i), "v")) return e;
        }
        return {};
    }));
    TreeFilter f(*db_, *SearchQuery::parse("k"), "k");
    while (f.step(1'000'000)) {
    }
    EXPECT_TRUE(f.full());
    // The row of b counts towards the limit too, so one key fewer than kMaxRows is kept.
    EXPECT_EQ(f.size(), TreeFilter::kMaxRows);
    EXPECT_EQ(f.at(0).path, (Path{"b"}));
    EXPECT_EQ(f.at(1).path, (Path{"b", "k1000000"}));
}

}  // namespace
