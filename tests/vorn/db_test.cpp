// Opening, the layout of a new file, mapping sizes, growth, locking and closing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::msg;
using testing_helpers::TestDB;
using Clock = std::chrono::steady_clock;

// Fixes the on-disk layout of a new file by comparing every byte with an image built independently
// of the engine. The read transaction then confirms that the engine picks the same current meta
// from that layout: of the two records with txids 0 and 1, the greater one.
TEST(Open, NewFileIsFourPagesLaidOutByteForByte) {
    TestDB t;
    ASSERT_TRUE(t.db);
    const size_t P = static_cast<size_t>(::testutil::osPageSize());
    EXPECT_EQ(t->PageSize(), static_cast<int>(P));
    const std::string img = t.image();
    ASSERT_EQ(img.size(), 4 * P);

    // Meta records for txid 0 and 1 (root 3, free list 2, high-water mark 4), an empty
    // free list, an empty root leaf.
    const std::string want = ::testutil::newFileImage(P);
    // Compared as a bool so that a mismatch prints the message and not two binary images.
    EXPECT_TRUE(img == want) << "the new file differs from the expected layout";

    auto tx = t->Begin(false);
    ASSERT_FALSE(tx.err);
    EXPECT_EQ(tx.value->ID(), 1u) << "page 1 holds the current meta";
    EXPECT_EQ(tx.value->Size(), static_cast<int64_t>(4 * P));
    EXPECT_FALSE(tx.value->Rollback());
}

// The four pages go out in one write, the meta pages still blank, and only then the meta
// pages: written together, the file system places them side by side, and the file never
// has a meta page naming pages not yet durable.
TEST(Open, NewFileIsWrittenWholeBeforeItsMetaPages) {
    // One recorded file operation. A sync fills in just `what`; `blankMetas` looks at the first
    // two pages of the buffer written, so it says something about the meta pages only for a write
    // at offset 0.
    struct Step {
        std::string what;
        int64_t off = 0;
        size_t len = 0;
        bool blankMetas = false;
    };
    // Declared before the TestDB, so it outlives the handle whose wrapped operations hold a
    // reference to it, including through the close in the destructor.
    std::vector<Step> steps;
    const size_t P = static_cast<size_t>(::testutil::osPageSize());
    Options o;
    // The hook goes in through Options because the layout is written inside Open, before a test
    // could reach the handle's `ops`. `real` is a copy taken before the members are replaced;
    // calling through `ops` instead would make each wrapper call itself.
    o.WrapOps = [&steps, P](FileOps& ops) {
        FileOps real = ops;
        ops.writeAt = [&steps, real, P](const char* d, size_t n, int64_t off) {
            // The length test comes first so that all_of does not read past a buffer shorter than
            // two pages.
            const bool blank =
                n >= 2 * P && std::all_of(d, d + 2 * P, [](char c) { return c == 0; });
            steps.push_back({"write", off, n, blank});
            return real.writeAt(d, n, off);
        };
        ops.fdatasync = [&steps, real] {
            steps.push_back({"sync"});
            return real.fdatasync();
        };
    };
    TestDB t(&o);
    ASSERT_TRUE(t.db);
    // Guards the indexing below. Operations after the fourth are allowed and not looked at.
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[0].what, "write");
    EXPECT_EQ(steps[0].off, 0);
    EXPECT_EQ(steps[0].len, 4 * P) << "all four pages at once";
    EXPECT_TRUE(steps[0].blankMetas) << "no valid meta page before the pages it names";
    EXPECT_EQ(steps[1].what, "sync");
    EXPECT_EQ(steps[2].what, "write");
    EXPECT_EQ(steps[2].off, 0);
    EXPECT_EQ(steps[2].len, 2 * P) << "then the meta pages";
    EXPECT_EQ(steps[3].what, "sync");
    EXPECT_TRUE(t.image() == ::testutil::newFileImage(P));
}

TEST(Open, DamagedPageZeroMetaFallsBackToPageOne) {
    TestDB t;
    t.close();
    std::string img = t.image();
    // XOR with a nonzero value changes the byte whatever it held, so the record is sure to be
    // damaged.
    img[16] ^= 0x55;  // magic of page 0
    ::testutil::writeFile(t.path, img);
    t.open();
    ASSERT_TRUE(t.db);
    EXPECT_EQ(t->PageSize(), ::testutil::osPageSize());
    auto tx = t->Begin(true);
    ASSERT_FALSE(tx.err);
    EXPECT_EQ(tx.value->ID(), 2u) << "built on page 1's txid 1";
    auto b = tx.value->CreateBucket("x");
    ASSERT_FALSE(b.err);
    // Meta slots alternate by txid modulo 2: txid 2 goes to page 0, which is the damaged one, and
    // page 1 keeps txid 1.
    ASSERT_FALSE(tx.value->Commit());
    // The commit with txid 2 replaced the damaged record.
    EXPECT_TRUE(::testutil::readMeta(t.image(), 0).valid);
}

