// The pages a commit writes: first and second commit on a new file, meta alternation,
// the free-list page size rule and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::msg;
using testing_helpers::TestDB;

struct Written {
    std::vector<std::pair<int64_t, size_t>> writes;  // offset, length
};

// Records the offsets of every write the handle makes, a gathered one as one write.
void record(DB& db, Written& w) {
    const FileOps real = db.ops;
    db.ops.writeAt = [real, &w](const char* d, size_t n, int64_t off) {
        w.writes.emplace_back(off, n);
        return real.writeAt(d, n, off);
    };
    db.ops.writevAt = [real, &w](WriteParts parts, int64_t off) {
        size_t n = 0;
        for (const auto& p : parts) n += p.second;
        w.writes.emplace_back(off, n);
        return real.writevAt(parts, off);
    };
}

TEST(Commit, FirstAndSecondCommitOnANewFile) {
    TestDB t;
    const size_t P = static_cast<size_t>(t->PageSize());
    if (P != 4096) GTEST_SKIP() << "the layout below is for 4096-byte pages";
    Written w;
    record(*t.db, w);
    ASSERT_FALSE(t->Update([](Tx& tx) { return tx.CreateBucket("a").err; }));
    std::string img = t.image();
    EXPECT_EQ(img.size(), 32768u) << "grown to the mapping";
    const auto written = std::vector<std::pair<int64_t, size_t>>{
        {4 * 4096, 2 * 4096}, {6 * 4096, 2 * 4096}, {0, 4096}};
    EXPECT_EQ(w.writes, written)
        << "pages 4 and 5 in one write, zeros to the end of the file, then the meta page 0";

    ::testutil::MetaInfo m0 = ::testutil::readMeta(img, 0);
    ASSERT_TRUE(m0.valid);
    EXPECT_EQ(m0.txid, 2u);
    EXPECT_EQ(m0.root, 4u);
    EXPECT_EQ(m0.freelist, 5u);
    EXPECT_EQ(m0.pgid, 6u);
    ::testutil::Layout lay = ::testutil::readLayout(img, 4096);
    EXPECT_EQ(lay.freeIds, (std::vector<uint64_t>{2, 3}));
    const ::testutil::PageInfo& root = lay.pages.at(4);
    EXPECT_EQ(root.flags, ::testutil::kLeaf);
    ASSERT_EQ(root.count, 1);
    EXPECT_EQ(root.keys[0], "a");
    EXPECT_EQ(::testutil::getU(img, 4 * 4096 + 16, 4), 1u) << "bucket flag";
    EXPECT_EQ(::testutil::getU(img, 4 * 4096 + 16 + 12, 4), 32u) << "inline value of 32 bytes";

    w.writes.clear();
    ASSERT_FALSE(t->Update([](Tx&) { return Error(); }));
    img = t.image();
    EXPECT_EQ(img.size(), 32768u) << "the file does not grow";
    ::testutil::MetaInfo m1 = ::testutil::readMeta(img, 4096);
    ASSERT_TRUE(m1.valid);
    EXPECT_EQ(m1.txid, 3u);
    EXPECT_EQ(m1.root, 4u);
    EXPECT_EQ(m1.freelist, 2u) << "the lowest free page";
    EXPECT_EQ(m1.pgid, 6u);
    lay = ::testutil::readLayout(img, 4096);
    EXPECT_EQ(lay.freeIds, (std::vector<uint64_t>{3, 5}));
    const auto second = std::vector<std::pair<int64_t, size_t>>{{2 * 4096, 4096}, {4096, 4096}};
    EXPECT_EQ(w.writes, second);
}

