// Plain pairs at the top level, beside the top-level buckets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::msg;
using testing_helpers::TestDB;

// Stores plain pairs and buckets side by side at the top level and checks that both survive
// commits, reopening and mass deletion. The tests write through one Update, then look through a
// View, often after a reopen so that the answers come from the file. A name belongs to one kind at
// a time, and a null value is how lookups and cursors mark a bucket. The helper turns the findings
// of a consistency check, and a failure of the View itself, into strings, so an empty list means
// neither occurred.
std::vector<std::string> consistency(DB& db) {
    std::vector<std::string> found;
    Error e = db.View([&](Tx& tx) -> Error {
        for (const Error& v : tx.Check()) found.push_back(msg(v));
        return {};
    });
    if (e) found.push_back(msg(e));
    return found;
}

TEST(RootPairs, PutGetDeleteSurviveACommitAndAReopen) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) -> Error {
        if (Error e = tx.Put("alpha", "1")) return e;
        if (Error e = tx.Put("empty", "")) return e;
        // The explicit length 2 is needed: built from a bare literal, the key would end at its
        // leading zero byte and be empty.
        if (Error e = tx.Put(std::string("\0\xff", 2), std::string("\x80\0", 2))) return e;
        auto b = tx.CreateBucket("bucket");
        if (b.err) return b.err;
        return b.value->Put("inner", "x");
    }));
    t.reopen();
    ASSERT_FALSE(t->View([](Tx& tx) -> Error {
        EXPECT_EQ(tx.Get("alpha").str(), "1");
        Bytes empty = tx.Get("empty");
        // Null means absent and size 0 means stored empty, so both are checked; a size check alone
        // could not tell this key from a missing one.
        EXPECT_FALSE(empty.isNull());
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(tx.Get(std::string("\0\xff", 2)).str(), std::string("\x80\0", 2));
        EXPECT_TRUE(tx.Get("missing").isNull());
        EXPECT_TRUE(tx.Get("bucket").isNull()) << "a bucket is no pair";
        EXPECT_EQ(tx.Bucket("alpha"), nullptr) << "a pair is no bucket";
        return {};
    }));
    // One commit replaces a pair and removes another, while the bucket beside them is left alone
    // and must come through with its content.
    ASSERT_FALSE(t->Update([](Tx& tx) -> Error {
        if (Error e = tx.Put("alpha", "2")) return e;
        return tx.Delete("empty");
    }));
    t.reopen();
    ASSERT_FALSE(t->View([](Tx& tx) -> Error {
        EXPECT_EQ(tx.Get("alpha").str(), "2");
        EXPECT_TRUE(tx.Get("empty").isNull());
        EXPECT_NE(tx.Bucket("bucket"), nullptr);
        EXPECT_EQ(tx.Bucket("bucket")->Get("inner").str(), "x");
        return {};
    }));
    EXPECT_EQ(consistency(*t.db), std::vector<std::string>{});
}

TEST(RootPairs, ANameIsAPairOrABucketNeverBoth) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) -> Error {
        EXPECT_FALSE(tx.Put("pair", "v"));
        EXPECT_FALSE(tx.CreateBucket("bucket").err);
        // Each refusal is met inside the same transaction that made the names, so the clash is
        // found among uncommitted changes. The refused calls must not spoil the transaction, which
        // still has to commit.
        EXPECT_TRUE(tx.Put("bucket", "v") == ErrIncompatibleValue);
        EXPECT_TRUE(tx.Delete("bucket") == ErrIncompatibleValue);
        EXPECT_TRUE(tx.CreateBucket("pair").err == ErrIncompatibleValue);
        EXPECT_TRUE(tx.DeleteBucket("pair") == ErrIncompatibleValue);
        EXPECT_TRUE(tx.Put("", "v") == ErrKeyRequired);
        EXPECT_FALSE(tx.Delete("missing")) << "as in a bucket, a missing key is no error";
        return {};
    }));
    ASSERT_FALSE(t->View([](Tx& tx) -> Error {
        EXPECT_EQ(tx.Get("pair").str(), "v");
        EXPECT_NE(tx.Bucket("bucket"), nullptr);
        // Both calls would be valid in a writable transaction, so the error can come only from the
        // transaction being read-only.
        EXPECT_TRUE(tx.Put("x", "y") == ErrTxNotWritable);
        EXPECT_TRUE(tx.Delete("pair") == ErrTxNotWritable);
        return {};
    }));
}

