// Beginning and ending transactions, the pending-page release rule, rollback of the
// free list, managed transactions and statistics.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::msg;
using testing_helpers::TestDB;

// Follows transactions from Begin to their end, whether by hand, by going out of scope, through
// View and Update, or by an exception, and checks what each way leaves behind. Transaction ids tie
// the tests together: a writer gets the id after the last committed one, a reader takes the id of
// its snapshot, and pages freed by a commit wait under its id until no reader can need them. A
// test peer looks at the free list directly, which must return to its state after Begin when a
// writer rolls back.
TEST(Tx, NewDatabaseSnapshots) {
    TestDB t;
    const int64_t P = t->PageSize();
    auto r = t->Begin(false);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value->ID(), 1u);
    EXPECT_FALSE(r.value->Writable());
    EXPECT_EQ(r.value->Size(), 4 * P);
    int n = 0;
    EXPECT_FALSE(r.value->ForEach([&](Bytes, Bucket*) { return ++n, Error(); }));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(r.value->Rollback());
    EXPECT_TRUE(r.value->Rollback() == ErrTxClosed);
    EXPECT_TRUE(r.value->Commit() == ErrTxClosed);
    EXPECT_EQ(r.value->db(), nullptr);

    auto w = t->Begin(true);
    ASSERT_FALSE(w.err);
    EXPECT_EQ(w.value->ID(), 2u);
    EXPECT_EQ(w.value->Size(), 4 * P);
    EXPECT_EQ(w.value->db(), t.db.get());
    EXPECT_FALSE(w.value->Rollback());
}

TEST(Tx, CommitOfAReadOnlyTransactionIsRefusedAndItStaysOpen) {
    TestDB t;
    auto r = t->Begin(false);
    EXPECT_TRUE(r.value->Commit() == ErrTxNotWritable);
    // An ended transaction answers null here, so a pointer shows that the refused commit did not
    // close it.
    EXPECT_NE(r.value->db(), nullptr);
    EXPECT_TRUE(r.value->CreateBucket("x").err == ErrTxNotWritable);
    EXPECT_FALSE(r.value->Rollback());
}

TEST(Tx, DroppingAnOpenTransactionEndsIt) {
    TestDB t;
    { auto w = t->Begin(true); }
    auto again = t->Begin(true);  // would wait for ever if the writer lock were still held
    ASSERT_FALSE(again.err);
    EXPECT_FALSE(again.value->Rollback());
    { auto r = t->Begin(false); }
    // The reader dropped at the end of its scope must also leave the count of open transactions.
    EXPECT_EQ(t->GetStats().OpenTxN, 0);
}

TEST(Tx, ForEachWalksTopLevelBucketsInOrderAndStopsAtAnError) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        for (const char* n : {"b", "a", "c"}) {
            if (Error e = tx.CreateBucket(n).err) return e;
        }
        return tx.Bucket("b")->Put("k", "v");
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        std::string seen;
        Error e = tx.ForEach([&](Bytes name, Bucket* b) {
            EXPECT_NE(b, nullptr);
            seen += name.str();
            if (name.str() == "b") {
                EXPECT_EQ(b->Get("k").str(), "v");
            }
            return Error();
        });
        EXPECT_FALSE(e);
        // The buckets were made in the order b, a, c, so this shows the walk goes by key and not
        // by creation.
        EXPECT_EQ(seen, "abc");
        Error stopHere = errorf("stop");
        seen.clear();
        e = tx.ForEach([&](Bytes name, Bucket*) {
            seen += name.str();
            return stopHere;
        });
        EXPECT_TRUE(e == stopHere);
        // The error comes from the first callback, so b and c are never reached.
        EXPECT_EQ(seen, "a");
        return Error();
    }));
}

