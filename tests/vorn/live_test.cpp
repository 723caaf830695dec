// Live handles: the verification rule made deterministic through the hook between a
// batch's reads and its verification, and a file that moves, shrinks or goes away under
// the reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "vorn/db_peer.h"
#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using testutil::TempDir;

std::unique_ptr<DB> openWriter(const std::string& path) {
    auto r = Open(path, 0600);
    EXPECT_FALSE(r.err) << r.err.message();
    return std::move(r.value);
}

std::unique_ptr<DB> openLive(const std::string& path, std::function<void()> hook = {}) {
    Options o;
    o.Live = true;
    o.LiveBeforeVerify = std::move(hook);
    auto r = Open(path, 0600, &o);
    EXPECT_FALSE(r.err) << r.err.message();
    return std::move(r.value);
}

Error put(DB& db, const std::string& bucket, const std::string& k, const std::string& v) {
    return db.Update([&](Tx& tx) -> Error {
        auto b = tx.CreateBucket(bucket);
        vorn::Bucket* bb = b.err == ErrBucketExists ? tx.Bucket(bucket) : b.value;
        if (!bb) return b.err;
        return bb->Put(k, v);
    });
}

std::string filled(int i, size_t n) {
    std::string s = std::to_string(i) + ":";
    s.resize(n, static_cast<char>('a' + i % 26));
    return s;
}

std::string readBytes(const std::string& path, uint64_t off, size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(off));
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// The reader paused after its reads: any commit meanwhile rejects the batch (the next
// transaction may already reuse its pages); none, or one before the batch began, does not.
TEST(LiveVerify, APausedReaderRejectsItsBatchExactlyWhenACommitCameBetween) {
    TempDir dir;
    const std::string path = dir.file("held.vorn");
    auto w = openWriter(path);
    ASSERT_FALSE(put(*w, "b", "k", "v0"));
    struct Case {
        const char* name;
        int commitsBefore;   // before the batch begins
        int commitsBetween;  // while it is paused before verifying
        bool accepted;
    };
    const Case cases[] = {
        {"no commit", 0, 0, true},
        {"one commit before the batch", 1, 0, true},
        {"one commit between", 0, 1, false},
        {"two commits between", 0, 2, false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int between = 0;
        auto live = openLive(path, [&] {
            for (int i = 0; i < between; ++i)
                ASSERT_FALSE(put(*w, "b", "k", "v" + std::to_string(++serial)));
        });
        ASSERT_TRUE(live);
        for (int i = 0; i < c.commitsBefore; ++i)
            ASSERT_FALSE(put(*w, "b", "k", "v" + std::to_string(++serial)));
        between = c.commitsBetween;
        std::string seen;
        uint64_t seenTx = 0;
        Error e = live->View([&](Tx& tx) -> Error {
            seenTx = tx.ID();
            seen = tx.Bucket("b")->Get("k").str();
            return {};
        });
        if (c.accepted) {
            EXPECT_FALSE(e) << e.message();
            EXPECT_EQ(seen, "v" + std::to_string(serial));
        } else {
            EXPECT_EQ(e, ErrStateMoved);
            // Read again from the newest state, it stands.
            between = 0;
            e = ViewVerified(*live, [&](Tx& tx) -> Error {
                seen = tx.Bucket("b")->Get("k").str();
                return {};
            });
            EXPECT_FALSE(e) << e.message();
            EXPECT_EQ(seen, "v" + std::to_string(serial));
        }
        EXPECT_EQ(live->GetLiveCounts().moved, c.accepted ? 0U : 1U);
    }
}

// A writer that reuses, in T+2, the very page the reader read from state T: the batch
// that read it fails verification, whatever it read.
TEST(LiveVerify, APageOfStateTReusedInTPlusTwoFailsEveryBatchThatReadIt) {
    TempDir dir;
    const std::string path = dir.file("reuse.vorn");
    auto w = openWriter(path);
    // A bucket with a leaf page of its own, not inline in its parent.
    for (int i = 0; i < 20; ++i)
        ASSERT_FALSE(put(*w, "b", "k" + std::to_string(i), filled(i, 150)));
    const int P = w->PageSize();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        pgid leaf = 0;
        std::string before;
        bool reused = false;
        auto live = openLive(path, [&] {
            // T+1 frees the leaf; T+2 writes more pages than are free, so it takes the
            // leaf again: it must, for the test to mean it.
            ASSERT_FALSE(put(*w, "b", "k1", filled(round * 2 + 100, 150)));
            ASSERT_FALSE(w->Update([&](Tx& tx) -> Error {
                auto f = tx.CreateBucket("fill" + std::to_string(round));
                if (f.err) return f.err;
                for (int i = 0; i < 60; ++i)
                    if (Error e = f.value->Put("f" + std::to_string(i), filled(i, 1500))) return e;
                return {};
            }));
            reused =
                readBytes(path, leaf * static_cast<uint64_t>(P), static_cast<size_t>(P)) != before;
        });
        ASSERT_TRUE(live);
        std::string shown;
        Error e = live->View([&](Tx& tx) -> Error {
            vorn::Bucket* b = tx.Bucket("b");
            if (!b) return errorf("no bucket");
            leaf = TestPeer::record(*b).root;
            before = readBytes(path, leaf * static_cast<uint64_t>(P), static_cast<size_t>(P));
            shown = b->Get("k1").str();
            return {};
        });
        ASSERT_NE(leaf, 0U);
        EXPECT_TRUE(reused) << "the writer did not reuse page " << leaf;
        EXPECT_EQ(e, ErrStateMoved) << "read " << shown.substr(0, 10);
    }
}

