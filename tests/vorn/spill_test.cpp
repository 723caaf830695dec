// What commit makes of changed trees: inline buckets, splits adding a level, multi-page
// nodes, and rebalancing that collapses the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::TestDB;

// Commits top/n holding one pair whose root leaf has the given page size; answers
// whether n was stored inline, and the stored length of its value.
std::pair<bool, size_t> storeNested(TestDB& t, size_t leafSize, bool withBucket) {
    // Takes off the 16-byte page header, the 16-byte element header and the one-byte key. A
    // leafSize of 1024 gives a value of 991 bytes, and 16 + 16 + 1 + 991 is 1024 again.
    const size_t vlen = leafSize - 16 - 16 - 1;
    EXPECT_FALSE(t->Update([&](Tx& tx) {
        (void)tx.DeleteBucket("top");  // absent the first time
        auto top = tx.CreateBucket("top");
        auto n = top.value->CreateBucket("n");
        if (withBucket) {
            EXPECT_FALSE(n.value->CreateBucket("m").err);
        }
        // With a nested bucket the value is just 10 bytes, so size cannot be what keeps n from
        // being inline, and leafSize plays no part.
        return n.value->Put("k", std::string(withBucket ? 10 : vlen, 'v'));
    }));
    std::pair<bool, size_t> out;
    EXPECT_FALSE(t->View([&](Tx& tx) {
        Bucket* top = tx.Bucket("top");
        out.first = TestPeer::isInline(*top->SubBucket("n"));
        return Error();
    }));
    const std::string img = t.image();
    ::testutil::Layout lay = ::testutil::readLayout(img, static_cast<uint32_t>(t->PageSize()));
    // Since top holds a bucket it is not inline itself, so it has a page of its own to find in the
    // image.
    const ::testutil::PageInfo* tp =
        lay.find([](const ::testutil::PageInfo& p) { return p.bucket == "/top"; });
    if (tp) {
        // Skips the page header to reach the first element, which is that of n, the only key in
        // top.
        const size_t el = lay.offset(tp->id) + 16;
        // The four bytes at offset 12 of the element hold the length of its value. Without a page
        // for top the length stays 0, which matches none of the expected lengths.
        out.second = ::testutil::getU(img, el + 12, 4);
    }
    return out;
}

TEST(Spill, InlineBucketsUpToAQuarterPage) {
    TestDB t;
    // The limit itself: with 4096-byte pages it is 1024 bytes for the whole root leaf, headers
    // included.
    const size_t max = static_cast<size_t>(t->PageSize()) / 4;
    auto [inl, len] = storeNested(t, max, false);
    EXPECT_TRUE(inl) << "exactly a quarter page stays inline";
    // An inline value is the 16-byte bucket header followed by the leaf: 16 + 1024 = 1040 with
    // 4096-byte pages. A bucket with its own pages stores the header alone, hence the 16 further
    // down.
    EXPECT_EQ(len, 16 + max);
    auto [inl2, len2] = storeNested(t, max + 1, false);
    EXPECT_FALSE(inl2) << "one byte more gets pages";
    EXPECT_EQ(len2, 16u);
    auto [inl3, len3] = storeNested(t, 100, true);
    EXPECT_FALSE(inl3) << "a bucket holding a bucket is never inline";
    (void)len3;
}

// Opens a nested bucket in a writable transaction and only reads from it. If commit wrote the
// bucket back all the same, its parents would be copied to new pages and the root id in the meta
// page would change.
TEST(Spill, UnchangedNestedBucketKeepsItsStoredValue) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto a = tx.CreateBucket("a");
        auto n = a.value->CreateBucket("n");
        return n.value->Put("k", "v");
    }));
    const std::string before = t.image();
    ASSERT_FALSE(t->Update([](Tx& tx) {
        Bucket* n = tx.Bucket("a")->SubBucket("n");
        EXPECT_EQ(n->Get("k").str(), "v");  // opened, not changed
        return Error();
    }));
    // Only the free list and the meta page were written: the tree pages are the same.
    const uint32_t P = static_cast<uint32_t>(t->PageSize());
    ::testutil::Layout a = ::testutil::readLayout(before, P),
                       b = ::testutil::readLayout(t.image(), P);
    EXPECT_EQ(a.meta.root, b.meta.root);
}

