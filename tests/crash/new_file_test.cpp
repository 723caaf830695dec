// New files are born whole: laid out under a temporary name in their folder, synced,
// renamed into place and the folder synced. Every call of that is recorded; a power cut
// after any of them, or a failure of any of them, leaves no file or a whole one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crash_util.h"
#include "image_builder.h"

namespace {

using crash::ScratchDir;
using testutil::readFile;
using testutil::writeFile;

struct Call {
    enum Kind { Write, Sync, Truncate, Rename, SyncDir } kind;
    int64_t off = 0;
    std::string data;      // a write's bytes
    std::string from, to;  // a rename's names; a folder sync's folder in from
};

// Records every call of each set of file operations handed to WrapOps, then makes it;
// the n-th call (counting from 1) fails instead when failAt is n; syncs are left out of
// the record (but made) when dropSyncs is set.
struct Trace {
    std::vector<Call> calls;
    int failAt = 0;
    bool dropSyncs = false;
    int seen = 0;

    bool failing() { return ++seen == failAt; }

    std::function<void(vorn::FileOps&)> wrap() {
        return [this](vorn::FileOps& ops) {
            vorn::FileOps real = ops;
            ops.writeAt = [this, real](const char* d, size_t n,
                                       int64_t off) -> vorn::Result<size_t> {
                if (failing()) return {0, vorn::errorf("injected write failure")};
                calls.push_back({Call::Write, off, std::string(d, n), {}, {}});
                return real.writeAt(d, n, off);
            };
            auto sync = [this](std::function<vorn::Error()> f) {
                return [this, f]() -> vorn::Error {
                    if (failing()) return vorn::errorf("injected sync failure");
                    if (!dropSyncs) calls.push_back({Call::Sync, 0, {}, {}, {}});
                    return f();
                };
            };
            ops.fdatasync = sync(real.fdatasync);
            ops.fsync = sync(real.fsync);
            ops.truncate = [this, real](int64_t size) -> vorn::Error {
                if (failing()) return vorn::errorf("injected truncate failure");
                calls.push_back({Call::Truncate, size, {}, {}, {}});
                return real.truncate(size);
            };
            ops.rename = [this, real](const std::string& from, const std::string& to,
                                      bool replace) -> vorn::Error {
                if (failing()) return vorn::errorf("injected rename failure");
                calls.push_back({Call::Rename, 0, {}, from, to});
                return real.rename(from, to, replace);
            };
            ops.syncDir = [this, real](const std::string& dir) -> vorn::Error {
                if (failing()) return vorn::errorf("injected folder sync failure");
                calls.push_back({Call::SyncDir, 0, {}, dir, {}});
                return real.syncDir(dir);
            };
        };
    }
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A file that must open as a new, empty, consistent database; "" when it does.
std::string wholeNewFile(const std::string& path) {
    auto r = vorn::Open(path, 0600);
    if (r.err) return "does not open: " + std::string(r.err.message());
    std::string fault;
    vorn::Error e = r.value->View([&](vorn::Tx& tx) -> vorn::Error {
        vorn::testutil::MBucket got;
        if (vorn::Error re = vorn::testutil::readTree(tx, got)) return re;
        for (const auto& p : tx.Check()) fault += std::string(p.message()) + "; ";
        if (!(got == vorn::testutil::MBucket{})) fault += "holds something";
        return {};
    });
    (void)r.value->Close();
    if (e) return "damaged: " + std::string(e.message());
    return fault;
}

TEST(NewFile, LaidOutAsideSyncedRenamedAndTheFolderSynced) {
    ScratchDir dir;
    const std::string path = dir.file("fresh.vorn");
    Trace t;
    vorn::Options o;
    o.WrapOps = t.wrap();
    auto r = vorn::Open(path, 0600, &o);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_TRUE(r.value->Created());
    (void)r.value->Close();

    size_t rename = t.calls.size(), lastWrite = 0, lastSync = 0;
    for (size_t i = 0; i < t.calls.size(); ++i) {
        const Call& c = t.calls[i];
        if (c.kind == Call::Write) lastWrite = i;
        if (c.kind == Call::Sync) lastSync = i;
        if (c.kind == Call::Rename && rename == t.calls.size()) rename = i;
    }
    ASSERT_LT(rename, t.calls.size()) << "never renamed into place";
    const Call& mv = t.calls[rename];
    EXPECT_EQ(mv.to, path);
    const std::filesystem::path tmp(mv.from);
    EXPECT_EQ(tmp.parent_path(), std::filesystem::path(path).parent_path());
    EXPECT_EQ(tmp.filename().string().rfind(".fresh.vorn.", 0), 0u) << tmp;
    EXPECT_LT(lastWrite, lastSync) << "the layout is not synced";
    EXPECT_LT(lastSync, rename) << "renamed before its pages were synced";
    ASSERT_LT(rename + 1, t.calls.size());
    EXPECT_EQ(t.calls[rename + 1].kind, Call::SyncDir) << "the folder is not synced after";
    EXPECT_EQ(std::filesystem::path(t.calls[rename + 1].from), tmp.parent_path());
    EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{"fresh.vorn"});
    EXPECT_EQ(wholeNewFile(path), "");