// The file replaced by a rename, removed, truncated: answers, never a fault.
TEST(LiveSurvival, ReplacedRemovedAndTruncatedFilesGiveAnswersNotFaults) {
    TempDir dir;
    const std::string path = dir.file("moving.vorn");
    {
        auto w = openWriter(path);
        for (int i = 0; i < 200; ++i)
            ASSERT_FALSE(put(*w, "b", "k" + std::to_string(i), filled(i, 300)));
    }
    auto live = openLive(path);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->Where(), DB::Place::Same);
    auto count = [&](int& n) {
        n = 0;
        return ViewVerified(*live, [&](Tx& tx) -> Error {
            n = 0;
            vorn::Bucket* b = tx.Bucket("b");
            if (!b) return errorf("no bucket");
            return b->ForEach([&](Bytes, Bytes) -> Error {
                ++n;
                return {};
            });
        });
    };
    int n = 0;
    ASSERT_FALSE(count(n));
    EXPECT_EQ(n, 200);

    // Renamed over: the handle still reads the file it opened, and says it was replaced.
    const std::string other = dir.file("other.vorn");
    {
        auto w = openWriter(other);
        ASSERT_FALSE(put(*w, "c", "x", "y"));
    }
    const std::string keep = dir.file("kept.vorn");
    ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(live->Where(), DB::Place::Replaced);
    ASSERT_FALSE(count(n));
    EXPECT_EQ(n, 200);

    // Removed: the open file lives on.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(live->Where(), DB::Place::Removed);
    ASSERT_FALSE(count(n));

    // Truncated, to several lengths: an error that says so, or damage, never a fault.
    for (const uint64_t keepBytes :
         {uint64_t{40000}, uint64_t{3 * 4096}, uint64_t{5000}, uint64_t{0}}) {
        SCOPED_TRACE(keepBytes);
        ASSERT_EQ(::truncate(keep.c_str(), static_cast<off_t>(keepBytes)), 0);
        Error e = count(n);
        EXPECT_TRUE(e) << "a truncated file read whole";
        EXPECT_NE(e, ErrStateMoved);
    }
}

// No lock: a live handle opens a file another handle holds exclusively at once, never
// delays its commits, and leaves the file's bytes and times alone. Writes are refused.
TEST(LiveOpen, TakesNoLockWritesNothingAndRefusesWrites) {
    TempDir dir;
    const std::string path = dir.file("held.vorn");
    auto w = openWriter(path);
    ASSERT_FALSE(put(*w, "b", "k", "v"));
    Options ro;
    ro.ReadOnly = true;
    ro.Timeout = std::chrono::milliseconds(60);
    EXPECT_EQ(Open(path, 0600, &ro).err, ErrTimeout) << "the writer's lock is not held";

    struct stat st0 {};
    ASSERT_EQ(::stat(path.c_str(), &st0), 0);
    const std::string bytes0 = readBytes(path, 0, static_cast<size_t>(st0.st_size));
    {
        auto live = openLive(path);
        ASSERT_TRUE(live);
        EXPECT_TRUE(live->Live());
        EXPECT_EQ(live->Begin(true).err, ErrDatabaseReadOnly);
        EXPECT_FALSE(live->View([](Tx& tx) -> Error {
            tx.Bucket("b")->Get("k");
            return {};
        }));
        EXPECT_TRUE(live->View([](Tx& tx) { return tx.Check().empty() ? Error() : errorf("x"); }) ==
                    Error());
        EXPECT_EQ(live->Close(), Error());
    }
    struct stat st1 {};
    ASSERT_EQ(::stat(path.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
    EXPECT_EQ(readBytes(path, 0, static_cast<size_t>(st1.st_size)), bytes0);
    // The writer goes on as before.
    EXPECT_FALSE(put(*w, "b", "k2", "v2"));
}

// Options::LockWhileOpening waits for a writer at the start, and lets go at once after.
TEST(LiveOpen, LockWhileOpeningWaitsAtTheStartOnly) {
    TempDir dir;
    const std::string path = dir.file("held.vorn");
    {
        auto w = openWriter(path);
        ASSERT_FALSE(put(*w, "b", "k", "v"));
        Options o;
        o.Live = true;
        o.LockWhileOpening = true;
        o.Timeout = std::chrono::milliseconds(60);
        EXPECT_EQ(Open(path, 0600, &o).err, ErrTimeout);
    }
    Options o;
    o.Live = true;
    o.LockWhileOpening = true;
    auto r = Open(path, 0600, &o);
    ASSERT_FALSE(r.err) << r.err.message();
    Options wo;
    wo.Timeout = std::chrono::milliseconds(500);
    auto w = Open(path, 0600, &wo);
    ASSERT_FALSE(w.err) << "the reader kept its lock: " << w.err.message();
    EXPECT_FALSE(put(*w.value, "b", "k2", "v2"));
    std::string seen;
    EXPECT_FALSE(r.value->View([&](Tx& tx) -> Error {
        seen = tx.Bucket("b")->Get("k2").str();
        return {};
    }));
    EXPECT_EQ(seen, "v2");
}

}  // namespace
}  // namespace vorn
