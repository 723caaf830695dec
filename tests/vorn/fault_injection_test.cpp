// Failing file operations in the middle of a commit, through DB::ops: every write (plain or
// gathered), data sync, file sync and truncate of a commit is failed in turn (EIO, ENOSPC,
// and for writes a short count). The commit
// must report the error, the handle must stay usable, the next commit must succeed, and
// the file must hold exactly the previous committed state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image_builder.h"
#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using testutil::MBucket;

enum class Op { Write, Writev, Fdatasync, Fsync, Truncate };
constexpr int kOps = 5;
const char* opName(Op op) {
    switch (op) {
        case Op::Write:
            return "write";
        case Op::Writev:
            return "gathered write";
        case Op::Fdatasync:
            return "fdatasync";
        case Op::Fsync:
            return "fsync";
        case Op::Truncate:
            return "truncate";
    }
    return "?";
}

struct Event {
    Op op;
    int64_t offset = 0;  // write: file offset; truncate: new size
    size_t size = 0;
};

// Records the file operations of a handle and fails the n-th one of one kind.
struct Injector {
    std::vector<Event> events;
    Op failOp = Op::Write;
    int failAt = 0;       // 1-based; 0 fails nothing
    int err = EIO;        // 0: a write that gets half of its bytes out and says so
    bool sticky = false;  // fail every later call of failOp too, as a dying disk does
    int seen = 0;         // calls of failOp so far
    bool fired = false;

    bool shouldFail(Op op) {
        if (failAt == 0 || op != failOp) return false;
        ++seen;
        if (seen < failAt || (seen > failAt && !sticky)) return false;
        fired = true;
        return true;
    }
};

void install(DB& db, const std::shared_ptr<Injector>& inj) {
    FileOps real = db.ops;
    db.ops.writeAt = [real, inj](const char* data, size_t n, int64_t off) -> Result<size_t> {
        inj->events.push_back({Op::Write, off, n});
        if (inj->shouldFail(Op::Write)) {
            if (inj->err == 0) return real.writeAt(data, n / 2, off);
            return {0, osError(inj->err)};
        }
        return real.writeAt(data, n, off);
    };
    db.ops.writevAt = [real, inj](WriteParts parts, int64_t off) -> Result<size_t> {
        size_t n = 0;
        for (const auto& p : parts) n += p.second;
        inj->events.push_back({Op::Writev, off, n});
        if (inj->shouldFail(Op::Writev)) {
            if (inj->err != 0) return {0, osError(inj->err)};
            // The parts cut after half of the bytes.
            std::vector<std::pair<const char*, size_t>> half;
            for (size_t left = n / 2; left > 0 && half.size() < parts.size();) {
                const auto& [data, len] = parts[half.size()];
                half.emplace_back(data, std::min(len, left));
                left -= half.back().second;
            }
            return real.writevAt(half, off);
        }
        return real.writevAt(parts, off);
    };
    db.ops.fdatasync = [real, inj]() -> Error {
        inj->events.push_back({Op::Fdatasync});
        if (inj->shouldFail(Op::Fdatasync)) return osError(inj->err);
        return real.fdatasync();
    };
    db.ops.fsync = [real, inj]() -> Error {
        inj->events.push_back({Op::Fsync});
        if (inj->shouldFail(Op::Fsync)) return osError(inj->err);
        return real.fsync();
    };
    db.ops.truncate = [real, inj](int64_t size) -> Error {
        inj->events.push_back({Op::Truncate, size});
        if (inj->shouldFail(Op::Truncate)) return osError(inj->err);
        return real.truncate(size);
    };
}

std::unique_ptr<DB> openOrDie(const std::string& path) {
    Options strict;
    strict.StrictMode = true;
    auto r = Open(path, 0600, &strict);
    EXPECT_FALSE(r.err) << "Open " << path << ": " << r.err.message();
    return std::move(r.value);
}