// Each element takes 16 + 5 + 100 = 121 bytes, so 200 of them need 24200 bytes, several pages of
// 4096. The root leaf must split, and a branch takes its place as the root.
TEST(Spill, SplittingTheRootAddsALevelNamedByFirstKeys) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("b");
        for (int i = 0; i < 200; ++i)
            EXPECT_FALSE(b.value->Put("k" + std::to_string(1000 + i), std::string(100, 'x')));
        return Error();
    }));
    const uint32_t P = static_cast<uint32_t>(t->PageSize());
    ::testutil::Layout lay = ::testutil::readLayout(t.image(), P);
    // Depth 0 picks the root page of the bucket; its leaves carry the same bucket path.
    const ::testutil::PageInfo* root =
        lay.find([](const ::testutil::PageInfo& p) { return p.bucket == "/b" && p.depth == 0; });
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->flags, ::testutil::kBranch);
    ASSERT_GE(root->children.size(), 2u);
    for (size_t i = 0; i < root->children.size(); ++i) {
        const ::testutil::PageInfo& leaf = lay.pages.at(root->children[i]);
        EXPECT_EQ(leaf.flags, ::testutil::kLeaf);
        // A lookup goes down by comparing with the branch keys, so each must equal the first key
        // of the child it names. The two lists run in parallel, one key for each child.
        EXPECT_EQ(root->keys[i], leaf.keys.at(0)) << i;
        EXPECT_GE(leaf.count, 2);
    }
}

// Keys appended past the last one, over several commits, leave every leaf but the last
// nearly full; a key put in the middle afterwards splits its leaf at the usual half.
TEST(Spill, AscendingLoadsFillTheirLeaves) {
    TestDB t;
    const uint32_t P = static_cast<uint32_t>(t->PageSize());
    auto key = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "k%07d", i);
        return std::string(buf);
    };
    // Element header, eight-byte key and value: 124 bytes for each pair.
    const size_t elem = 16 + 8 + 100;
    for (int c = 0; c < 4; ++c) {
        ASSERT_FALSE(t->Update([&](Tx& tx) {
            Bucket* b = tx.Bucket("b");
            if (!b) b = tx.CreateBucket("b").value;
            // Each commit goes on where the last one ended, so its first keys go into the partly
            // filled last leaf read back from the file.
            for (int i = c * 500; i < (c + 1) * 500; ++i) {
                if (Error e = b->Put(key(i), std::string(100, 'x'))) return e;
            }
            return Error();
        }));
    }
    auto leaves = [&] {
        ::testutil::Layout lay = ::testutil::readLayout(t.image(), P);
        std::vector<const ::testutil::PageInfo*> out;
        for (const auto& [id, pg] : lay.pages) {
            if (pg.bucket == "/b" && pg.flags == ::testutil::kLeaf) out.push_back(&pg);
        }
        // Leaves are put in order by first key, because a page id says nothing about where a leaf
        // stands in the tree.
        std::sort(out.begin(), out.end(),
                  [](auto* a, auto* b) { return a->keys.at(0) < b->keys.at(0); });
        std::vector<size_t> sizes;
        // Only the sizes leave the lambda: the pointers refer to the local layout, which is gone
        // once it returns.
        for (auto* pg : out) sizes.push_back(16 + pg->count * elem);
        return sizes;
    };
    std::vector<size_t> sizes = leaves();
    ASSERT_GE(sizes.size(), 10u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        // A leaf is full when not one more element fits. With 4096-byte pages, 32 pairs take 16 +
        // 32 * 124 = 3984 bytes, more than 4096 - 124 = 3972, and a 33rd would need 4108.
        EXPECT_GT(sizes[i], P - elem) << "leaf " << i << " of " << sizes.size();
        EXPECT_LE(sizes[i], P) << i;
    }
    // A key inside the range: its leaf splits into two about half full.
    ASSERT_FALSE(
        t->Update([&](Tx& tx) { return tx.Bucket("b")->Put("k0000100a", std::string(100, 'y')); }));
    std::vector<size_t> after = leaves();
    ASSERT_EQ(after.size(), sizes.size() + 1);
    // With 32 pairs to a leaf, keys 96 to 127 share the leaf at index 3, and k0000100a sorts right
    // after k0000100. The split leaves 33 pairs across indexes 3 and 4, each part well under three
    // quarters of a page.
    EXPECT_LT(after[3], P * 3 / 4);
    EXPECT_LT(after[4], P * 3 / 4);
}