// A new file stands at txid 1, so the four updates commit as 2, 3, 4 and 5. Even txids land in
// page 0 and odd ones in page 1, which leaves 4 and 5 there. Bucket b3 came with txid 5, so its
// presence tells which of the two states is being read.
TEST(Open, GreaterValidTxidIsCurrentAndABadChecksumFallsBack) {
    TestDB t;
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(
            t->Update([&](Tx& tx) { return tx.CreateBucket("b" + std::to_string(i)).err; }));
    }
    t.close();
    std::string img = t.image();
    const size_t P = static_cast<size_t>(::testutil::osPageSize());
    EXPECT_EQ(::testutil::readMeta(img, 0).txid, 4u);
    EXPECT_EQ(::testutil::readMeta(img, P).txid, 5u);
    t.open();
    auto tx = t->Begin(false);
    EXPECT_EQ(tx.value->ID(), 5u);
    EXPECT_NE(tx.value->Bucket("b3"), nullptr);
    EXPECT_FALSE(tx.value->Rollback());
    t.close();
    img[P + 64] ^= 1;  // txid of page 1, checksum now wrong
    ::testutil::writeFile(t.path, img);
    t.open();
    tx = t->Begin(false);
    EXPECT_EQ(tx.value->ID(), 4u);
    // On a little-endian machine the flipped bit turns the stored 5 into 4, equal to page 0's
    // txid, so the ID alone would not show which page was used. The absence of b3 does.
    EXPECT_EQ(tx.value->Bucket("b3"), nullptr);
    EXPECT_NE(tx.value->Bucket("b2"), nullptr);
    EXPECT_FALSE(tx.value->Rollback());
}

TEST(Open, ShortOrWildFilesGiveErrors) {
    testutil::TempDir dir;
    const size_t P = static_cast<size_t>(::testutil::osPageSize());
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;  // "" for any
    };
    std::string tiny(100, 'x');
    // Not zeros: a file of zeros and layout bytes is a cut layout, laid out again.
    std::string onePage(P + P / 2, '\x01');
    // Eight pages are enough to get past the size check, so this case reaches the validation of
    // the meta pages.
    std::string garbage(8 * P, '\x5a');
    const std::vector<Case> cases = {
        {"100 bytes", tiny, "file size too small"},
        {"one and a half pages", onePage, "file size too small"},
        {"garbage", garbage, "invalid database"},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        ::testutil::writeFile(path, c.bytes);
        auto r = Open(path, 0600);
        EXPECT_TRUE(r.err) << c.name;
        EXPECT_EQ(r.value, nullptr);
        if (!c.message.empty()) {
            EXPECT_EQ(msg(r.err), c.message) << c.name;
        }
    }
    // The parent folders do not exist either, and Open is expected to report that as an error.
    auto r = Open(dir.file("missing/sub/file"), 0600);
    EXPECT_TRUE(r.err);
}

// Sizes up to 1 GiB round up to a power of two, starting at 32 KiB: 40 KiB becomes 64 KiB. Beyond
// that they round up to whole GiB, so one byte over 1 GiB gives 2 GiB, while 7 bytes short of 5
// GiB gives 5 GiB.
TEST(Open, MappingSizes) {
    const std::vector<std::pair<int64_t, int64_t>> cases = {
        {16 << 10, 32 << 10},
        {40 << 10, 64 << 10},
        {int64_t{1} << 30, int64_t{1} << 30},
        {(int64_t{1} << 30) + 1, int64_t{2} << 30},
        {(int64_t{5} << 30) - 7, int64_t{5} << 30},
    };
    for (const auto& [size, want] : cases) {
        auto r = mmapSize(size, 4096);
        EXPECT_FALSE(r.err);
        EXPECT_EQ(r.value, want) << size;
    }
    // Past 1 GiB the size is a whole number of pages as well.
    auto odd = mmapSize((int64_t{1} << 30) + 1, 3 << 10);
    // A 3 KiB page does not divide 2 GiB evenly, so this result has to lie somewhat above 2 GiB;
    // with the 4 KiB pages used above, the rounding to pages would not show.
    EXPECT_EQ(odd.value % (3 << 10), 0);
    EXPECT_GE(odd.value, int64_t{2} << 30);
    EXPECT_EQ(msg(mmapSize(int64_t{1} << 49, 4096).err), "mmap too large");

    Options o;
    o.InitialMmapSize = 1 << 20;
    TestDB t(&o);
    EXPECT_EQ(TestPeer::datasz(*t.db), 1 << 20);
    TestDB plain;
    EXPECT_EQ(TestPeer::datasz(*plain.db), 32 << 10);
}

