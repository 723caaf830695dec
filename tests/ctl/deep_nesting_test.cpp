// Buckets nested far deeper than a walk on the call stack could go: every pass that
// visits nested buckets (commit, deletion, reading, copying, loading the model) keeps
// its levels on a list of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/commands.h"
#include "model/model.h"
#include "temp_dir.h"
#include "vorn/vorn.h"

namespace vornctl {
namespace {

constexpr int kLevels = 10000;

std::string level(int i) {
    return "n" + std::to_string(i);
}

// n0/n1/.../n9999 with the pair k=v at the bottom and a pair beside the way down every
// thousand levels.
vorn::Error makeDeep(vorn::Tx& tx, const std::string& top) {
    auto r = tx.CreateBucket(top);
    if (r.err) return r.err;
    vorn::Bucket* b = r.value;
    for (int i = 1; i < kLevels; ++i) {
        if (i % 1000 == 0) {
            if (vorn::Error e = b->Put("side", std::to_string(i))) return e;
        }
        auto c = b->CreateBucket(level(i));
        if (c.err) return c.err;
        b = c.value;
    }
    return b->Put("k", "v");
}

// Walks down from top and answers how many levels were found, with the bottom pair's
// value and the side pairs met on the way.
struct Descent {
    int levels = 0;
    std::string bottom;
    int sides = 0;
};
Descent descend(vorn::Tx& tx, const std::string& top) {
    Descent d;
    vorn::Bucket* b = tx.Bucket(top);
    while (b) {
        ++d.levels;
        if (!b->Get("side").isNull()) ++d.sides;
        vorn::Bytes v = b->Get("k");
        if (!v.isNull()) d.bottom = v.str();
        b = b->SubBucket(level(d.levels));
    }
    return d;
}

class DeepNesting : public ::testing::Test {
  protected:
    void SetUp() override {
        auto r = vorn::Open(dir_.file("deep.vorn"), 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        db_ = std::move(r.value);
        if (db_->PageSize() != 4096) GTEST_SKIP() << "needs 4 KiB pages";
        ASSERT_FALSE(db_->Update([](vorn::Tx& tx) { return makeDeep(tx, "deep"); }));
    }

    testutil::TempDir dir_{"vorn-deep"};
    std::unique_ptr<vorn::DB> db_;
};

TEST_F(DeepNesting, CommittedReadAgainAndCopied) {
    // Read back through a fresh handle: what the commit spilled is on the file.
    ASSERT_FALSE(db_->Close());
    auto r = vorn::Open(dir_.file("deep.vorn"), 0600);
    ASSERT_FALSE(r.err) << r.err.message();
    db_ = std::move(r.value);
    ASSERT_FALSE(db_->View([](vorn::Tx& tx) -> vorn::Error {
        Descent d = descend(tx, "deep");
        EXPECT_EQ(d.levels, kLevels);
        EXPECT_EQ(d.bottom, "v");
        EXPECT_EQ(d.sides, kLevels / 1000 - 1);
        return {};
    }));

    vorn::Error copied = compactFile(*db_, dir_.file("copy.vorn"), 0600, 256 << 10, {});
    ASSERT_FALSE(copied) << copied.message();
    auto out = vorn::Open(dir_.file("copy.vorn"), 0600);
    ASSERT_FALSE(out.err) << out.err.message();
    ASSERT_FALSE(out.value->View([](vorn::Tx& tx) -> vorn::Error {
        Descent d = descend(tx, "deep");
        EXPECT_EQ(d.levels, kLevels);
        EXPECT_EQ(d.bottom, "v");
        EXPECT_EQ(d.sides, kLevels / 1000 - 1);
        EXPECT_TRUE(tx.Check().empty());
        return {};
    }));
}

TEST_F(DeepNesting, ChangedAtTheBottomAndCommittedAgain) {
    // Every level on the way down has its node path made anew at commit.
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = tx.Bucket("deep");
        for (int i = 1; i < kLevels; ++i) b = b->SubBucket(level(i));
        return b->Put("k", "changed");
    }));
    ASSERT_FALSE(db_->View([](vorn::Tx& tx) -> vorn::Error {
        EXPECT_EQ(descend(tx, "deep").bottom, "changed");
        return {};
    }));
}