TEST(RootPairs, TheCursorAndForEachSeePairsAndBucketsInKeyOrder) {
    TestDB t;
    // Enough to split the top level over several pages, buckets among the pairs.
    ASSERT_FALSE(t->Update([](Tx& tx) -> Error {
        for (int i = 0; i < 3000; ++i) {
            char key[16];
            // Zero padding to five digits makes byte order equal to numeric order, which lets the
            // walk below use its position as the index of the key.
            std::snprintf(key, sizeof key, "k%05d", i);
            if (i % 100 == 0) {
                auto b = tx.CreateBucket(key);
                if (b.err) return b.err;
                if (Error e = b.value->Put("in", key)) return e;
            } else if (Error e = tx.Put(key, std::string(40, 'v'))) {
                return e;
            }
        }
        return {};
    }));
    t.reopen();
    ASSERT_FALSE(t->View([](Tx& tx) -> Error {
        vorn::Cursor c = tx.Cursor();
        int n = 0;
        int buckets = 0;
        std::string last;
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next(), ++n) {
            // Strictly less also rules out a key being returned twice. The first comparison is
            // against the empty string, which sorts before any key here.
            EXPECT_LT(last, kv.first.str());
            last = kv.first.str();
            if (kv.second.isNull()) {
                ++buckets;
                // Position and index agree, so buckets must turn up at 0, 100, 200 and so on up to
                // 2900, which makes 30 of them.
                EXPECT_EQ(n % 100, 0) << last;
            } else {
                EXPECT_EQ(kv.second.str(), std::string(40, 'v')) << last;
            }
        }
        EXPECT_FALSE(c.Err());
        EXPECT_EQ(n, 3000);
        EXPECT_EQ(buckets, 30);
        // k01500 is a bucket, as 1500 % 100 is 0, so the seek must land on buckets as well as
        // pairs.
        auto kv = c.Seek("k01500");
        EXPECT_EQ(kv.first.str(), "k01500");
        int pairs = 0;
        int viaForEach = 0;
        EXPECT_FALSE(tx.ForEach([&](Bytes, Bucket* b) -> Error {
            ++viaForEach;
            if (!b) ++pairs;
            return {};
        }));
        EXPECT_EQ(viaForEach, 3000);
        // 3000 names less 30 buckets; the callback gets a null Bucket pointer for a plain pair.
        EXPECT_EQ(pairs, 2970);
        return {};
    }));
    // Deleting every pair leaves the buckets, and a consistent file.
    ASSERT_FALSE(t->Update([](Tx& tx) -> Error {
        for (int i = 0; i < 3000; ++i) {
            // Delete on a bucket name answers ErrIncompatibleValue, which would end this Update
            // with an error and roll it back.
            if (i % 100 == 0) continue;
            char key[16];
            std::snprintf(key, sizeof key, "k%05d", i);
            if (Error e = tx.Delete(key)) return e;
        }
        return {};
    }));
    EXPECT_EQ(consistency(*t.db), std::vector<std::string>{});
    ASSERT_FALSE(t->View([](Tx& tx) -> Error {
        int n = 0;
        EXPECT_FALSE(tx.ForEach([&](Bytes, Bucket* b) -> Error {
            EXPECT_NE(b, nullptr);
            ++n;
            return {};
        }));
        EXPECT_EQ(n, 30);
        return {};
    }));
}

}  // namespace
}  // namespace vorn
