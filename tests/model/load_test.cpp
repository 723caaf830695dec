// Reading the file into the model, and carrying expanded flags over a reload.
#include "db_fixture.h"
#include "tests/image_builder.h"

namespace {

using Load = DbFixture;

// Loads database files with refreshDatabase() and checks the tree of buckets and pairs it returns,
// along with the problem text, which is empty when everything was read. Data goes in through
// fill(), the edit functions or direct transactions. Passing the previous model to
// refreshDatabase() carries its expanded flags into the new one. The last tests close the handle,
// change bytes in the file image and open it again, to see what a load keeps and reports.
TEST_F(Load, EmptyFileGivesEmptyModel) {
    LoadResult r = refreshDatabase(*db_);
    ASSERT_NE(r.model, nullptr);
    EXPECT_TRUE(r.model->buckets.empty());
    EXPECT_EQ(r.problem, "");
}

// The key "e" has an empty value that is not null, so it must load as a pair; only the null value
// of "nb" marks a bucket. Pairs come back in key order, e before k, although k was written first.
TEST_F(Load, TellsPairsFromNestedBucketsByNullValue) {
    fill({"a/k=v", "a/e=", "a/nb/", "a/nb/deep/", "b/"});
    reopen();
    LoadResult r = refreshDatabase(*db_);
    EXPECT_EQ(r.problem, "");
    VornDB& m = *r.model;
    ASSERT_EQ(m.buckets.size(), 2u);
    VornBucket& a = m.buckets[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.parent, nullptr);
    EXPECT_FALSE(a.expanded());
    ASSERT_EQ(a.pairs.size(), 2u);
    EXPECT_EQ(a.pairs[0].key, "e");
    EXPECT_EQ(a.pairs[0].val, "");
    EXPECT_EQ(a.pairs[1].val, "v");
    ASSERT_EQ(a.buckets.size(), 1u);
    EXPECT_EQ(a.buckets[0].name, "nb");
    EXPECT_TRUE(a.buckets[0].pairs.empty());
    ASSERT_EQ(a.buckets[0].buckets.size(), 1u);
    EXPECT_EQ(a.buckets[0].buckets[0].GetPath(), (Path{"a", "nb", "deep"}));
    EXPECT_TRUE(m.buckets[1].pairs.empty() && m.buckets[1].buckets.empty());
}

TEST_F(Load, NestsTwentyDeepWithParentsToTheTop) {
    std::string p;
    Path want;
    for (int i = 0; i < 20; ++i) {
        p += "b" + std::to_string(i) + "/";
        want.push_back("b" + std::to_string(i));
    }
    // Both lines share the 20-bucket prefix, so "leaf" lands in b19 and its full path has 21
    // names.
    fill({p, p + "leaf=x", "b0/side=y"});
    LoadResult r = refreshDatabase(*db_);
    VornBucket* b = &r.model->buckets.at(0);
    while (!b->buckets.empty()) b = &b->buckets[0];
    ASSERT_EQ(b->pairs.size(), 1u);
    want.push_back("leaf");
    EXPECT_EQ(b->pairs[0].GetPath(), want);
    // Compares addresses: the lookup must return the pair inside the model, not an equal copy.
    EXPECT_EQ(r.model->getPairFromPath(want).value, &b->pairs[0]);
    EXPECT_EQ(r.model->getPairFromPath({"b0", "side"}).value->val, "y");
}

TEST_F(Load, NestingIsReadToAnyDepth) {
    // 600 levels, past what a walk on the call stack once allowed: all are read, and the
    // pair at the bottom with them.
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto r = tx.CreateBucket("n0");
        if (r.err) return r.err;
        vorn::Bucket* b = r.value;
        for (int i = 1; i < 600; ++i) {
            // The pair goes into the parent before its child is made. At i = 100, b is still n99,
            // the bucket on level 100 counting n0 as level 1, which is why the loop below expects
            // one pair where depth % 100 is 0.
            if (i % 100 == 0) {
                if (vorn::Error e = b->Put("side" + std::to_string(i), "s")) return e;
            }
            auto c = b->CreateBucket("n" + std::to_string(i));
            if (c.err) return c.err;
            b = c.value;
        }
        return b->Put("k", "v");
    }));
    LoadResult r = refreshDatabase(*db_);
    EXPECT_EQ(r.problem, "");
    int depth = 1;
    const VornBucket* b = &r.model->buckets.at(0);
    while (!b->buckets.empty()) {
        ASSERT_EQ(b->buckets.size(), 1u);
        EXPECT_EQ(b->pairs.size(), depth % 100 == 0 ? 1u : 0u) << "level " << depth;
        b = &b->buckets[0];
        ++depth;
    }
    // The loop stops at n599, the only bucket without a child, so the 599 steps down from level 1
    // end at 600.
    EXPECT_EQ(depth, 600);
    ASSERT_EQ(b->pairs.size(), 1u);
    EXPECT_EQ(b->pairs[0].key, "k");
}