// One put per commit at the right edge, each pair a little over a quarter page: every
// leaf but the last ends with three, the most a page holds (halves left two).
TEST(Spill, OnePutPerCommitAtTheEndFillsEachLeaf) {
    TestDB t;
    const size_t P = static_cast<size_t>(t->PageSize());
    // With 4096-byte pages the value is 1000 bytes and the element 1024. Three and the page header
    // take 3088 bytes; four would take 4112, so the header alone keeps a fourth out.
    const std::string value(P / 4 - 16 - 8, 'v');  // element, key and value: a quarter page
    for (int i = 0; i < 40; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%07d", i);
        ASSERT_FALSE(t->Update([&](Tx& tx) {
            Bucket* b = tx.Bucket("b");
            if (!b) b = tx.CreateBucket("b").value;
            return b->Put(key, value);
        }));
    }
    ::testutil::Layout lay = ::testutil::readLayout(t.image(), static_cast<uint32_t>(P));
    std::vector<std::pair<std::string, size_t>> leaves;
    for (const auto& [id, pg] : lay.pages) {
        if (pg.bucket == "/b" && pg.flags == ::testutil::kLeaf)
            leaves.emplace_back(pg.keys.at(0), pg.count);
    }
    std::sort(leaves.begin(), leaves.end());
    // 40 pairs at three to a leaf make 13 full leaves and one pair left over, hence 14 leaves and
    // a last count of 1.
    ASSERT_EQ(leaves.size(), 14u);
    for (size_t i = 0; i + 1 < leaves.size(); ++i) EXPECT_EQ(leaves[i].second, 3u) << i;
    EXPECT_EQ(leaves.back().second, 1u);
}

// The leaves of bucket /b in key order, each as its keys.
std::vector<std::vector<std::string>> leavesOf(TestDB& t) {
    ::testutil::Layout lay =
        ::testutil::readLayout(t.image(), static_cast<uint32_t>(t->PageSize()));
    std::vector<std::vector<std::string>> out;
    for (const auto& [id, p] : lay.pages) {
        if (p.bucket == "/b" && p.flags == ::testutil::kLeaf) out.push_back(p.keys);
    }
    // Leaves do not share keys, so comparing the key lists comes down to comparing their first
    // keys, which is tree order.
    std::sort(out.begin(), out.end());
    return out;
}

// The page of bucket /b's leaf holding key, or 0.
uint64_t leafPageOf(TestDB& t, const std::string& key) {
    ::testutil::Layout lay =
        ::testutil::readLayout(t.image(), static_cast<uint32_t>(t->PageSize()));
    const ::testutil::PageInfo* p = lay.find([&](const ::testutil::PageInfo& q) {
        return q.bucket == "/b" && q.flags == ::testutil::kLeaf &&
               std::find(q.keys.begin(), q.keys.end(), key) != q.keys.end();
    });
    return p ? p->id : 0;
}

