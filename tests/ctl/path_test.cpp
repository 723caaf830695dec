/*
 * Checks how bucket names given as plain text or hex become a path, how a path is shown, and how
 * walking it through nested buckets succeeds or names its fault. The name tests are pure string
 * checks. The walk tests each get a fresh database in a temporary directory, and run every case in
 * its own transaction, so what a successful creating case commits stays for the cases after it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ctl/path.h"
#include "temp_dir.h"

namespace vornctl {
namespace {

TEST(Names, DecodeAndShow) {
    std::vector<std::string> args = {"6100ff", "", "2F"};
    auto hex = decodeNames(args, true);
    ASSERT_TRUE(hex);
    // The explicit length 3 keeps the zero byte, where a plain literal would end after "a".
    EXPECT_EQ(*hex, (Names{std::string("a\0\xff", 3), "", "/"}));
    EXPECT_EQ(decodeNames(args, false), Names(args));
    std::vector<std::string> bad = {"61", "6"};
    // One bad name fails the whole list: "61" decodes, but "6" is half a byte.
    EXPECT_FALSE(decodeNames(bad, true));

    Names names = {"a/b", "q\"", "line\nfeed", std::string("\0", 1)};
    EXPECT_EQ(showPath(names, false), "a/b/q\\\"/line\\nfeed/\\u0000");
    EXPECT_EQ(showPath(names, true), "612f62/7122/6c696e650a66656564/00");
    EXPECT_EQ(showPath({}, false), "");
    EXPECT_EQ(showPath(Names{"a", ""}, false), "a/\"\"");
    EXPECT_EQ(showName("", true), "\"\"");
}

class Walk : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = std::make_unique<testutil::TempDir>("vornctl-path");
        dir_ = tmp_->path().string();
        auto r = vorn::Open(dir_ + "/t.vorn", 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        db_ = std::move(r.value);
        // Leaves bucket a holding both a bucket b and a pair k, so a walk can meet either kind.
        ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
            auto a = tx.CreateBucket("a");
            if (a.err) return a.err;
            auto b = a.value->CreateBucket("b");
            if (b.err) return b.err;
            return a.value->Put("k", "v");
        }));
    }
    void TearDown() override {
        // The database closes before its directory goes; db_ is still null if opening failed.
        if (db_) (void)db_->Close();
        tmp_.reset();
    }

    // The walk's error, or "ok" with the names of the reached bucket's members.
    std::string walk(const Names& names, bool create) {
        std::string out;
        auto fn = [&](vorn::Tx& tx) -> vorn::Error {
            // The text leaves through out, since the transaction's own result is discarded.
            BucketWalk w = walkBuckets(tx, names, create, false);
            if (!w.bucket) {
                out = w.error;
                return vorn::Error::make(w.error);  // roll back what create made
            }
            out = "ok";
            return {};
        };
        (void)(create ? db_->Update(fn) : db_->View(fn));
        return out;
    }

    std::unique_ptr<testutil::TempDir> tmp_;  // removed with all it holds
    std::string dir_;
    std::unique_ptr<vorn::DB> db_;
};

TEST_F(Walk, FollowsBucketsAndNamesTheFault) {
    struct Case {
        Names names;
        bool create;
        std::string want;
    };
    // An error's path stops at the failing name: a, x, y reports a/x.
    const std::vector<Case> cases = {
        {{"a"}, false, "ok"},
        {{"a", "b"}, false, "ok"},
        {{"x"}, false, "bucket not found: x"},
        {{"a", "x", "y"}, false, "bucket not found: a/x"},
        {{"a", "k"}, false, "a/k is a pair, not a bucket"},
        {{"a", "k", "deeper"}, true, "a/k is a pair, not a bucket"},
        {{"a", "b", "c", "d"}, true, "ok"},
        {{"a", ""}, true, "a/\"\": bucket name required"},
        {{}, false, "no bucket named"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk(c.names, c.create), c.want) << showPath(c.names, false);
}

}  // namespace
}  // namespace vornctl