// Reads the tree and runs the consistency check; "" when it equals want and is consistent.
std::string checkState(DB& db, const MBucket& want) {
    std::string fault;
    Error e = db.View([&](Tx& tx) -> Error {
        MBucket got;
        if (Error re = testutil::readTree(tx, got)) {
            fault = "reading: " + std::string(re.message());
            return Error();
        }
        if (auto d = testutil::firstDifference(want, got); !d.empty()) {
            fault = "differs at " + d;
            return Error();
        }
        if (auto problems = tx.Check(); !problems.empty()) {
            fault = "Check: " + testutil::joinErrors(problems);
        }
        return Error();
    });
    if (fault.empty() && e) fault = "View: " + std::string(e.message());
    return fault;
}

// Edits applied to both the engine and the model; the values live in the arena until
// the transaction that stored them has ended.
struct Edits {
    std::deque<std::string> arena;

    std::string_view keep(std::string s) {
        arena.push_back(std::move(s));
        return arena.back();
    }
    Error put(vorn::Bucket& b, MBucket& m, const std::string& k, std::string v) {
        m.pairs[k] = v;
        return b.Put(keep(k), keep(std::move(v)));
    }
};

vorn::Bucket* mustBucket(Tx& tx, const std::string& name) {
    vorn::Bucket* b = tx.Bucket(name);
    if (b == nullptr) {
        auto r = tx.CreateBucket(name);
        b = r.value;
    }
    return b;
}

std::string key(const char* prefix, int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%05d", prefix, i);
    return buf;
}

// A change: applies itself to the transaction and to the model.
using Change = std::function<Error(Tx&, MBucket&, Edits&)>;

// The starting file of every scenario.
Error buildBase(Tx& tx, MBucket& m, Edits& ed) {
    vorn::Bucket* a = mustBucket(tx, "alpha");
    MBucket& ma = m.subs["alpha"];
    for (int i = 0; i < 400; ++i) {
        if (Error e =
                ed.put(*a, ma, key("a", i), std::string(static_cast<size_t>(30 + i % 50), 'a')))
            return e;
    }
    auto nr = a->CreateBucket("nested");
    if (nr.err) return nr.err;
    MBucket& mn = ma.subs["nested"];
    for (int i = 0; i < 5; ++i) {
        if (Error e = ed.put(*nr.value, mn, key("n", i), "small")) return e;
    }
    auto br = tx.CreateBucket("beta");
    if (br.err) return br.err;
    MBucket& mb = m.subs["beta"];
    if (Error e = ed.put(*br.value, mb, "big", std::string(20000, 'B'))) return e;
    for (int i = 0; i < 50; ++i) {
        if (Error e = ed.put(*br.value, mb, key("b", i), std::string(200, 'b'))) return e;
    }
    return Error();
}

struct Scenario {
    const char* name;
    Change warmup;  // committed in the same session before the faulty commit, or null
    Change change;  // the commit that meets the fault
};

Error smallChange(Tx& tx, MBucket& m, Edits& ed) {
    vorn::Bucket* a = tx.Bucket("alpha");
    if (a == nullptr) return errorf("alpha missing");
    MBucket& ma = m.subs["alpha"];
    if (Error e = ed.put(*a, ma, key("a", 7), "changed")) return e;
    if (Error e = a->Delete(key("a", 100))) return e;
    ma.pairs.erase(key("a", 100));
    vorn::Bucket* n = a->SubBucket("nested");
    if (n == nullptr) return errorf("nested missing");
    return ed.put(*n, ma.subs["nested"], "extra", "x");
}

Error growingChange(Tx& tx, MBucket& m, Edits& ed) {
    auto r = tx.CreateBucket("gamma");
    if (r.err) return r.err;
    MBucket& mg = m.subs["gamma"];
    for (int i = 0; i < 120; ++i) {  // about 3 MB of overflow values: several remaps
        if (Error e = ed.put(*r.value, mg, key("g", i), std::string(25000, static_cast<char>(i))))
            return e;
    }
    for (int i = 0; i < 600; ++i) {
        if (Error e = ed.put(*r.value, mg, key("s", i), std::string(20, 's'))) return e;
    }
    return smallChange(tx, m, ed);
}