// A commit of a few pages writes them as one run of adjacent pages, in one write (a big
// pair's leaf, which stays put, in one more): each write of its own costs the device a
// request. The runs must not make the file grow past what the commits need, nor leave
// pages below the end that were never written (holes, which split the file's extents).
TEST(Commit, SmallCommitsWriteOneRunAndKeepTheFileSmall) {
    for (const size_t vlen : {size_t{100}, size_t{1000}, size_t{10000}}) {
        SCOPED_TRACE(vlen);
        TestDB t;
        Written w;
        record(*t.db, w);
        const int commits = 400;
        int oneWrite = 0;
        std::vector<std::pair<int64_t, size_t>> everything;
        for (int i = 0; i < commits; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "k%06d", i);
            everything.insert(everything.end(), w.writes.begin(), w.writes.end());
            w.writes.clear();
            ASSERT_FALSE(t->Update([&](Tx& tx) {
                Bucket* b = tx.Bucket("b");
                if (!b) b = tx.CreateBucket("b").value;
                return b->Put(key, std::string(vlen, 'v'));
            }));
            // The data pages, then the meta page.
            const size_t most = vlen > static_cast<size_t>(t->PageSize()) / 2 ? 3 : 2;
            if (i >= commits / 2 && w.writes.size() <= most) ++oneWrite;
        }
        everything.insert(everything.end(), w.writes.begin(), w.writes.end());
        EXPECT_GE(oneWrite, commits / 2 * 9 / 10) << "of the last " << commits / 2;
        const std::string img = t.image();
        const auto P = static_cast<uint32_t>(t->PageSize());
        const ::testutil::Layout lay = ::testutil::readLayout(img, P);
        // Pages of the trees and the free list, against the file's high-water mark.
        const size_t used = lay.reachable.size() + 2;
        const size_t hwm =
            std::max(::testutil::readMeta(img, 0).pgid, ::testutil::readMeta(img, P).pgid);
        EXPECT_LE(hwm, used + used / 4 + 64) << used << " pages in use";
        std::vector<bool> written(hwm, false);
        for (size_t id = 0; id < 4 && id < hwm; ++id) written[id] = true;  // laid out at Open
        for (const auto& [off, len] : everything) {
            for (size_t id = static_cast<size_t>(off) / P;
                 id < (static_cast<size_t>(off) + len) / P && id < hwm; ++id)
                written[id] = true;
        }
        const auto hole = std::find(written.begin(), written.end(), false);
        EXPECT_TRUE(hole == written.end())
            << "page " << (hole - written.begin()) << " was never written";
    }
}

// A synced commit that adds a few pages past what the file has written gets zeros written
// after them, up to a MiB and within the file: the next small commits then write over
// blocks the file system gave already, and their syncs wait for no journal. A commit that
// adds much gets none, and no zeros ever land on a page in use.
TEST(Commit, ZerosFollowASmallCommitThatAddsPages) {
    TestDB t;
    const auto P = static_cast<int64_t>(t->PageSize());
    Written w;
    record(*t.db, w);
    auto hwm = [&] {
        const std::string img = t.image();
        const auto Pu = static_cast<size_t>(P);
        return static_cast<int64_t>(std::max(::testutil::readMeta(img, 0).pgid,
                                             ::testutil::readMeta(img, Pu).pgid)) *
               P;
    };
    auto put = [&](int from, int to, size_t vlen) {
        return t->Update([&](Tx& tx) -> Error {
            Bucket* b = tx.Bucket("b");
            if (!b) b = tx.CreateBucket("b").value;
            for (int i = from; i < to; ++i) {
                char key[16];
                std::snprintf(key, sizeof key, "k%06d", i);
                if (Error e = b->Put(key, std::string(vlen, static_cast<char>('a' + i % 26)))) {
                    return e;
                }
            }
            return Error();
        });
    };
    auto wroteAt = [&](int64_t off) {
        return std::any_of(w.writes.begin(), w.writes.end(),
                           [off](const auto& x) { return x.first == off; });
    };
    // A load of 2.4 MB: no zeros after it.
    ASSERT_FALSE(put(0, 600, 4000));
    int64_t end = hwm();
    EXPECT_FALSE(wroteAt(end)) << "zeros after a commit that added much";
    const auto fileSize = static_cast<int64_t>(t.image().size());
    ASSERT_GT(fileSize, end + (int64_t{1} << 20)) << "room past the pages";

    // One pair of three pages: zeros from the new end on, a MiB of them.
    w.writes.clear();
    ASSERT_FALSE(put(600, 601, 10000));
    end = hwm();
    const auto zeros = std::find_if(w.writes.begin(), w.writes.end(),
                                    [end](const auto& x) { return x.first == end; });
    ASSERT_NE(zeros, w.writes.end()) << "no zeros after the new pages";
    EXPECT_EQ(zeros->second, size_t{1} << 20);
    // They are written, not a hole, and read as zeros.
    {
        const int fd = ::open(t.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_GE(::lseek(fd, end, SEEK_HOLE), end + (int64_t{1} << 20));
        ::close(fd);
    }
    const std::string img = t.image();
    EXPECT_GE(img.find_first_not_of('\0', static_cast<size_t>(end)),
              static_cast<size_t>(end + (int64_t{1} << 20)))
        << "only zeros past the end";

    // The next small commits land on those zeros and write none of their own.
    w.writes.clear();
    for (int i = 601; i < 620; ++i) ASSERT_FALSE(put(i, i + 1, 10000));
    const int64_t later = hwm();
    EXPECT_GT(later, end);
    EXPECT_LT(later, end + (int64_t{1} << 20));
    EXPECT_FALSE(std::any_of(w.writes.begin(), w.writes.end(), [later](const auto& x) {
        return x.first >= later;
    })) << "a write past the end";

    // Every pair reads back, after a reopen too.
    t.reopen();
    ASSERT_FALSE(t->View([](Tx& tx) -> Error {
        Bucket* b = tx.Bucket("b");
        if (!b) return ErrBucketNotFound;
        for (int i = 0; i < 620; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "k%06d", i);
            const Bytes v = b->Get(key);
            if (v.size() != (i < 600 ? 4000u : 10000u) || v.data()[0] != 'a' + i % 26) {
                return errorf("pair %d", i);
            }
        }
        return Error();
    }));
}