// Each case loads its keys in one commit and compares how they were spread over leaves, then reads
// every value back. Two values of half a page never share a leaf: with 4096-byte pages, 2 * (16 +
// 2 + 2048) + 16 is 4148. A leaf that fits its page is not split at all, which is why the last
// case keeps a large pair and a small one together.
TEST(Spill, PairsOverHalfAPageGetALeafEach) {
    struct Case {
        const char* name;
        std::vector<size_t> halves;  // value sizes of keys k0, k1, ... in half pages; 0: 10 bytes
        std::vector<std::vector<std::string>> leaves;
    };
    const std::vector<Case> cases = {
        {"four large ones", {1, 1, 1, 1}, {{"k0"}, {"k1"}, {"k2"}, {"k3"}}},
        {"small ones between them stay together",
         {0, 1, 0, 0, 5, 0},
         {{"k0"}, {"k1"}, {"k2", "k3"}, {"k4"}, {"k5"}}},
        {"two large ones", {1, 1}, {{"k0"}, {"k1"}}},
        {"one over a page beside a small one", {0, 3}, {{"k0"}, {"k1"}}},
        {"one large one and a small one that fit a page together", {0, 1}, {{"k0", "k1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDB t;
        const size_t P = static_cast<size_t>(t->PageSize());
        ASSERT_FALSE(t->Update([&](Tx& tx) {
            auto b = tx.CreateBucket("b");
            for (size_t i = 0; i < c.halves.size(); ++i) {
                // With 4096-byte pages, 1 gives 2048 bytes, 3 gives 6144 and 5 gives 10240; the
                // latter two need more than one page by themselves.
                const size_t n = c.halves[i] ? c.halves[i] * P / 2 : 10;
                EXPECT_FALSE(b.value->Put("k" + std::to_string(i), std::string(n, 'x')));
            }
            return Error();
        }));
        EXPECT_EQ(leavesOf(t), c.leaves);
        ASSERT_FALSE(t->View([&](Tx& tx) {
            for (size_t i = 0; i < c.halves.size(); ++i) {
                // Must be worked out as in the loading loop, or the comparison would fail on
                // correct data.
                const size_t n = c.halves[i] ? c.halves[i] * P / 2 : 10;
                EXPECT_EQ(tx.Bucket("b")->Get("k" + std::to_string(i)).str(), std::string(n, 'x'));
            }
            return Error();
        }));
    }
}

// A large pair's leaf stays on its page while its neighbours come and go: the page is
// named again by the new tree, not copied.
TEST(Spill, ChangesBesideALargePairLeaveItsPage) {
    TestDB t;
    const size_t P = static_cast<size_t>(t->PageSize());
    // Three pages of value plus headers, the key and the one-byte suffix spill just over into a
    // fourth page, so c takes four pages. That is the 4 * P compared below.
    const std::string big(3 * P, 'b');
    ASSERT_FALSE(t->Update([&](Tx& tx) {
        auto b = tx.CreateBucket("b");
        for (const char* k : {"a", "c", "e"}) EXPECT_FALSE(b.value->Put(k, big + k));
        return Error();
    }));
    const uint64_t pageC = leafPageOf(t, "c");
    ASSERT_NE(pageC, 0u);
    // Page ids count from the start of the file, so the id times the page size is the byte offset.
    const std::string before = t.image().substr(pageC * P, 4 * P);
    auto kept = [&](const std::function<Error(Bucket&)>& fn) {
        // Begun by hand and not through Update, because the statistics are read from the
        // transaction after its commit.
        auto w = t->Begin(true);
        EXPECT_FALSE(w.err);
        Tx& tx = *w.value;
        EXPECT_FALSE(fn(*tx.Bucket("b")));
        EXPECT_FALSE(tx.Commit());
        return tx.Stats().PageKept;
    };
    // A new key in c's range, a deleted neighbour, a neighbour replaced, a put that
    // finds nothing to change.
    EXPECT_GE(kept([](Bucket& b) { return b.Put("d", "small"); }), 1) << "d went to c's leaf";
    // The order matters, since each step builds on the tree left by the one before. The first
    // repeats the put of d made above, and the deletes of d and cc undo earlier puts.
    const std::vector<std::function<Error(Bucket&)>> steps = {
        [](Bucket& b) { return b.Put("d", "small"); },
        [](Bucket& b) { return b.Put("cc", "small"); },
        [](Bucket& b) { return b.Delete("a"); },
        [](Bucket& b) { return b.Delete("d"); },
        [](Bucket& b) { return b.Delete("cc"); },
        [&](Bucket& b) { return b.Put("e", big + "E"); },
        [](Bucket& b) { return b.Delete("nothing"); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        kept(steps[i]);
        EXPECT_EQ(leafPageOf(t, "c"), pageC) << i;
        // The same id is not enough: the bytes are compared too, in case the page was freed and
        // written again under its old number.
        EXPECT_EQ(t.image().substr(pageC * P, 4 * P), before) << i;
    }
    // a, d and cc are gone by now, and c and e are too large to be merged into one leaf.
    EXPECT_EQ(leavesOf(t), (std::vector<std::vector<std::string>>{{"c"}, {"e"}}));
    // Its own change moves it.
    EXPECT_EQ(kept([&](Bucket& b) { return b.Put("c", big + "C"); }), 0);
    EXPECT_NE(leafPageOf(t, "c"), pageC);
    ASSERT_FALSE(t->View([&](Tx& tx) {
        EXPECT_EQ(tx.Bucket("b")->Get("c").str(), big + "C");
        EXPECT_EQ(tx.Bucket("b")->Get("e").str(), big + "E");
        EXPECT_TRUE(tx.Bucket("b")->Get("a").isNull());
        return Error();
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        EXPECT_TRUE(tx.Check().empty());
        return Error();
    }));
}

TEST(Spill, LeafOfExactlyOnePageIsSplitInTwo) {
    TestDB t;
    const size_t P = static_cast<size_t>(t->PageSize());
    // With 4096-byte pages this is 2022 bytes, so each element takes 16 + 2 + 2022 = 2040, and two
    // of them with the 16-byte header make 4096.
    const size_t vlen = (P - 16) / 2 - 16 - 2;  // two elements fill the page exactly
    ASSERT_FALSE(t->Update([&](Tx& tx) {
        auto b = tx.CreateBucket("b");
        EXPECT_FALSE(b.value->Put("k0", std::string(vlen, 'x')));
        return b.value->Put("k1", std::string(vlen, 'y'));
    }));
    // Filling the page to the last byte already counts as too large, so each key gets its own
    // leaf.
    EXPECT_EQ(leavesOf(t), (std::vector<std::vector<std::string>>{{"k0"}, {"k1"}}));
    ::testutil::Layout lay = ::testutil::readLayout(t.image(), static_cast<uint32_t>(P));
    for (const auto& [id, p] : lay.pages) {
        if (p.bucket == "/b") {
            // Overflow counts the pages beyond the first; each half is a little over half a page
            // and needs none.
            EXPECT_EQ(p.overflow, 0u) << id;
        }
    }
}

TEST(Spill, DeletingEveryKeyCollapsesTheRootToOneEmptyLeaf) {
    TestDB t;
    // Elements of 16 + 3 + 100 bytes: just over a page, so two leaves.
    const int n = t->PageSize() / 119 + 1;
    ASSERT_FALSE(t->Update([&](Tx& tx) {
        auto b = tx.CreateBucket("b");
        for (int i = 0; i < n; ++i)
            EXPECT_FALSE(b.value->Put("k" + std::to_string(100 + i), std::string(100, 'x')));
        return Error();
    }));
    const uint32_t P = static_cast<uint32_t>(t->PageSize());
    ::testutil::Layout before = ::testutil::readLayout(t.image(), P);
    const ::testutil::PageInfo* root =
        before.find([](const ::testutil::PageInfo& p) { return p.bucket == "/b" && p.depth == 0; });
    ASSERT_NE(root, nullptr);
    // Guards the premise: a bucket that began as a single leaf would pass the rest without any
    // level being removed.
    ASSERT_EQ(root->children.size(), 2u) << "two leaves to start with";
    ASSERT_FALSE(t->Update([&](Tx& tx) {
        Bucket* b = tx.Bucket("b");
        // All deletes share one commit, so rebalancing meets both leaves empty at once and has to
        // remove them together with the branch above.
        for (int i = 0; i < n; ++i) EXPECT_FALSE(b->Delete("k" + std::to_string(100 + i)));
        return Error();
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        Bucket* b = tx.Bucket("b");
        // Nothing is left but a page header, far below the quarter-page limit for inline storage.
        EXPECT_TRUE(TestPeer::isInline(*b)) << "an empty leaf root is stored inline again";
        EXPECT_TRUE(b->Cursor().First().first.isNull());
        return Error();
    }));
}

TEST(Spill, RebalanceMergesAnUnderfilledLeafIntoItsSibling) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto top = tx.CreateBucket("top");
        EXPECT_FALSE(top.value->CreateBucket("keep").err);  // never inline
        // Elements of 16 + 5 + 50 = 71 bytes make 21300 in all, which is at least five leaves of
        // 4096 bytes.
        for (int i = 0; i < 300; ++i)
            EXPECT_FALSE(top.value->Put("k" + std::to_string(1000 + i), std::string(50, 'x')));
        return Error();
    }));
    const uint32_t P = static_cast<uint32_t>(t->PageSize());
    auto leaves = [&] {
        ::testutil::Layout lay = ::testutil::readLayout(t.image(), P);
        size_t n = 0;
        for (const auto& [id, p] : lay.pages)
            n += p.bucket == "/top" && p.flags == ::testutil::kLeaf;
        return n;
    };
    const size_t before = leaves();
    ASSERT_GE(before, 4u);
    ASSERT_FALSE(t->Update([](Tx& tx) {
        Bucket* b = tx.Bucket("top");
        // Takes away the lowest 280 keys, emptying the leaves on the left. Keys k1280 to k1299
        // remain, about 1420 bytes, which fit one 4096-byte page.
        for (int i = 0; i < 280; ++i) EXPECT_FALSE(b->Delete("k" + std::to_string(1000 + i)));
        return Error();
    }));
    EXPECT_LT(leaves(), before);
    ASSERT_FALSE(t->View([](Tx& tx) {
        int n = 0;
        EXPECT_FALSE(tx.Bucket("top")->ForEach([&](Bytes, Bytes) { return ++n, Error(); }));
        // The 20 pairs left and the bucket keep, which ForEach visits as well.
        EXPECT_EQ(n, 21);
        return Error();
    }));
}

}  // namespace
}  // namespace vorn
