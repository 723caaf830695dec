// Page allocation: first fit from the free list, else the high-water mark, remapping
// when the mapping would be outgrown.
#include <gtest/gtest.h>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::TestDB;

TEST(Alloc, FreeRunsFirstThenTheHighWaterMark) {
    TestDB t(nullptr, false);  // not strict: the pages below are handed out, never filled
    auto w = t->Begin(true);
    Tx& tx = *w.value;
    freelist& fl = TestPeer::fl(*t.db);
    meta& m = TestPeer::txMeta(tx);
    m.pgid = 9;
    fl.ids = {3, 4, 6, 7, 8};
    fl.reindex();
    auto a = TestPeer::allocate(tx, 3);
    ASSERT_FALSE(a.err);
    EXPECT_EQ(pageId(a.value), 6u);
    EXPECT_EQ(pageOverflow(a.value), 2u);
    EXPECT_EQ(m.pgid, 9u);
    auto b = TestPeer::allocate(tx, 4);
    ASSERT_FALSE(b.err);
    EXPECT_EQ(pageId(b.value), 9u) << "no run of four: taken at the mark";
    EXPECT_EQ(m.pgid, 13u);
    EXPECT_EQ(tx.Stats().PageCount, 2);
    EXPECT_EQ(tx.Stats().PageAlloc, 7 * t->PageSize());
    EXPECT_FALSE(tx.Rollback());
}

TEST(Alloc, RemapsWhenTheMappingWouldBeReached) {
    TestDB t(nullptr, false);  // as above
    if (t->PageSize() != 4096) GTEST_SKIP() << "sizes below are for 4096-byte pages";
    auto w = t->Begin(true);
    Tx& tx = *w.value;
    meta& m = TestPeer::txMeta(tx);
    ASSERT_EQ(TestPeer::datasz(*t.db), 32768);
    m.pgid = 6;  // (6 + 1 + 1) * 4096 reaches 32 KiB: remapped, still 32 KiB
    ASSERT_FALSE(TestPeer::allocate(tx, 1).err);
    EXPECT_EQ(TestPeer::datasz(*t.db), 32768);
    EXPECT_EQ(m.pgid, 7u);
    ASSERT_FALSE(TestPeer::allocate(tx, 1).err);  // (7 + 1 + 1) * 4096: 64 KiB
    EXPECT_EQ(TestPeer::datasz(*t.db), 65536);
    EXPECT_FALSE(tx.Rollback());
}

TEST(Alloc, RemapDuringCommitMovesNodesToTheNewMapping) {
    TestDB t;
    // Values read from the mapping stay readable in the nodes while the commit outgrows
    // it, and the old range is gone.
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("b");
        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE(b.value->Put("k" + std::to_string(i),
                                      std::string(500, static_cast<char>('a' + i))));
        return Error();
    }));
    ASSERT_FALSE(t->Update([](Tx& tx) {
        Bucket* b = tx.Bucket("b");
        for (int i = 20; i < 400; ++i)
            EXPECT_FALSE(b->Put("k" + std::to_string(i), std::string(500, 'x')));
        return Error();
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        Bucket* b = tx.Bucket("b");
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(b->Get("k" + std::to_string(i)).str(),
                      std::string(500, static_cast<char>('a' + i)))
                << i;
        }
        return Error();
    }));
    EXPECT_GT(TestPeer::datasz(*t.db), 32768);
    EXPECT_GT(t->GetStats().TxStats.NodeDeref, 0);
}

}  // namespace
}  // namespace vorn