Error shrinkingChange(Tx& tx, MBucket& m, Edits& ed) {
    if (Error e = tx.DeleteBucket("beta")) return e;
    m.subs.erase("beta");
    vorn::Bucket* a = tx.Bucket("alpha");
    if (a == nullptr) return errorf("alpha missing");
    MBucket& ma = m.subs["alpha"];
    for (int i = 0; i < 400; ++i) {
        if (i % 10 == 0) continue;
        if (Error e = a->Delete(key("a", i))) return e;
        ma.pairs.erase(key("a", i));
    }
    auto r = a->CreateBucket("fresh");
    if (r.err) return r.err;
    return ed.put(*r.value, ma.subs["fresh"], "k", "v");
}

// The commit that follows a failed one.
Error followUp(Tx& tx, MBucket& m, Edits& ed) {
    vorn::Bucket* b = mustBucket(tx, "after");
    if (b == nullptr) return errorf("cannot make bucket after");
    return ed.put(*b, m.subs["after"], "ok", std::string(3000, 'o'));
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> s = {
        {"first commit after open (grows the file)", nullptr, smallChange},
        {"commit inside the file's size", smallChange, smallChange},
        {"commit that remaps and grows", nullptr, growingChange},
        {"commit that deletes and merges", smallChange, shrinkingChange},
    };
    return s;
}

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = dir_.file("base.vorn");
        auto db = openOrDie(base_);
        ASSERT_TRUE(db);
        Edits ed;
        ASSERT_FALSE(db->Update([&](Tx& tx) { return buildBase(tx, base0_, ed); }));
        ASSERT_FALSE(db->Close());
        baseImage_ = ::testutil::readFile(base_);
    }

    // Opens a fresh copy of the base file and commits the warm-up; returns the model of
    // the committed state.
    std::unique_ptr<DB> start(const Scenario& sc, const std::string& path, MBucket& state) {
        ::testutil::writeFile(path, baseImage_);
        auto db = openOrDie(path);
        state = base0_;
        if (db && sc.warmup) {
            Edits ed;
            Error e = db->Update([&](Tx& tx) { return sc.warmup(tx, state, ed); });
            EXPECT_FALSE(e) << "warm-up: " << e.message();
        }
        return db;
    }

    testutil::TempDir dir_;
    std::string base_;
    std::string baseImage_;
    MBucket base0_;
};

// Without faults: the order of a commit's operations makes it durable, and no write
// touches a page of the previous committed state.
TEST_F(FaultInjection, CommitWritesNewPagesThenSyncsThenWritesMeta) {
    for (const auto& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        MBucket state;
        std::string path = dir_.file("order.vorn");
        auto db = start(sc, path, state);
        ASSERT_TRUE(db);
        const int64_t P = db->PageSize();
        auto lay = ::testutil::readLayout(::testutil::readFile(path), static_cast<uint32_t>(P));
        ASSERT_GE(lay.currentMeta, 0);
        auto inj = std::make_shared<Injector>();
        install(*db, inj);
        Edits ed;
        MBucket want = state;
        ASSERT_FALSE(db->Update([&](Tx& tx) { return sc.change(tx, want, ed); }));

        const auto& ev = inj->events;
        auto isWrite = [](Op op) { return op == Op::Write || op == Op::Writev; };
        const size_t none = ev.size();
        size_t lastWrite = 0, firstWrite = none;
        for (size_t i = 0; i < ev.size(); ++i) {
            if (isWrite(ev[i].op)) {
                lastWrite = i;
                if (firstWrite == none) firstWrite = i;
            }
        }
        ASSERT_NE(firstWrite, none);
        ASSERT_GT(lastWrite, firstWrite) << "a commit writes pages and a meta page";
        // The meta page comes last, in one plain write to the older meta slot, and is synced.
        EXPECT_EQ(ev[lastWrite].op, Op::Write);
        EXPECT_EQ(ev[lastWrite].offset, static_cast<int64_t>((lay.meta.txid + 1) % 2) * P);
        EXPECT_EQ(ev[lastWrite].size, static_cast<size_t>(P));
        ASSERT_EQ(lastWrite + 2, ev.size());
        EXPECT_EQ(ev[lastWrite + 1].op, Op::Fdatasync);
        EXPECT_EQ(ev[lastWrite - 1].op, Op::Fdatasync) << "data pages are synced before the meta";
        for (size_t i = 0; i + 1 < lastWrite; ++i) {
            if (ev[i].op == Op::Truncate || ev[i].op == Op::Fsync) {
                EXPECT_LT(i, firstWrite) << "the file is resized before pages are written";
            }
            if (!isWrite(ev[i].op)) continue;
            EXPECT_EQ(ev[i].op, Op::Writev) << "data pages go out in gathered writes";
            EXPECT_EQ(ev[i].offset % P, 0);
            EXPECT_EQ(ev[i].size % static_cast<size_t>(P), 0u);
            uint64_t first = static_cast<uint64_t>(ev[i].offset / P);
            uint64_t pages = ev[i].size / static_cast<size_t>(P);
            for (uint64_t id = first; id < first + pages; ++id) {
                EXPECT_EQ(lay.reachable.count(id), 0u)
                    << "page " << id << " of the committed state was overwritten";
            }
        }
        EXPECT_EQ(checkState(*db, want), "");
        ASSERT_FALSE(db->Close());
    }
}

