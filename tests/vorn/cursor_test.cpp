// Cursor walks and searches over pages and nodes.
#include <gtest/gtest.h>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::TestDB;

std::string key(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%04d", i);
    return buf;
}

// A bucket "b" with n pairs of vsize-byte values, keys key(0) ... key(n - 1).
void fill(TestDB& t, int n, size_t vsize) {
    ASSERT_FALSE(t->Update([&](Tx& tx) {
        auto b = tx.CreateBucket("b");
        for (int i = 0; !b.err && i < n; ++i)
            EXPECT_FALSE(b.value->Put(key(i), std::string(vsize, 'v')));
        return b.err;
    }));
}

TEST(Cursor, EmptyBucketAndTheEndOfTheWalk) {
    TestDB t;
    fill(t, 0, 0);
    ASSERT_FALSE(t->View([](Tx& tx) {
        Cursor c = tx.Bucket("b")->Cursor();
        EXPECT_TRUE(c.First().first.isNull());
        EXPECT_TRUE(c.Next().first.isNull());
        EXPECT_TRUE(c.Seek("a").first.isNull());
        return Error();
    }));
}

TEST(Cursor, WalksAMultiLevelTreeInOrderAndStaysAtTheEnd) {
    TestDB t;
    fill(t, 500, 100);
    ASSERT_FALSE(t->View([](Tx& tx) {
        Cursor c = tx.Bucket("b")->Cursor();
        int i = 0;
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next(), ++i) {
            EXPECT_EQ(kv.first.str(), key(i));
            EXPECT_EQ(kv.second.size(), 100u);
        }
        EXPECT_EQ(i, 500);
        EXPECT_TRUE(c.Next().first.isNull());
        EXPECT_TRUE(c.Next().first.isNull());
        // Seek moves on to the next leaf when the key sorts past a leaf's last key.
        for (int k : {0, 1, 137, 255, 256, 499}) {
            EXPECT_EQ(c.Seek(key(k)).first.str(), key(k));
            EXPECT_EQ(c.Seek(key(k) + "!").first.str(), k == 499 ? "" : key(k + 1)) << k;
        }
        EXPECT_EQ(c.Seek("").first.str(), key(0));
        EXPECT_TRUE(c.Seek("z").first.isNull());
        return Error();
    }));
}

TEST(Cursor, NestedBucketsComeWithANullValue) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        EXPECT_FALSE(b.value->Put("e", ""));
        return b.value->CreateBucket("n").err;
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        Cursor c = tx.Bucket("b")->Cursor();
        auto kv = c.First();
        EXPECT_EQ(kv.first.str(), "e");
        EXPECT_FALSE(kv.second.isNull());
        kv = c.Next();
        EXPECT_EQ(kv.first.str(), "n");
        EXPECT_TRUE(kv.second.isNull());
        return Error();
    }));
}

TEST(Cursor, FirstSkipsLeavesEmptiedInThisTransaction) {
    TestDB t;
    fill(t, 300, 100);
    auto w = t->Begin(true);
    Bucket* b = w.value->Bucket("b");
    // Empty the leftmost leaf: delete keys until the first key is on another page.
    int gone = 0;
    for (; gone < 300; ++gone) {
        ASSERT_FALSE(b->Delete(key(gone)));
        if (TestPeer::nodeCount(*b) > 0 && TestPeer::rootNode(*b)->children.size() > 0 &&
            TestPeer::rootNode(*b)->children[0]->inodes.empty()) {
            break;
        }
    }
    ASSERT_LT(gone, 300);
    Cursor c = b->Cursor();
    EXPECT_EQ(c.First().first.str(), key(gone + 1));
    EXPECT_FALSE(w.value->Rollback());
}

TEST(Cursor, SeekIsExactOrTheNextInTheLeafReached) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("b");
        for (const char* k : {"b", "d", "f"}) EXPECT_FALSE(b.value->Put(k, k));
        return Error();
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        Cursor c = tx.Bucket("b")->Cursor();
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"a", "b"}, {"b", "b"}, {"c", "d"}, {"f", "f"}, {"g", ""}};
        for (const auto& [k, want] : cases) EXPECT_EQ(c.Seek(k).first.str(), want) << k;
        return Error();
    }));
}