TEST_F(Load, CarriesExpandedStateOverByPath) {
    fill({"a/x/", "a/x/k=v", "a/y/", "gone/inner/", "keep/"});
    LoadResult first = refreshDatabase(*db_);
    VornDB& old = *first.model;
    // Parents are opened along with their children, so that both levels have a flag to carry over.
    for (const Path& p : {Path{"a"}, Path{"a", "x"}, Path{"gone"}, Path{"gone", "inner"}}) {
        ASSERT_FALSE(old.toggleOpenBucket(p));
    }
    // x is deleted and made again, gone loses its parent, fresh is new.
    ASSERT_FALSE(deleteKey(*db_, {"a", "x"}));
    ASSERT_FALSE(insertBucket(*db_, {"a"}, "x"));
    ASSERT_FALSE(deleteKey(*db_, {"gone"}));
    // An empty parent path makes a top-level bucket. Its path {"inner"} differs from the old
    // {"gone", "inner"}, so it must not inherit that expanded flag.
    ASSERT_FALSE(insertBucket(*db_, {}, "inner"));
    ASSERT_FALSE(insertBucket(*db_, {"a"}, "fresh"));
    LoadResult next = refreshDatabase(*db_, &old);
    VornDB& m = *next.model;
    EXPECT_TRUE(m.getBucketFromPath({"a"}).value->expanded());
    // The new x is another bucket than the deleted one, but the path is the same, and the path
    // alone decides.
    EXPECT_TRUE(m.getBucketFromPath({"a", "x"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"a", "fresh"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"a", "y"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"inner"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"keep"}).value->expanded());
    // x is expanded but was made again without its pair, so it adds no row below itself.
    EXPECT_EQ(m.visibleCount(), 6u);  // a, fresh, x, y, inner, keep
}

TEST_F(Load, CarriesStateOverARenameMadeInPlace) {
    // The screen renames the old record just before the reload, breaking its order.
    fill({"a/", "m/", "m/k=v", "z/"});
    LoadResult first = refreshDatabase(*db_);
    ASSERT_FALSE(first.model->toggleOpenBucket({"m"}));
    ASSERT_FALSE(renameBucket(*db_, {"m"}, "zz"));
    // The old list now reads a, zz, z, while the file gives a, z, zz. Matching old and new records
    // must not rely on the old list being sorted.
    first.model->getBucket("m").value->name = "zz";
    LoadResult next = refreshDatabase(*db_, first.model.get());
    EXPECT_TRUE(next.model->getBucketFromPath({"zz"}).value->expanded());
    // The pair is the next visible row only if zz is really open in the new model.
    EXPECT_EQ(next.model->getNextVisiblePath({"zz"}), (Path{"zz", "k"}));
}