    // An empty file is laid out the same way and keeps its permission bits.
    const std::string empty = dir.file("empty.vorn");
    writeFile(empty, "");
    std::filesystem::permissions(empty, std::filesystem::perms(0640));
    Trace e;
    o.WrapOps = e.wrap();
    auto r2 = vorn::Open(empty, 0600, &o);
    ASSERT_FALSE(r2.err) << r2.err.message();
    EXPECT_TRUE(r2.value->Created());
    (void)r2.value->Close();
    bool renamed = false;
    for (const Call& c : e.calls) renamed |= c.kind == Call::Rename && c.to == empty;
    EXPECT_TRUE(renamed);
    EXPECT_EQ(static_cast<int>(std::filesystem::status(empty).permissions()), 0640);
    EXPECT_EQ(wholeNewFile(empty), "");

    // An existing database is not made again.
    Trace again;
    o.WrapOps = again.wrap();
    auto r3 = vorn::Open(path, 0600, &o);
    ASSERT_FALSE(r3.err) << r3.err.message();
    EXPECT_FALSE(r3.value->Created());
    (void)r3.value->Close();
    for (const Call& c : again.calls) EXPECT_NE(c.kind, Call::Rename);
}

// The files a power cut after the first n calls may leave at the database's name: none
// before the rename; after it, and until the folder is synced, none or the temporary
// file's content as the disk holds it: what was synced, and of the writes since the
// last sync none, all, or all but one, each write whole or cut in two.
std::vector<std::string> imagesAfter(const std::vector<Call>& calls, size_t n, bool& mayBeAbsent) {
    std::string durable;
    std::vector<const Call*> pending;
    bool renamed = false, dirSynced = false;
    for (size_t i = 0; i < n; ++i) {
        const Call& c = calls[i];
        switch (c.kind) {
            case Call::Write:
                pending.push_back(&c);
                break;
            case Call::Sync:
                for (const Call* w : pending) crash::applyWrite(durable, w->off, w->data);
                pending.clear();
                break;
            case Call::Truncate:
                break;
            case Call::Rename:
                renamed = true;
                break;
            case Call::SyncDir:
                if (renamed) dirSynced = true;
                break;
        }
    }
    mayBeAbsent = !dirSynced;
    if (!renamed) return {};
    std::vector<std::string> out;
    auto with = [&](size_t skip, bool torn) {
        std::string img = durable;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (i == skip) continue;
            const Call& w = *pending[i];
            crash::applyWrite(img, w.off, torn ? w.data.substr(0, w.data.size() / 2) : w.data);
        }
        out.push_back(std::move(img));
    };
    out.push_back(durable);
    with(SIZE_MAX, false);
    with(SIZE_MAX, true);
    for (size_t i = 0; i < pending.size(); ++i) with(i, false);
    return out;
}

// The faults power cuts at every point of a recorded creation would show.
std::vector<std::string> powerCutFaults(bool dropSyncs) {
    ScratchDir dir;
    Trace t;
    t.dropSyncs = dropSyncs;
    vorn::Options o;
    o.WrapOps = t.wrap();
    auto r = vorn::Open(dir.file("fresh.vorn"), 0600, &o);
    if (r.err) return {"open: " + std::string(r.err.message())};
    (void)r.value->Close();
    std::vector<std::string> faults;
    const std::string probe = dir.file("image.vorn");
    for (size_t n = 0; n <= t.calls.size(); ++n) {
        bool mayBeAbsent = true;
        for (const std::string& img : imagesAfter(t.calls, n, mayBeAbsent)) {
            writeFile(probe, img);
            if (std::string f = wholeNewFile(probe); !f.empty()) {
                faults.push_back("cut after call " + std::to_string(n) + ": " + f);
            }
        }
        if (n == t.calls.size() && mayBeAbsent) {
            faults.push_back("Open returned before the folder was synced");
        }
    }
    return faults;
}

TEST(NewFile, APowerCutAnywhereLeavesNoFileOrAWholeOne) {
    std::vector<std::string> faults = powerCutFaults(false);
    for (const std::string& f : faults) ADD_FAILURE() << f;
}

// The harness itself: a layout renamed into place without its syncs would leave files
// that are not whole, and the cuts must show it.
TEST(NewFile, HarnessFindsARenameBeforeTheSync) {
    EXPECT_FALSE(powerCutFaults(true).empty());
}