// Commits that leave pages pending under their ids.
void churn(TestDB& t, int commits, int from = 0) {
    for (int i = 0; i < commits; ++i) {
        Error e = t->Update([&](Tx& tx) {
            // The offset keeps names apart between calls: churn(t, 2) makes c0 and c1, and
            // churn(t, 2, 2) goes on with c2 and c3.
            auto b = tx.CreateBucket("c" + std::to_string(from + i));
            if (b.err) return b.err;
            return b.value->Put("k", std::string(100, 'x'));
        });
        // A failure here leaves only this helper; the calling test runs on.
        ASSERT_FALSE(e) << msg(e);
    }
}

// A mapping large enough that no commit below remaps while this thread holds a reader.
Options roomy() {
    Options o;
    // 4 << 20 is 4194304 bytes, room for 1024 pages of 4096.
    o.InitialMmapSize = 4 << 20;
    return o;
}

TEST(Tx, PendingPagesAreReleasedOnlyPastTheOldestReader) {
    const Options o = roomy();
    TestDB t(&o);
    churn(t, 2);  // txids 2 and 3
    auto reader = t->Begin(false);
    const txid r = reader.value->ID();
    ASSERT_EQ(r, 3u);
    churn(t, 2, 2);  // txids 4 and 5, while the reader holds snapshot 3
    // Beginning a writer is what releases pending pages, so the free list is examined after it and
    // not right after the commits.
    auto w = t->Begin(true);
    freelist& fl = TestPeer::fl(*t.db);
    // Pages freed by 4 and 5 are still part of snapshot 3, so reusing them would overwrite what
    // the reader sees.
    for (const auto& [id, list] : fl.pending) EXPECT_GE(id, r) << "pending of " << id;
    EXPECT_TRUE(fl.pending.count(4) && fl.pending.count(5));
    EXPECT_FALSE(w.value->Rollback());
    EXPECT_FALSE(reader.value->Rollback());

    // With the reader gone, the same step now releases everything. The reference fl still holds,
    // since the list belongs to the database and not to a transaction.
    w = t->Begin(true);
    EXPECT_TRUE(fl.pending.empty()) << "no reader: everything pending is free";
    EXPECT_GT(fl.free_count(), 0u);
    EXPECT_FALSE(w.value->Rollback());
}

TEST(Tx, RollbackRestoresTheFreeListAsItWasAfterBegin) {
    const Options o = roomy();
    TestDB t(&o);
    churn(t, 3);
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("big");
        for (int i = 0; b.value && i < 40; ++i) {
            EXPECT_FALSE(b.value->Put("k" + std::to_string(i), std::string(500, 'b')));
        }
        return b.err;
    }));
    // The first churn takes ids 2 to 4, filling big is 5 and this delete is 6. Its pages wait
    // under 6 until the next writer begins with no reader open.
    ASSERT_FALSE(t->Update([](Tx& tx) { return tx.DeleteBucket("big"); }));
    churn(t, 1, 3);                 // frees the pages of "big"
    auto reader = t->Begin(false);  // keeps the next commit's pages pending
    churn(t, 1, 4);
    auto w = t->Begin(true);
    freelist& fl = TestPeer::fl(*t.db);
    // Copies, not references, as the list is about to change. They are taken after Begin, which
    // may itself have moved pages from pending to free.
    const idlist ids = fl.ids;
    const auto pending = fl.pending;
    const auto cache = fl.cache;
    ASSERT_FALSE(ids.empty());
    ASSERT_FALSE(pending.empty());

    Tx& tx = *w.value;
    ASSERT_FALSE(tx.DeleteBucket("c0"));  // frees the pages of c0 at once
    ASSERT_FALSE(tx.Bucket("c1")->Put("new", "v"));
    auto a = TestPeer::allocate(tx, 1);  // taken from the free list
    ASSERT_FALSE(a.err);
    // Shows that the allocation really changed the list; otherwise the comparisons after the
    // rollback would prove nothing.
    EXPECT_NE(fl.ids, ids);
    ASSERT_FALSE(tx.Rollback());

    // All three must agree again: a page missing from ids would be lost for reuse, and one left in
    // pending or cache would count as freed while c0 still uses it.
    EXPECT_EQ(fl.ids, ids);
    EXPECT_EQ(fl.pending, pending);
    EXPECT_EQ(fl.cache, cache);
    EXPECT_FALSE(reader.value->Rollback());
    ASSERT_FALSE(t->View([](Tx& v) {
        EXPECT_NE(v.Bucket("c0"), nullptr);
        EXPECT_TRUE(v.Bucket("c1")->Get("new").isNull());
        return Error();
    }));
}

