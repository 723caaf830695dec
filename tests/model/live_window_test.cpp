// The windowed model on a live handle: batches that meet a commit are read again, counts
// go on by key across commits and are made again when their bucket changed, and a file
// that changes faster than it can be read says so and answers nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "model/window.h"
#include "temp_dir.h"
#include "vorn/vorn.h"

namespace {

struct LiveFixture {
    testutil::TempDir dir;
    std::string path = dir.file("live.vorn");
    std::unique_ptr<vorn::DB> writer;
    std::unique_ptr<vorn::DB> live;
    std::function<void()> hook;

    LiveFixture() {
        writer = std::move(vorn::Open(path, 0600).value);
        put("b", "k1", "v1");
        vorn::Options o;
        o.Live = true;
        o.LiveBeforeVerify = [this] {
            if (hook) hook();
        };
        live = std::move(vorn::Open(path, 0600, &o).value);
    }
    void put(const std::string& bucket, const std::string& k, const std::string& v) {
        ASSERT_FALSE(writer->Update([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket(bucket);
            if (!b) b = tx.CreateBucket(bucket).value;
            return b->Put(k, v);
        }));
    }
    void nest(const std::string& bucket, const std::string& name) {
        ASSERT_FALSE(writer->Update([&](vorn::Tx& tx) -> vorn::Error {
            return tx.Bucket(bucket)->CreateBucket(name).err;
        }));
    }
};

std::vector<std::string> shown(TreeWindow& w) {
    std::vector<std::string> out;
    for (const TreeRow& r : w.rows({"b"}, 50, 100)) out.push_back(r.path.back() + "=" + r.val);
    return out;
}

TEST(LiveWindow, FollowsCommitsAndCountsAgainWhatChanged) {
    LiveFixture f;
    TreeWindow w(*f.live);
    w.setRecountPause(std::chrono::milliseconds(0));
    w.reload();
    ASSERT_TRUE(w.finishCount({"b"}, {}));
    w.setExpanded({"b"}, true);
    EXPECT_EQ(shown(w), (std::vector<std::string>{"b=", "k1=v1"}));
    EXPECT_EQ(w.counts({"b"}).pairs, 1U);

    // A commit between the reads of one batch and its verification: read again.
    int commits = 0;
    f.hook = [&] {
        if (commits++ == 0) f.put("b", "k2", "v2");
    };
    EXPECT_EQ(shown(w), (std::vector<std::string>{"b=", "k1=v1", "k2=v2"}));
    EXPECT_FALSE(w.tooFast());
    EXPECT_GE(f.live->GetLiveCounts().moved, 1U);
    f.hook = nullptr;

    // A nested bucket made by the writer shows once its bucket is counted again.
    f.nest("b", "inner");
    (void)w.counts({"b"});
    while (w.countPending()) w.countStep();
    const TreeCounts c = w.counts({"b"});
    EXPECT_TRUE(c.known);
    EXPECT_EQ(c.pairs, 2U);
    EXPECT_EQ(c.buckets, 1U);
    EXPECT_EQ(shown(w), (std::vector<std::string>{"b=", "inner=", "k1=v1", "k2=v2"}));
}

TEST(LiveWindow, ABucketThatKeepsChangingIsCountedAgainOnlyAfterAPause) {
    LiveFixture f;
    TreeWindow w(*f.live);
    w.setRecountPause(std::chrono::milliseconds(200));
    w.reload();
    ASSERT_TRUE(w.finishCount({"b"}, {}));
    f.put("b", "k2", "v2");
    (void)w.kind({"b"});  // a read of the new state
    EXPECT_FALSE(w.countPending()) << "counted again at once";
    EXPECT_EQ(w.counts({"b"}).pairs, 1U);  // the last count, shown meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    (void)w.kind({"b"});  // no commit since: the pause alone brings the count again
    EXPECT_TRUE(w.countPending());
    while (w.countPending()) w.countStep();
    EXPECT_EQ(w.counts({"b"}).pairs, 2U);
}

TEST(LiveWindow, ACountGoesOnByKeyWhileTheWriterCommitsAtEveryStep) {
    LiveFixture f;
    for (int i = 0; i < 3000; ++i) f.put("b", "k" + std::to_string(10000 + i), "v");
    TreeWindow w(*f.live);
    w.reload();
    w.setStepBudget(std::chrono::microseconds(1));  // a stretch of 256 keys a step
    // Every step meets a commit elsewhere in the file, and still the count ends.
    int n = 0;
    f.hook = [&] {
        if (n++ % 2 == 0) f.put("other", "x" + std::to_string(n), "y");
    };
    EXPECT_TRUE(w.finishCount({"b"}, {}));
    EXPECT_EQ(w.counts({"b"}).pairs, 3001U);
}

TEST(LiveWindow, AFileThatChangesFasterThanItCanBeReadAnswersNothing) {
    LiveFixture f;
    TreeWindow w(*f.live);
    w.reload();
    int i = 0;
    f.hook = [&] { f.put("b", "k" + std::to_string(i++), "x"); };
    EXPECT_TRUE(w.rows({"b"}, 10, 10).empty());
    EXPECT_TRUE(w.tooFast());
    EXPECT_EQ(i, vorn::LiveTries);
    f.hook = nullptr;
    EXPECT_FALSE(w.rows({"b"}, 10, 10).empty());
    EXPECT_FALSE(w.tooFast());
}

}  // namespace