TEST(Commit, MetaPagesAlternateAndTheOtherStaysIntact) {
    TestDB t;
    const size_t P = static_cast<size_t>(t->PageSize());
    for (uint64_t txid = 2; txid < 8; ++txid) {
        const std::string before = t.image();
        ASSERT_FALSE(t->Update([&](Tx& tx) { return tx.CreateBucket(std::to_string(txid)).err; }));
        const std::string after = t.image();
        const size_t mine = (txid % 2) * P, other = P - mine;
        EXPECT_EQ(::testutil::readMeta(after, mine).txid, txid);
        EXPECT_EQ(after.compare(other, P, before, other, P), 0) << "txid " << txid;
    }
}

TEST(Commit, EmptyCommitsStillWriteAFreeListAndAMeta) {
    TestDB t;
    auto w = t->Begin(true);
    ASSERT_FALSE(w.err);
    ASSERT_FALSE(w.value->Commit());
    auto r = t->Begin(false);
    EXPECT_EQ(r.value->ID(), 2u);
    EXPECT_EQ(r.value->Size(), 5 * t->PageSize()) << "empty free list: the mark rises by one";
    EXPECT_FALSE(r.value->Rollback());
}

TEST(Commit, FreeListOfExactlyOnePageGetsTwo) {
    TestDB t;
    const int P = t->PageSize();
    // After the old free-list page joins them, (P - 16) / 8 ids fill exactly one page.
    const int pending = (P - 16) / 8 - 1;
    auto w = t->Begin(true);
    Tx& tx = *w.value;
    auto a = TestPeer::allocate(tx, pending);
    ASSERT_FALSE(a.err);
    TestPeer::fl(*t.db).free(tx.ID(), pageId(a.value), static_cast<uint32_t>(pending - 1));
    ASSERT_EQ(TestPeer::fl(*t.db).size() + 8, static_cast<size_t>(P));
    ASSERT_FALSE(tx.Commit());
    const std::string img = t.image();
    ::testutil::MetaInfo m = ::testutil::readMeta(img, 0);
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(::testutil::getU(img, m.freelist * static_cast<size_t>(P) + 12, 4), 1u)
        << "overflow 1";
    EXPECT_EQ(::testutil::getU(img, m.freelist * static_cast<size_t>(P) + 10, 2),
              static_cast<uint64_t>(pending + 1));
}

TEST(Commit, FailedUpdateLeavesTheFileByteForByte) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("a");
        return b.err ? b.err : b.value->Put("k", "v");
    }));
    const std::string before = t.image();
    Error e = t->Update([](Tx& tx) {
        EXPECT_FALSE(tx.Bucket("a")->Put("k", std::string(9000, 'x')));
        EXPECT_FALSE(tx.DeleteBucket("a"));
        return ErrBucketNotFound;
    });
    EXPECT_TRUE(e == ErrBucketNotFound);
    EXPECT_EQ(t.image(), before);
}

}  // namespace
}  // namespace vorn