// The n-th calls to fail: every one when there are few, else the first and last few and
// a spread between.
std::vector<int> callsToFail(int count) {
    std::set<int> ns;
    for (int i = 1; i <= count; ++i) {
        if (count <= 12 || i <= 4 || i > count - 4 || i % (count / 6 + 1) == 0) ns.insert(i);
    }
    return {ns.begin(), ns.end()};
}

TEST_F(FaultInjection, FailedCommitLeavesThePreviousStateAndAUsableHandle) {
    const Op ops[] = {Op::Write, Op::Writev, Op::Fdatasync, Op::Fsync, Op::Truncate};
    int trials = 0;
    for (const auto& sc : scenarios()) {
        // Count the calls of a clean run of this commit.
        int counts[kOps] = {};
        {
            MBucket state;
            auto db = start(sc, dir_.file("count.vorn"), state);
            ASSERT_TRUE(db);
            auto inj = std::make_shared<Injector>();
            install(*db, inj);
            Edits ed;
            ASSERT_FALSE(db->Update([&](Tx& tx) { return sc.change(tx, state, ed); }));
            for (const auto& e : inj->events) ++counts[static_cast<int>(e.op)];
            ASSERT_FALSE(db->Close());
        }
        for (Op op : ops) {
            for (int n : callsToFail(counts[static_cast<int>(op)])) {
                struct Mode {
                    int err;
                    bool sticky;
                };
                for (Mode mode :
                     {Mode{EIO, false}, Mode{ENOSPC, false}, Mode{EIO, true}, Mode{0, false}}) {
                    const int err = mode.err;
                    if (err == 0 && op != Op::Write && op != Op::Writev) continue;
                    const std::string cause = err == 0 ? "short write" : std::strerror(err);
                    ++trials;
                    std::string what = std::string(sc.name) + ": failing " + opName(op) + " #" +
                                       std::to_string(n) + (mode.sticky ? " and later" : "") +
                                       " with " + cause;
                    SCOPED_TRACE(what);
                    MBucket before;
                    std::string path = dir_.file("trial.vorn");
                    auto db = start(sc, path, before);
                    ASSERT_TRUE(db);
                    auto inj = std::make_shared<Injector>();
                    inj->failOp = op;
                    inj->failAt = n;
                    inj->err = err;
                    inj->sticky = mode.sticky;
                    install(*db, inj);

                    Edits ed;
                    MBucket discarded = before;
                    Error changeErr;
                    Error e = db->Update([&](Tx& tx) {
                        changeErr = sc.change(tx, discarded, ed);
                        return changeErr;
                    });
                    ASSERT_FALSE(changeErr) << "the change itself failed: " << changeErr.message();
                    ASSERT_TRUE(inj->fired) << "the commit made fewer calls than a clean run";
                    ASSERT_TRUE(e) << "the commit reported success";
                    EXPECT_NE(std::string(e.message()).find(cause), std::string::npos)
                        << "the error hides its cause: " << e.message();

                    // The handle shows the previous state.
                    EXPECT_EQ(checkState(*db, before), "") << "in the same handle";
                    // So does the file as it now stands.
                    {
                        std::string copy = dir_.file("copy.vorn");
                        ::testutil::writeFile(copy, ::testutil::readFile(path));
                        auto other = openOrDie(copy);
                        ASSERT_TRUE(other);
                        EXPECT_EQ(checkState(*other, before), "") << "in the file";
                        ASSERT_FALSE(other->Close());
                    }
                    // The next commit works.
                    inj->failAt = 0;
                    MBucket after = before;
                    Edits ed2;
                    Error e2 = db->Update([&](Tx& tx) { return followUp(tx, after, ed2); });
                    ASSERT_FALSE(e2) << "commit after the failure: " << e2.message();
                    EXPECT_EQ(checkState(*db, after), "") << "after the next commit";
                    ASSERT_FALSE(db->Close());
                    auto again = openOrDie(path);
                    ASSERT_TRUE(again);
                    EXPECT_EQ(checkState(*again, after), "") << "after reopening";
                    ASSERT_FALSE(again->Close());
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(trials, 40);
}

// A commit whose remap of the grown file fails, at each remap in turn: the commit reports
// the cause and rolls back, the handle and the file keep the previous state, and the next
// commit succeeds.
TEST_F(FaultInjection, FailedRemapDuringACommitRollsBack) {
    const Scenario& sc = scenarios()[2];  // remaps and grows
    int remaps = 0;
    {
        MBucket state;
        auto db = start(sc, dir_.file("count.vorn"), state);
        ASSERT_TRUE(db);
        db->ops.remap = [&remaps](int64_t) {
            ++remaps;
            return Error();
        };
        Edits ed;
        ASSERT_FALSE(db->Update([&](Tx& tx) { return sc.change(tx, state, ed); }));
        ASSERT_FALSE(db->Close());
    }
    ASSERT_GE(remaps, 2) << "the change no longer remaps during its commit";
    for (int n = 1; n <= remaps; ++n) {
        SCOPED_TRACE("failing remap #" + std::to_string(n));
        MBucket before;
        std::string path = dir_.file("trial.vorn");
        auto db = start(sc, path, before);
        ASSERT_TRUE(db);
        int seen = 0;
        db->ops.remap = [&seen, n](int64_t) { return ++seen == n ? osError(ENOMEM) : Error(); };
        Edits ed;
        MBucket discarded = before;
        Error e = db->Update([&](Tx& tx) { return sc.change(tx, discarded, ed); });
        ASSERT_TRUE(e) << "the commit reported success";
        EXPECT_NE(std::string(e.message()).find("mmap allocate error"), std::string::npos)
            << e.message();
        EXPECT_EQ(checkState(*db, before), "") << "in the same handle";
        db->ops.remap = nullptr;
        MBucket after = before;
        Edits ed2;
        Error e2 = db->Update([&](Tx& tx) { return followUp(tx, after, ed2); });
        ASSERT_FALSE(e2) << "commit after the failure: " << e2.message();
        ASSERT_FALSE(db->Close());
        auto again = openOrDie(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(checkState(*again, after), "") << "after reopening";
        ASSERT_FALSE(again->Close());
    }
}

// A writable transaction that ends in an error leaves no trace on the file.
TEST_F(FaultInjection, FailedUpdateLeavesTheFileUnchanged) {
    std::string path = dir_.file("unchanged.vorn");
    ::testutil::writeFile(path, baseImage_);
    auto db = openOrDie(path);
    ASSERT_TRUE(db);
    auto inj = std::make_shared<Injector>();
    install(*db, inj);
    Edits ed;
    MBucket scratch = base0_;
    const Error mine = errorf("caller gave up");
    Error e = db->Update([&](Tx& tx) -> Error {
        if (Error ce = growingChange(tx, scratch, ed)) return ce;
        return mine;
    });
    EXPECT_TRUE(e == mine);
    for (const auto& ev : inj->events) {
        EXPECT_NE(ev.op, Op::Write) << "a rolled-back transaction wrote to the file";
        EXPECT_NE(ev.op, Op::Truncate) << "a rolled-back transaction resized the file";
    }
    ASSERT_FALSE(db->Close());
    EXPECT_TRUE(::testutil::readFile(path) == baseImage_);
}

}  // namespace
}  // namespace vorn