// Reads after the end fail as writes do, with ErrTxClosed, whichever way the transaction
// ended; handles, cursors and caches taken while it was open give nothing any more.
TEST(Cursor, UseAfterTheTransactionEndedFailsAsWritesDo) {
    TestDB t;
    fill(t, 3, 10);
    ASSERT_FALSE(t->Update([](Tx& tx) { return tx.Bucket("b")->CreateBucket("n").err; }));
    struct Ending {
        const char* name;
        bool writable;
        bool commit;
    };
    for (const Ending& end : {Ending{"read-only, rolled back", false, false},
                              Ending{"writable, rolled back", true, false},
                              Ending{"writable, committed", true, true}}) {
        SCOPED_TRACE(end.name);
        auto r = t->Begin(end.writable);
        ASSERT_FALSE(r.err);
        Tx& tx = *r.value;
        Bucket* b = tx.Bucket("b");
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->SubBucket("n"), nullptr);  // cached by a writable transaction
        Cursor c = b->Cursor();
        ASSERT_EQ(c.First().first.str(), "k0000");
        ASSERT_FALSE(end.commit ? tx.Commit() : tx.Rollback());

        EXPECT_TRUE(tx.Err() == ErrTxClosed);
        EXPECT_TRUE(b->Get("k0000").isNull());
        EXPECT_EQ(b->SubBucket("n"), nullptr);
        EXPECT_EQ(tx.Bucket("b"), nullptr);
        EXPECT_TRUE(c.Next().first.isNull());
        EXPECT_TRUE(c.Err() == ErrTxClosed);
        EXPECT_TRUE(c.First().first.isNull());
        EXPECT_TRUE(c.Seek("k0001").first.isNull());
        EXPECT_TRUE(b->Cursor().Seek("k0001").first.isNull());
        const std::pair<const char*, Error> writes[] = {
            {"Put", b->Put("k", "v")},
            {"Delete", b->Delete("k0000")},
            {"CreateBucket", b->CreateBucket("m").err},
            {"DeleteBucket", b->DeleteBucket("n")},
            {"ForEach", b->ForEach([](Bytes, Bytes) { return Error(); })},
            {"Tx::CreateBucket", tx.CreateBucket("c").err},
            {"Tx::DeleteBucket", tx.DeleteBucket("b")},
            {"Tx::ForEach", tx.ForEach([](Bytes, Bucket*) { return Error(); })},
            {"Rollback", tx.Rollback()},
            {"Commit", tx.Commit()},
        };
        for (const auto& [what, e] : writes) EXPECT_TRUE(e == ErrTxClosed) << what;
    }
    // Nothing of it reached the file.
    ASSERT_FALSE(t->View([](Tx& tx) {
        Bucket* b = tx.Bucket("b");
        EXPECT_EQ(b->Get("k0000").str(), std::string(10, 'v'));
        EXPECT_TRUE(b->Get("k").isNull());
        EXPECT_NE(b->SubBucket("n"), nullptr);
        return Error();
    }));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Walks backwards from Last and forwards from First must give the same keys, on committed
// pages and on a writable transaction's nodes, in trees of one to several levels.
TEST(Cursor, LastAndPrevWalkBackwardsOverPagesAndNodes) {
    for (int n : {0, 1, 2, 3, 255, 256, 700, 3000}) {
        SCOPED_TRACE(n);
        TestDB t;
        fill(t, n, 40);
        auto check = [n](Tx& tx) {
            Cursor c = tx.Bucket("b")->Cursor();
            std::vector<std::string> back;
            for (auto kv = c.Last(); !kv.first.isNull(); kv = c.Prev())
                back.push_back(kv.first.str());
            EXPECT_EQ(back.size(), static_cast<size_t>(n));
            for (size_t i = 0; i < back.size(); ++i) {
                if (back[i] != key(n - 1 - static_cast<int>(i))) {
                    ADD_FAILURE() << "row " << i << ": " << back[i];
                    break;
                }
            }
            // Off either end the cursor waits there: Next after the front is the first key,
            // Prev after the end is the last.
            EXPECT_TRUE(c.Prev().first.isNull());
            if (n > 0) {
                EXPECT_EQ(c.Next().first.str(), key(0));
                c.Last();
                EXPECT_TRUE(c.Next().first.isNull());
                EXPECT_EQ(c.Prev().first.str(), key(n - 1));
                EXPECT_TRUE(c.Seek("z").first.isNull());
                EXPECT_EQ(c.Prev().first.str(), key(n - 1));
                // Seek then Prev: the key before the one sought, across leaf borders.
                for (int k : {1, n / 2, n - 1}) {
                    if (k <= 0 || k >= n) continue;
                    EXPECT_EQ(c.Seek(key(k)).first.str(), key(k));
                    EXPECT_EQ(c.Prev().first.str(), key(k - 1)) << k;
                    EXPECT_EQ(c.Next().first.str(), key(k)) << k;
                }
            }
            return Error();
        };
        ASSERT_FALSE(t->View(check));
        // The same walk over nodes: a put in every leaf brings the path into memory.
        ASSERT_FALSE(t->Update([&](Tx& tx) {
            for (int i = 0; i < n; i += 50) EXPECT_FALSE(tx.Bucket("b")->Put(key(i), "w"));
            EXPECT_FALSE(check(tx));
            return Error();
        }));
    }
}

TEST(Cursor, PrevSkipsLeavesEmptiedInThisTransaction) {
    TestDB t;
    fill(t, 900, 40);
    ASSERT_FALSE(t->Update([](Tx& tx) {
        vorn::Bucket* b = tx.Bucket("b");
        // Empty the last leaves and one in the middle; the walk back must step over them.
        for (int i = 850; i < 900; ++i) EXPECT_FALSE(b->Delete(key(i)));
        for (int i = 300; i < 600; ++i) EXPECT_FALSE(b->Delete(key(i)));
        Cursor c = b->Cursor();
        std::vector<int> got;
        for (auto kv = c.Last(); !kv.first.isNull(); kv = c.Prev())
            got.push_back(std::stoi(kv.first.str().substr(1)));
        std::vector<int> want;
        for (int i = 849; i >= 600; --i) want.push_back(i);
        for (int i = 299; i >= 0; --i) want.push_back(i);
        EXPECT_EQ(got, want);
        return Error();
    }));
}

}  // namespace
}  // namespace vorn