TEST_F(Load, ReadBucketCopiesASubtree) {
    fill({"a/b/c=d", "a/e=f"});
    ASSERT_FALSE(db_->View([&](vorn::Tx& tx) -> vorn::Error {
        auto r = readBucket(*tx.Bucket("a"));
        EXPECT_FALSE(r.err);
        // The bucket handed in does not bring its own name, so the root of the copy has an empty
        // one.
        EXPECT_EQ(r.value->name, "");
        // The parent pointer must aim into the returned tree, not at a bucket that was moved or
        // copied while the tree was built.
        EXPECT_EQ(r.value->buckets.at(0).pairs.at(0).parent, &r.value->buckets[0]);
        EXPECT_EQ(r.value->pairs.at(0).val, "f");
        return {};
    }));
}

}  // namespace

TEST_F(Load, TopLevelPairsAreLeftOutAndReported) {
    fill({"a/k=v", "pair1/", "pair2/", "z/"});
    ASSERT_FALSE(db_->Close());
    db_.reset();
    testutil::FileImage img = testutil::readImage(path_);
    const testutil::Layout lay = testutil::readLayout(img);
    const testutil::PageInfo& root = lay.pages.at(lay.meta.root);
    // The loop below treats the root's keys as the bucket names, which holds only while all four
    // buckets fit on one leaf page.
    ASSERT_EQ(root.flags, testutil::kLeaf);
    // Turn the entries of two buckets into plain pairs, as a foreign file may hold.
    for (size_t i = 0; i < root.keys.size(); ++i) {
        if (root.keys[i].substr(0, 4) == "pair")
            testutil::setU(img.bytes, img.element(root.id, i), 4, 0);
    }
    testutil::writeFile(path_, img.bytes);
    open();
    LoadResult r = refreshDatabase(*db_);
    ASSERT_EQ(r.model->buckets.size(), 2u);
    EXPECT_EQ(r.model->buckets[0].pairs.at(0).val, "v");
    EXPECT_EQ(r.model->buckets[1].name, "z");
    EXPECT_EQ(r.problem, "File holds 2 top-level pairs, not shown");
}

TEST_F(Load, DamagedPageKeepsWhatWasReadAndSaysSo) {
    ASSERT_FALSE(db_->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        for (int i = 0; i < 3000; ++i) {
            char k[16];
            // Zero padding makes byte order equal number order: k000009 sorts before k000010.
            std::snprintf(k, sizeof k, "k%06d", i);
            if (vorn::Error e = b.value->Put(k, std::string(100, 'v'))) return e;
        }
        return tx.CreateBucket("next").err;
    }));
    ASSERT_FALSE(db_->Close());
    db_.reset();
    testutil::FileImage img = testutil::readImage(path_);
    // The leaf pages of the big bucket, in key order of their first keys.
    std::vector<std::pair<std::string, uint64_t>> leaves;
    const testutil::Layout lay = testutil::readLayout(img);
    for (const auto& [id, p] : lay.pages) {
        if (p.bucket == "/big" && p.flags == testutil::kLeaf && !p.keys.empty()) {
            leaves.emplace_back(p.keys[0], id);
        }
    }
    // With at least five leaves, the middle one has readable leaves before it and more after it.
    ASSERT_GT(leaves.size(), 4u);
    // The page map is not in key order, so the leaves are sorted by first key to find the middle
    // one.
    std::sort(leaves.begin(), leaves.end());
    const uint64_t middle = leaves[leaves.size() / 2].second;
    // An element count of 65535 is far more than the page can hold, so reading this leaf must
    // fail.
    testutil::setU(img.bytes, img.offset(middle) + testutil::pageoff::count, 2, 0xFFFF);
    testutil::writeFile(path_, img.bytes);
    open();

    LoadResult r = refreshDatabase(*db_);
    // Only "big" is required here; whether "next" is still read after the damage is left open.
    ASSERT_GE(r.model->buckets.size(), 1u);
    const size_t read = r.model->buckets[0].pairs.size();
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, 3000u);
    // rfind() with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(r.problem.rfind("File is damaged, tree may be incomplete: ", 0), 0u) << r.problem;
    EXPECT_NE(r.problem.find("page "), std::string::npos) << r.problem;  // the engine's text
}