TEST_F(DeepNesting, LoadedIntoTheModel) {
    LoadResult r = refreshDatabase(*db_);
    EXPECT_EQ(r.problem, "");
    ASSERT_EQ(r.model->buckets.size(), 1u);
    const VornBucket* b = &r.model->buckets[0];
    int depth = 1;
    while (!b->buckets.empty()) {
        b = &b->buckets[0];
        ++depth;
    }
    EXPECT_EQ(depth, kLevels);
    ASSERT_EQ(b->pairs.size(), 1u);
    EXPECT_EQ(b->pairs[0].val, "v");
    // A reload carries the expanded flags over, all the way down.
    for (VornBucket* e = &r.model->buckets[0];; e = &e->buckets[0]) {
        e->setExpanded(true);
        if (e->buckets.empty()) break;
    }
    LoadResult again = refreshDatabase(*db_, r.model.get());
    int expanded = 0;
    for (const VornBucket* e = &again.model->buckets[0];; e = &e->buckets[0]) {
        expanded += e->expanded() ? 1 : 0;
        if (e->buckets.empty()) break;
    }
    EXPECT_EQ(expanded, kLevels);
    // All of it shown: every bucket, the side pairs and the pair at the bottom, whose
    // row follows the deepest bucket's.
    const size_t rows = again.model->visibleCount();
    EXPECT_EQ(rows, static_cast<size_t>(kLevels + (kLevels / 1000 - 1) + 1));
    Path bottom{"deep"};
    for (int i = 1; i < kLevels; ++i) bottom.push_back(level(i));
    bottom.push_back("k");
    const size_t at = again.model->indexOfPath(bottom);
    EXPECT_EQ(at, static_cast<size_t>(kLevels));
    EXPECT_EQ(again.model->pathAt(at), bottom);
}

TEST_F(DeepNesting, DeletedWholeOrFromTheMiddle) {
    // A second tree beside the first, so that deleting one leaves a file to check.
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) { return makeDeep(tx, "other"); }));
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = tx.Bucket("other");
        for (int i = 1; i < kLevels / 2; ++i) b = b->SubBucket(level(i));
        return b->DeleteBucket(level(kLevels / 2));
    }));
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) { return tx.DeleteBucket("deep"); }));
    ASSERT_FALSE(db_->View([](vorn::Tx& tx) -> vorn::Error {
        EXPECT_EQ(tx.Bucket("deep"), nullptr);
        Descent d = descend(tx, "other");
        EXPECT_EQ(d.levels, kLevels / 2);
        EXPECT_EQ(d.bottom, "");
        EXPECT_EQ(d.sides, kLevels / 2 / 1000);
        return {};
    }));
    // Deleting the rest leaves no page in use but the root, the free list and the metas:
    // the check finds every freed page on the free list and none leaked.
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) { return tx.DeleteBucket("other"); }));
    ASSERT_FALSE(db_->View([](vorn::Tx& tx) -> vorn::Error {
        std::vector<vorn::Error> problems = tx.Check();
        for (const auto& p : problems) ADD_FAILURE() << p.message();
        return {};
    }));
}

TEST_F(DeepNesting, RenamedAndExportedThroughTheModel) {
    // A rename copies the whole subtree under the new name, then deletes the old one.
    ASSERT_FALSE(renameBucket(*db_, {"deep"}, "moved"));
    ASSERT_FALSE(db_->View([](vorn::Tx& tx) -> vorn::Error {
        EXPECT_EQ(tx.Bucket("deep"), nullptr);
        Descent d = descend(tx, "moved");
        EXPECT_EQ(d.levels, kLevels);
        EXPECT_EQ(d.bottom, "v");
        EXPECT_EQ(d.sides, kLevels / 1000 - 1);
        // The export text opens and closes every level in order.
        const std::string json = genJSONString(*tx.Bucket("moved"));
        std::string want = "{";
        for (int i = 1; i < kLevels; ++i) want += "\"" + level(i) + "\":{";
        want += "\"k\":\"v\"";
        for (int i = kLevels - 1; i >= 1; --i) {
            want += "}";
            if (i % 1000 == 0) want += ",\"side\":\"" + std::to_string(i) + "\"";
        }
        want += "}";
        EXPECT_EQ(json.size(), want.size());
        EXPECT_TRUE(json == want) << json.substr(0, 200);
        return {};
    }));
}

}  // namespace
}  // namespace vornctl