// With a mapping of 32 KiB the file grows to the size of the mapping, not to the 20 KiB asked for.
// With a mapping of 32 MiB it grows to the request plus the default step: 20 MiB + 16 MiB = 36
// MiB. The KiB figures assume 4 KiB pages.
TEST(Open, GrowUsesTheMappingThenAllocSizeSteps) {
    TestDB t;
    const int64_t P = t->PageSize();
    ASSERT_EQ(TestPeer::datasz(*t.db), 32 << 10);
    ASSERT_FALSE(TestPeer::grow(*t.db, 20 << 10));
    EXPECT_EQ(static_cast<int64_t>(t.image().size()), 32 << 10);
    EXPECT_EQ(TestPeer::filesz(*t.db), 32 << 10);
    ASSERT_FALSE(TestPeer::grow(*t.db, 8 * P));  // not above filesz: nothing
    EXPECT_EQ(static_cast<int64_t>(t.image().size()), 32 << 10);

    // Enlarges the mapping directly, so that the next grow takes the step branch without a large
    // commit.
    ASSERT_FALSE(TestPeer::mmap(*t.db, 32 << 20));
    ASSERT_EQ(TestPeer::datasz(*t.db), 32 << 20);
    ASSERT_FALSE(TestPeer::grow(*t.db, 20 << 20));
    EXPECT_EQ(static_cast<int64_t>(t.image().size()), 36 << 20);
}

// The growth step comes from Options; 0 or less means the default.
TEST(Open, AllocSizeFromOptionsStepsTheGrowth) {
    struct Case {
        int allocSize;
        int64_t want;  // file size after growing to 20 MiB with a 32 MiB mapping
    };
    // A step of 1 MiB gives 20 + 1 = 21 MiB; 0 and -5 both fall back to 16 MiB and give 36 MiB.
    for (const Case c : {Case{1 << 20, 21 << 20}, Case{0, 36 << 20}, Case{-5, 36 << 20}}) {
        SCOPED_TRACE(c.allocSize);
        Options o;
        o.AllocSize = c.allocSize;
        TestDB t(&o);
        ASSERT_FALSE(TestPeer::mmap(*t.db, 32 << 20));
        ASSERT_FALSE(TestPeer::grow(*t.db, 20 << 20));
        EXPECT_EQ(static_cast<int64_t>(t.image().size()), c.want);
    }
}

// NoSync leaves out the syncs of a commit, the growth's included, and nothing else: the
// file is still resized, and the commit's pages and meta page are written all the same.
TEST(Open, NoSyncLeavesOutTheSyncsOfACommit) {
    for (const bool noSync : {false, true}) {
        SCOPED_TRACE(noSync ? "NoSync" : "syncing");
        int datasyncs = 0, fsyncs = 0, writes = 0;
        int64_t resizedTo = 0;
        Options o;
        o.NoSync = noSync;
        TestDB t(&o);
        // Wrapped after Open, unlike with WrapOps, so the writes and syncs that lay out the new
        // file are not counted.
        const FileOps real = t->ops;
        t->ops.fdatasync = [&datasyncs, real] {
            ++datasyncs;
            return real.fdatasync();
        };
        t->ops.fsync = [&fsyncs, real] {
            ++fsyncs;
            return real.fsync();
        };
        t->ops.truncate = [&resizedTo, real](int64_t size) {
            resizedTo = size;
            return real.truncate(size);
        };
        t->ops.writeAt = [&writes, real](const char* d, size_t n, int64_t off) {
            ++writes;
            return real.writeAt(d, n, off);
        };
        // A gathered write counts once, however many parts it has.
        t->ops.writevAt = [&writes, real](WriteParts parts, int64_t off) {
            ++writes;
            return real.writevAt(parts, off);
        };
        ASSERT_FALSE(t->Update([](Tx& tx) { return tx.CreateBucket("a").err; }));
        EXPECT_EQ(datasyncs, noSync ? 0 : 2) << "the pages', then the meta page's";
        EXPECT_EQ(fsyncs, noSync ? 0 : 1) << "the growth's";
        EXPECT_GT(resizedTo, 0) << "grown ahead of the commit either way";
        EXPECT_EQ(writes, noSync ? 2 : 3)
            << "the run of new pages, under syncs zeros past them, then the meta page";
        // Reopening uses default Options and fresh operations, so the bucket is read back from the
        // file through an unwrapped handle.
        t.reopen();
        ASSERT_FALSE(t->View([](Tx& tx) { return tx.Bucket("a") ? Error() : ErrBucketNotFound; }));
    }
}