TEST(Tx, ExceptionsInViewAndUpdateRollBack) {
    TestDB t;
    const std::string before = t.image();
    EXPECT_THROW((void)t->Update([](Tx& tx) -> Error {
        EXPECT_FALSE(tx.CreateBucket("x").err);
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(t.image(), before);
    // Throws a plain int, so the cleanup may not depend on the exception deriving from
    // std::exception.
    EXPECT_THROW((void)t->View([](Tx&) -> Error { throw 7; }), int);
    EXPECT_EQ(t->GetStats().OpenTxN, 0);
    // Both locks were given back: a writer and a remap can go ahead.
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("y");
        if (b.err) return b.err;
        // A value of 200000 bytes outgrows the new four-page file, so this commit has to extend
        // it.
        return b.value->Put("big", std::string(200000, 'z'));
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        EXPECT_EQ(tx.Bucket("x"), nullptr);
        EXPECT_EQ(tx.Bucket("y")->Get("big").size(), 200000u);
        return Error();
    }));
}

TEST(Tx, ErrorsFromTheFunctionRollBackUnchanged) {
    TestDB t;
    churn(t, 1);
    const std::string before = t.image();
    Error mine = errorf("mine");
    Error e = t->Update([&](Tx& tx) {
        EXPECT_FALSE(tx.Bucket("c0")->Put("k2", "v"));
        return mine;
    });
    EXPECT_TRUE(e == mine);
    // The put succeeded inside the transaction, yet not a byte of the file may differ.
    EXPECT_EQ(t.image(), before);
    EXPECT_TRUE(t->View([&](Tx&) { return mine; }) == mine);
}

TEST(TxDeathTest, ManagedTransactionsCannotBeEndedByHand) {
    // In this style the child process runs the test again from its start instead of going on from
    // a fork, so it opens a database of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestDB t;
    EXPECT_DEATH((void)t->View([](Tx& tx) { return tx.Rollback(); }),
                 "assertion failed: managed tx rollback not allowed");
    EXPECT_DEATH((void)t->Update([](Tx& tx) { return tx.Commit(); }),
                 "assertion failed: managed tx commit not allowed");
}

TEST(Tx, StatisticsCountReadOnlyTransactions) {
    TestDB t;
    auto a = t->Begin(false);
    auto b = t->Begin(false);
    EXPECT_EQ(t->GetStats().TxN, 2);
    EXPECT_EQ(t->GetStats().OpenTxN, 2);
    EXPECT_FALSE(a.value->Rollback());
    EXPECT_EQ(t->GetStats().OpenTxN, 1);
    EXPECT_FALSE(b.value->Rollback());
    churn(t, 1);
    Stats s = t->GetStats();
    EXPECT_EQ(s.TxN, 2) << "writable transactions are not counted";
    EXPECT_EQ(s.OpenTxN, 0);
    // Though absent from TxN, the writer still adds its work to the totals in TxStats.
    EXPECT_GT(s.TxStats.Write, 0);
    EXPECT_EQ(s.FreeAlloc, (s.FreePageN + s.PendingPageN) * t->PageSize());
    // A page header and eight bytes for each free or pending id: three ids would give 16 + 24 =
    // 40.
    EXPECT_EQ(s.FreelistInuse, 16 + 8 * (s.FreePageN + s.PendingPageN));
}

}  // namespace
}  // namespace vorn