TEST(NewFile, AFailureOfAnyCallLeavesNoFileOrAWholeOneAndNoTemporaryFile) {
    ScratchDir dir;
    const std::string path = dir.file("fresh.vorn");
    int calls = 0;
    {
        Trace count;
        vorn::Options o;
        o.WrapOps = count.wrap();
        auto r = vorn::Open(dir.file("count.vorn"), 0600, &o);
        ASSERT_FALSE(r.err);
        (void)r.value->Close();
        calls = count.seen;
        std::filesystem::remove(dir.file("count.vorn"));
    }
    ASSERT_GE(calls, 5);  // writes, syncs, the rename and the folder sync
    for (int k = 1; k <= calls; ++k) {
        Trace t;
        t.failAt = k;
        vorn::Options o;
        o.WrapOps = t.wrap();
        auto r = vorn::Open(path, 0600, &o);
        EXPECT_TRUE(r.err) << "call " << k << " failed, yet Open succeeded";
        std::vector<std::string> left = namesIn(dir.file(""));
        if (std::filesystem::exists(path)) {
            // Only a failed folder sync comes after the rename.
            EXPECT_EQ(t.calls.back().kind, Call::Rename) << "call " << k;
            EXPECT_EQ(wholeNewFile(path), "") << "call " << k;
            EXPECT_EQ(left, std::vector<std::string>{"fresh.vorn"}) << "call " << k;
            std::filesystem::remove(path);
        } else {
            EXPECT_TRUE(left.empty()) << "call " << k << " left " << left.front();
        }
    }
}

// A new file keeps the names that lead to it: a symbolic link (also one to a file yet
// missing) still names it afterwards, and an empty file with a second name is laid out
// where it is, so both names see the database.
TEST(NewFile, LinksToANewFileStillNameIt) {
    ScratchDir dir;
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const std::string& real, const std::string& other)> make;
    } cases[] = {
        {"symlink to a missing file",
         [](const std::string& real, const std::string& other) {
             fs::create_symlink(fs::path(real).filename(), other);
         }},
        {"symlink to an empty file",
         [](const std::string& real, const std::string& other) {
             writeFile(real, "");
             fs::create_symlink(fs::path(real).filename(), other);
         }},
        {"hard link of an empty file",
         [](const std::string& real, const std::string& other) {
             writeFile(real, "");
             fs::create_hard_link(real, other);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string real = dir.file("real" + std::to_string(n) + ".vorn");
        const std::string other = dir.file("other" + std::to_string(n++) + ".vorn");
        c.make(real, other);
        auto r = vorn::Open(other, 0600);
        ASSERT_FALSE(r.err) << c.what << ": " << r.err.message();
        EXPECT_TRUE(r.value->Created()) << c.what;
        ASSERT_FALSE(r.value->Update([](vorn::Tx& tx) { return tx.CreateBucket("b").err; }))
            << c.what;
        (void)r.value->Close();
        EXPECT_EQ(fs::equivalent(real, other), true) << c.what;
        auto again = vorn::Open(real, 0600);
        ASSERT_FALSE(again.err) << c.what << ": " << again.err.message();
        EXPECT_FALSE(again.value->View([&](vorn::Tx& tx) -> vorn::Error {
            EXPECT_NE(tx.Bucket("b"), nullptr) << c.what;
            return {};
        }));
        (void)again.value->Close();
    }
}

// An empty file with a second name is laid out where it is, in two writes: a cut after
// any part of them leaves a file the next writer lays out again, still under both names.
TEST(NewFile, ACutLayoutInPlaceIsLaidOutAgain) {
    ScratchDir dir;
    namespace fs = std::filesystem;
    const std::string real = dir.file("real.vorn"), other = dir.file("other.vorn");
    writeFile(real, "");
    fs::create_hard_link(real, other);
    Trace trace;
    vorn::Options o;
    o.WrapOps = trace.wrap();
    {
        auto r = vorn::Open(other, 0600, &o);
        ASSERT_FALSE(r.err) << r.err.message();
        (void)r.value->Close();
    }
    std::vector<Call> writes;
    for (const Call& c : trace.calls) {
        if (c.kind == Call::Write) writes.push_back(c);
    }
    ASSERT_EQ(writes.size(), 2u) << "the pages, then the meta pages";
    int images = 0;
    for (size_t k = 0; k < writes.size(); ++k) {
        for (size_t part : {size_t{512}, writes[k].data.size() / 2, writes[k].data.size()}) {
            SCOPED_TRACE("write " + std::to_string(k) + ", " + std::to_string(part) + " bytes");
            std::string img;
            for (size_t j = 0; j <= k; ++j) {
                const std::string d = j < k ? writes[j].data : writes[j].data.substr(0, part);
                const auto off = static_cast<size_t>(writes[j].off);
                if (img.size() < off + d.size()) img.resize(off + d.size(), '\0');
                img.replace(off, d.size(), d);
            }
            writeFile(real, img);  // in place: both names keep the one file
            ++images;
            auto r = vorn::Open(other, 0600);
            ASSERT_FALSE(r.err) << r.err.message();
            ASSERT_FALSE(r.value->Update([](vorn::Tx& tx) { return tx.CreateBucket("b").err; }));
            (void)r.value->Close();
            EXPECT_TRUE(fs::equivalent(real, other));
            auto again = vorn::Open(real, 0600);
            ASSERT_FALSE(again.err) << again.err.message();
            EXPECT_FALSE(again.value->View([](vorn::Tx& tx) -> vorn::Error {
                EXPECT_NE(tx.Bucket("b"), nullptr);
                EXPECT_TRUE(tx.Check().empty());
                return {};
            }));
            (void)again.value->Close();
            writeFile(real, "");
        }
    }
    EXPECT_EQ(images, 6);
}

}  // namespace