TEST(Open, NoGrowSyncLeavesTheSizeToTheWrites) {
    Options o;
    o.NoGrowSync = true;
    TestDB t(&o);
    ASSERT_FALSE(t->Update([](Tx& tx) { return tx.CreateBucket("a").err; }));
    // Pages 4 and 5 written, nothing resized: the file ends after page 5.
    EXPECT_EQ(static_cast<int64_t>(t.image().size()), 6 * t->PageSize());
}

TEST(Close, TwiceAndThenNoTransactions) {
    TestDB t;
    // Checked while the handle is open, because the path is empty after Close.
    EXPECT_EQ(t->String(), "DB<\"" + t.path + "\">");
    EXPECT_EQ(t->GoString(), "vorn.DB{path:\"" + t.path + "\"}");
    EXPECT_FALSE(t->Close());
    EXPECT_FALSE(t->Close());
    EXPECT_EQ(t->Path(), "");
    EXPECT_TRUE(t->Begin(false).err == ErrDatabaseNotOpen);
    EXPECT_TRUE(t->Begin(true).err == ErrDatabaseNotOpen);
    EXPECT_TRUE(t->View([](Tx&) { return Error(); }) == ErrDatabaseNotOpen);
    // Drops the handle directly: the TestDB destructor then finds no database and does not call
    // Close again.
    t.db.reset();
}

TEST(Open, ReadOnlyHandlesShareAndRefuseWritableTransactions) {
    TestDB t;
    // The writable handle has to let go of its lock first, or the shared opens below would time
    // out.
    t.close();
    Options o;
    o.ReadOnly = true;
    o.Timeout = std::chrono::milliseconds(200);
    auto a = Open(t.path, 0600, &o);
    auto b = Open(t.path, 0600, &o);
    ASSERT_FALSE(a.err);
    ASSERT_FALSE(b.err) << "read-only handles take the lock shared";
    auto start = Clock::now();
    EXPECT_TRUE(a.value->Begin(true).err == ErrDatabaseReadOnly);
    // The refusal must come at once, not after the 200 ms lock timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    Options rw;
    rw.Timeout = std::chrono::milliseconds(200);
    // Both read-only handles are still open here, and their shared locks keep a writable open out.
    EXPECT_TRUE(Open(t.path, 0600, &rw).err == ErrTimeout);
}

TEST(Lock, SecondHandleInTheSameProcessTimesOutOrWaits) {
    TestDB t;
    Options o;
    o.Timeout = std::chrono::seconds(1);
    auto start = Clock::now();
    auto r = Open(t.path, 0600, &o);
    auto took = Clock::now() - start;
    EXPECT_TRUE(r.err == ErrTimeout) << msg(r.err);
    EXPECT_EQ(msg(r.err), "timeout");
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::seconds(10));

    // Without a limit it waits until the first handle lets go.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.close();
    });
    // Options left at their defaults set no limit on the wait for the lock.
    Options forever;
    start = Clock::now();
    auto w = Open(t.path, 0600, &forever);
    took = Clock::now() - start;
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread terminates the process.
    closer.join();
    ASSERT_FALSE(w.err) << msg(w.err);
    // The clock starts after the thread does, so the measured wait can fall a little short of its
    // 300 ms sleep.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_FALSE(w.value->Close());
}

TEST(Lock, AnotherProcessHoldingTheFile) {
    TestDB t;
    // Released before the fork so that the child can take the lock; its Open has no time limit.
    t.close();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Empties the stdio buffers so that the child does not inherit pending output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        auto r = Open(t.path, 0600);
        char c = r.err ? 'e' : 'o';
        // The byte reports the outcome of the child's Open, and the parent blocks on it, so its
        // timing starts once the lock is held. The child leaves through _exit, which skips the
        // destructors of its copy of the test's objects; the lock goes when the process ends,
        // without a Close.
        if (write(ready[1], &c, 1) != 1) _exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'o');
    Options o;
    o.Timeout = std::chrono::seconds(1);
    auto start = Clock::now();
    auto r = Open(t.path, 0600, &o);
    EXPECT_TRUE(r.err == ErrTimeout);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    Options forever;
    auto w = Open(t.path, 0600, &forever);  // until the child ends
    EXPECT_FALSE(w.err);
    // Measured from the same start as the timed-out attempt: about 1 s went there and the rest of
    // the child's 1500 ms here. The bound leaves 200 ms for the delay between the child's byte and
    // the parent's clock.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1300));
    int status = 0;
    waitpid(pid, &status, 0);
    // Reaps the child and tells a normal end from a failed pipe write, which exits with 3.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace vorn
