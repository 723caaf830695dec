// Failing file operations. Every write (plain or gathered), fdatasync, fsync and truncate of
// a commit fails in
// turn (EIO, ENOSPC, a short write; once, or for every later call as a dying disk does):
// the commit returns the error, the handle stays usable, the next commit succeeds, and the
// file holds the previous state, read by the same handle and by a fresh one. The browser
// on such a file tells the failure in its footer and keeps showing what the file holds.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash/crash_util.h"
#include "image_builder.h"
#include "screens/browser_fixture.h"

namespace crash {
namespace {

using testutil::readFile;
using testutil::writeFile;

enum Kind { kWrite, kWritev, kFdatasync, kFsync, kTruncate, kKinds };
const char* const kKindName[kKinds] = {"write", "gathered write", "fdatasync", "fsync", "truncate"};

struct Fault {
    Kind kind = kWrite;
    int at = 0;           // 1-based call of that kind in the commit; 0: nothing fails
    int err = EIO;        // 0 with a write of either kind: a short write of half the bytes
    bool sticky = false;  // every later call of that kind fails too
    std::string describe() const {
        return std::string(kKindName[kind]) + " #" + std::to_string(at) + " " +
               (err == 0 ? "short" : std::strerror(err)) + (sticky ? " (sticky)" : "");
    }
    // What the error of the commit must say.
    std::string text() const { return err == 0 ? "short write" : std::strerror(err); }
};

struct Injector {
    Fault fault;
    bool armed = false;
    std::array<int, kKinds> calls{};  // since armed
    int fired = 0;

    // Whether this call fails; counts it.
    bool hit(Kind k) {
        if (!armed) return false;
        const int n = ++calls[k];
        if (k != fault.kind || fault.at == 0) return false;
        if (n == fault.at || (fault.sticky && n > fault.at)) {
            ++fired;
            return true;
        }
        return false;
    }
    void arm(const Fault& f) {
        fault = f;
        armed = true;
        calls = {};
        fired = 0;
    }
};

void install(vorn::DB& db, const std::shared_ptr<Injector>& inj) {
    vorn::FileOps real = db.ops;
    db.ops.writeAt = [real, inj](const char* data, size_t n, int64_t off) -> vorn::Result<size_t> {
        if (inj->hit(kWrite)) {
            if (inj->fault.err != 0) return {0, vorn::osError(inj->fault.err)};
            return real.writeAt(data, n / 2, off);  // half of it reached the file
        }
        return real.writeAt(data, n, off);
    };
    db.ops.writevAt = [real, inj](vorn::WriteParts parts, int64_t off) -> vorn::Result<size_t> {
        if (inj->hit(kWritev)) {
            if (inj->fault.err != 0) return {0, vorn::osError(inj->fault.err)};
            const auto half = firstBytes(parts, totalBytes(parts) / 2);
            return real.writevAt(half, off);  // half of it reached the file
        }
        return real.writevAt(parts, off);
    };
    db.ops.fdatasync = [real, inj] {
        return inj->hit(kFdatasync) ? vorn::osError(inj->fault.err) : real.fdatasync();
    };
    db.ops.fsync = [real, inj] {
        return inj->hit(kFsync) ? vorn::osError(inj->fault.err) : real.fsync();
    };
    db.ops.truncate = [real, inj](int64_t size) {
        return inj->hit(kTruncate) ? vorn::osError(inj->fault.err) : real.truncate(size);
    };
}

// The calls to fail of a kind made `count` times: all of few, else the first and last few
// and the middle.
std::vector<int> callsToFail(int count) {
    std::vector<int> out;
    for (int i = 1; i <= count; ++i) {
        if (count <= 8 || i <= 3 || i > count - 3 || i == count / 2) out.push_back(i);
    }
    return out;
}

// Every fault to try on a commit that makes these calls.
std::vector<Fault> faultsFor(const std::array<int, kKinds>& calls) {
    std::vector<Fault> out;
    for (int k = 0; k < kKinds; ++k) {
        for (int at : callsToFail(calls[static_cast<size_t>(k)])) {
            for (int err : {EIO, ENOSPC, 0}) {
                if (err == 0 && k != kWrite && k != kWritev) continue;
                out.push_back({static_cast<Kind>(k), at, err, false});
            }
            out.push_back({static_cast<Kind>(k), at, EIO, true});
        }
    }
    return out;
}

// A starting file and the commit that meets the faults.
struct Scenario {
    const char* name;
    std::function<std::vector<Op>(Workload&, MBucket&)> setup;
    std::function<std::vector<Op>(Workload&, MBucket&)> change;
};

std::vector<Op> puts(MBucket& m, const std::vector<std::string>& bucket, int n, size_t size,
                     const std::string& prefix) {
    std::vector<Op> ops;
    MBucket* b = &m;
    for (const auto& p : bucket) b = &b->subs[p];
    for (int i = 0; i < n; ++i) {
        std::string k = prefix + std::to_string(i);
        std::string v(size, static_cast<char>('a' + i % 26));
        b->pairs[k] = v;
        ops.push_back({Op::Put, bucket, k, v});
    }
    return ops;
}

const Scenario kScenarios[] = {
    {"a small change",
     [](Workload&, MBucket& m) {
         m.subs["a"];
         auto ops = puts(m, {"a"}, 12, 40, "p");
         ops.insert(ops.begin(), {Op::CreateBucket, {}, "a", ""});
         return ops;
     },
     [](Workload&, MBucket& m) {
         m.subs["a"].subs["n"];
         auto ops = puts(m, {"a"}, 3, 10, "q");
         ops.push_back({Op::CreateBucket, {"a"}, "n", ""});
         return ops;
     }},
    {"a change that grows the file and remaps it",
     [](Workload&, MBucket& m) {
         m.subs["a"];
         return std::vector<Op>{{Op::CreateBucket, {}, "a", ""}};
     },
     [](Workload&, MBucket& m) { return puts(m, {"a"}, 40, 3000, "big"); }},
    {"a change that frees some 1200 pages",
     [](Workload& wl, MBucket& m) {
         m.subs["keep"];
         auto ops = wl.bigBucket(m, "zbig", 600);
         ops.insert(ops.begin(), {Op::CreateBucket, {}, "keep", ""});
         return ops;
     },
     [](Workload&, MBucket& m) {
         m.subs.erase("zbig");
         auto ops = puts(m, {"keep"}, 5, 700, "x");
         ops.insert(ops.begin(), {Op::DeleteBucket, {}, "zbig", ""});
         return ops;
     }},
    {"a change whose pages are written while the commit makes the rest",
     [](Workload&, MBucket& m) {
         m.subs["w"];
         auto ops = puts(m, {"w"}, 3000, 1000, "w");
         ops.insert(ops.begin(), {Op::CreateBucket, {}, "w", ""});
         return ops;
     },
     [](Workload&, MBucket& m) { return puts(m, {"w"}, 1500, 900, "w"); }},
};

struct Base {
    std::string image;
    MBucket state, changed;
    uint64_t txid = 0;
    std::vector<Op> change;
    std::array<int, kKinds> calls{};
    int64_t earlyPages = 0;  // of the clean run
};

std::unique_ptr<vorn::DB> openDb(const std::string& path) {
    auto r = vorn::Open(path, 0600);
    EXPECT_FALSE(r.err) << "open: " << r.err.message();
    return std::move(r.value);
}

Base makeBase(const Scenario& sc, const ScratchDir& dir) {
    Base b;
    const std::string path = dir.file("base.db");
    std::filesystem::remove(path);
    Workload wl(7);
    auto setup = sc.setup(wl, b.state);
    b.changed = b.state;
    b.change = sc.change(wl, b.changed);
    auto db = openDb(path);
    EXPECT_FALSE(db->Update([&](vorn::Tx& tx) { return applyOps(tx, setup); }));
    auto tx = db->Begin(false);
    b.txid = tx.value->ID();
    (void)tx.value->Rollback();
    EXPECT_FALSE(db->Close());
    b.image = readFile(path);

    // A clean run of the change, to count its calls.
    db = openDb(path);
    auto inj = std::make_shared<Injector>();
    install(*db, inj);
    inj->arm(Fault{});
    EXPECT_FALSE(db->Update([&](vorn::Tx& t) { return applyOps(t, b.change); }));
    b.calls = inj->calls;
    b.earlyPages = db->GetStats().TxStats.PageEarly;
    EXPECT_FALSE(db->Close());
    EXPECT_EQ(verifyFile(path, b.changed, b.txid + 1), "");
    return b;
}

// The tree of an open handle against want; "" when equal and consistent.
std::string handleHolds(vorn::DB& db, const MBucket& want) {
    std::string fault;
    vorn::Error e = db.View([&](vorn::Tx& tx) -> vorn::Error {
        MBucket got;
        if (vorn::Error re = vorn::testutil::readTree(tx, got)) return re;
        fault = vorn::testutil::firstDifference(want, got);
        if (auto problems = tx.Check(); !problems.empty()) {
            fault += " Check: " + vorn::testutil::joinErrors(problems);
        }
        return vorn::Error();
    });
    if (e) fault += " View: " + std::string(e.message());
    return fault;
}

TEST(IoErrors, EveryFailingCallOfACommitLeavesThePreviousStateAndAUsableHandle) {
    ScratchDir dir;
    const std::string path = dir.file("io.db");
    const std::string copy = dir.file("snapshot.db");
    int injected = 0;
    int64_t earlyPages = 0;
    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        const Base base = makeBase(sc, dir);
        earlyPages += base.earlyPages;
        ASSERT_GT(base.calls[kWritev], 0);
        ASSERT_GT(base.calls[kWrite], 0);
        ASSERT_GT(base.calls[kFdatasync], 1);
        for (const Fault& f : faultsFor(base.calls)) {
            SCOPED_TRACE(f.describe());
            writeFile(path, base.image);
            auto db = openDb(path);
            ASSERT_TRUE(db);
            auto inj = std::make_shared<Injector>();
            install(*db, inj);
            inj->arm(f);
            vorn::Error err = db->Update([&](vorn::Tx& t) { return applyOps(t, base.change); });
            ASSERT_EQ(inj->fired > 0, true) << "the fault was never reached";
            ++injected;
            ASSERT_TRUE(err) << "the commit reported success";
            EXPECT_NE(std::string(err.message()).find(f.text()), std::string::npos)
                << "error: " << err.message();

            // The file as it stands holds the previous state...
            writeFile(copy, readFile(path));
            EXPECT_EQ(verifyFile(copy, base.state, base.txid), "");
            // ...and so does the handle, which takes the next commit.
            EXPECT_EQ(handleHolds(*db, base.state), "");
            if (f.sticky) {
                EXPECT_TRUE(db->Update([&](vorn::Tx& t) { return applyOps(t, base.change); }))
                    << "a disk that keeps failing";
                EXPECT_EQ(handleHolds(*db, base.state), "");
            }
            inj->armed = false;
            EXPECT_FALSE(db->Update([&](vorn::Tx& t) { return applyOps(t, base.change); }));
            EXPECT_EQ(handleHolds(*db, base.changed), "");
            EXPECT_FALSE(db->Close());
            EXPECT_EQ(verifyFile(path, base.changed, 0), "");
        }
    }
    // The writes made while the commit still makes pages fail like the others.
    EXPECT_GT(earlyPages, 0);
    std::printf("io errors: %d injected failures\n", injected);
}

// A failed commit, then a closed handle: a fresh handle finds the previous state and
// commits on top of it.
TEST(IoErrors, AFreshHandleAfterAFailedCommitFindsThePreviousState) {
    ScratchDir dir;
    const std::string path = dir.file("io.db");
    const Base base = makeBase(kScenarios[2], dir);
    for (Kind k : {kWritev, kWrite, kFdatasync}) {
        for (int at : {1, base.calls[k]}) {  // the first and last data pages, the meta page's
            const Fault f{k, at, ENOSPC, false};
            SCOPED_TRACE(f.describe());
            writeFile(path, base.image);
            {
                auto db = openDb(path);
                auto inj = std::make_shared<Injector>();
                install(*db, inj);
                inj->arm(f);
                EXPECT_TRUE(db->Update([&](vorn::Tx& t) { return applyOps(t, base.change); }));
                EXPECT_FALSE(db->Close());
            }
            EXPECT_EQ(verifyFile(path, base.state, base.txid), "");
            auto db = openDb(path);
            EXPECT_FALSE(db->Update([&](vorn::Tx& t) { return applyOps(t, base.change); }));
            EXPECT_FALSE(db->Close());
            EXPECT_EQ(verifyFile(path, base.changed, 0), "");
        }
    }
}

// ---- the browser -----------------------------------------------------------------------

using browser_test::Browser;

// Every path and value of a model, all buckets opened.
std::string dump(const VornDB& m) {
    std::string out;
    std::function<void(const VornBucket&, const std::string&)> walk = [&](const VornBucket& b,
                                                                          const std::string& at) {
        const std::string here = at + "/" + b.name;
        out += here + "\n";
        for (const auto& p : b.pairs)
            out += here + "/" + std::string(p.key) + "=" + std::string(p.val) + "\n";
        for (const auto& c : b.buckets) walk(c, here);
    };
    for (const auto& b : m.buckets) walk(b, "");
    return out;
}

struct FailingBrowser {
    ScratchDir dir;
    std::string path = dir.file("browse.db");
    std::unique_ptr<vorn::DB> db;
    std::shared_ptr<Injector> inj = std::make_shared<Injector>();
    std::unique_ptr<Browser> b;

    FailingBrowser() {
        db = openDb(path);
        MBucket m;
        std::vector<Op> ops{{Op::CreateBucket, {}, "a", ""}};
        m.subs["a"];
        auto more = puts(m, {"a"}, 30, 300, "a");  // a page tree, not an inline bucket
        ops.insert(ops.end(), more.begin(), more.end());
        EXPECT_FALSE(db->Update([&](vorn::Tx& t) { return applyOps(t, ops); }));
        install(*db, inj);
        b = std::make_unique<Browser>(80, 60, refreshDatabase(*db).model, db.get());
        b->model().setExpanded({"a"}, true);
        b->draw();
    }
    ~FailingBrowser() {
        b.reset();
        if (db) (void)db->Close();
    }
    std::string footer() const {
        std::string r = b->row(59);  // below the last row of the tree
        while (!r.empty() && r.back() == ' ') r.pop_back();
        while (!r.empty() && r.front() == ' ') r.erase(r.begin());
        return r;
    }
    std::string fileDump() { return dump(*refreshDatabase(*db).model); }
    void editValue(const std::string& v) {
        b->screen->setCurrentPath({"a", "a1"});
        b->press(U'e');
        b->pressKey(term::KeyCtrlU);
        b->type(v);
        b->pressKey(term::KeyEnter);
    }
    void insertPair(const std::string& k) {
        b->screen->setCurrentPath({"a"});
        b->press(U'p');
        b->type(k);
        b->pressKey(term::KeyEnter);
        b->type("v");  // the value: the pair is made with it
        b->pressKey(term::KeyEnter);
    }
};

// The calls a clean edit makes, counted on a browser of its own.
std::array<int, kKinds> countCalls(const std::function<void(FailingBrowser&)>& edit) {
    FailingBrowser fb;
    fb.inj->arm(Fault{});
    edit(fb);
    return fb.inj->calls;
}

TEST(IoErrors, BrowserValueEditTellsTheFailureAndKeepsTheFileTree) {
    const auto calls = countCalls([](FailingBrowser& fb) { fb.editValue("changed"); });
    ASSERT_GT(calls[kWritev], 0);
    ASSERT_GT(calls[kWrite], 0);
    std::printf("browser value edit: %zu injected failures\n", faultsFor(calls).size());
    for (const Fault& f : faultsFor(calls)) {
        SCOPED_TRACE(f.describe());
        FailingBrowser fb;
        const std::string before = fb.fileDump();
        fb.inj->arm(f);
        fb.editValue("changed");
        ASSERT_GT(fb.inj->fired, 0);
        // The footer names the cause: the failed write's own text.
        EXPECT_EQ(fb.footer().rfind("Error occurred updating Pair: ", 0), 0u) << fb.footer();
        EXPECT_EQ(fb.b->screen->mode(), modeBrowse);
        // What the screen shows is what the file holds, before and after a reload.
        EXPECT_EQ(dump(*browser_test::shownModel(fb.b->model())), before);
        fb.b->screen->refreshDatabase();
        EXPECT_EQ(dump(*browser_test::shownModel(fb.b->model())), before);
        EXPECT_EQ(fb.fileDump(), before);

        fb.inj->armed = false;  // the disk recovers: the same edit goes through
        fb.editValue("changed");
        EXPECT_EQ(fb.footer(), "Pair updated!");
        EXPECT_EQ(fb.b->model().item({"a", "a1"}).value, "changed");
        EXPECT_EQ(refreshDatabase(*fb.db).model->getPairFromPath({"a", "a1"}).value->val,
                  "changed");
    }
}

TEST(IoErrors, BrowserInsertTellsTheFailureAndKeepsTheFileTree) {
    const auto calls = countCalls([](FailingBrowser& fb) { fb.insertPair("new"); });
    ASSERT_GT(calls[kWritev], 0);
    ASSERT_GT(calls[kWrite], 0);
    std::printf("browser insert: %zu injected failures\n", faultsFor(calls).size());
    for (const Fault& f : faultsFor(calls)) {
        SCOPED_TRACE(f.describe());
        FailingBrowser fb;
        const std::string before = fb.fileDump();
        fb.inj->arm(f);
        fb.insertPair("new");
        ASSERT_GT(fb.inj->fired, 0);
        EXPECT_NE(fb.footer().find(f.text()), std::string::npos) << fb.footer();
        EXPECT_NE(fb.footer().find("Could not create pair 'new' in a: "), std::string::npos)
            << fb.footer();
        EXPECT_EQ(fb.b->screen->mode(), modeBrowse);  // no value dialog for a pair not made
        EXPECT_EQ(dump(*browser_test::shownModel(fb.b->model())), before);
        EXPECT_EQ(fb.fileDump(), before);
        EXPECT_NE(fb.b->path(), (Path{"a", "new"}));
    }
}

}  // namespace
}  // namespace crash

namespace crash {
namespace {

// The meta page's sync fails and so does every write after it, the one that would put the
// older record back included: the handle and the file must still agree on one state, the
// previous or the new one, and the handle must take the next commit once the disk heals.
TEST(IoErrors, MetaSyncFailureWithTheRestoreFailingToo) {
    ScratchDir dir;
    const std::string path = dir.file("io.db");
    const std::string copy = dir.file("snapshot.db");
    const Base base = makeBase(kScenarios[0], dir);
    writeFile(path, base.image);
    auto db = openDb(path);
    ASSERT_TRUE(db);
    vorn::FileOps real = db->ops;
    int syncs = 0;
    bool dead = false;
    db->ops.fdatasync = [&, real] {
        if (++syncs == base.calls[kFdatasync]) {
            dead = true;
            return vorn::osError(EIO);
        }
        return real.fdatasync();
    };
    db->ops.writeAt = [&, real](const char* p, size_t n, int64_t off) -> vorn::Result<size_t> {
        if (dead) return {0, vorn::osError(EIO)};
        return real.writeAt(p, n, off);
    };
    db->ops.writevAt = [&, real](vorn::WriteParts parts, int64_t off) -> vorn::Result<size_t> {
        if (dead) return {0, vorn::osError(EIO)};
        return real.writevAt(parts, off);
    };
    EXPECT_TRUE(db->Update([&](vorn::Tx& t) { return applyOps(t, base.change); }));
    writeFile(copy, readFile(path));
    const std::string asPrevious = verifyFile(copy, base.state, base.txid);
    const std::string asNew = verifyFile(copy, base.changed, base.txid + 1);
    EXPECT_TRUE(asPrevious.empty() || asNew.empty()) << asPrevious << "\n" << asNew;
    const std::string handlePrevious = handleHolds(*db, base.state);
    const std::string handleNew = handleHolds(*db, base.changed);
    EXPECT_EQ(asPrevious.empty(), handlePrevious.empty())
        << "the file and the handle disagree: file " << (asPrevious.empty() ? "old" : "new")
        << ", handle " << (handlePrevious.empty() ? "old" : "new");
    EXPECT_TRUE(handlePrevious.empty() || handleNew.empty()) << handlePrevious << handleNew;

    db->ops = real;
    const MBucket now = asPrevious.empty() ? base.state : base.changed;
    MBucket next = now;
    next.subs["later"];
    EXPECT_FALSE(db->Update([](vorn::Tx& t) { return t.CreateBucket("later").err; }));
    EXPECT_EQ(handleHolds(*db, next), "");
    EXPECT_FALSE(db->Close());
    EXPECT_EQ(verifyFile(path, next, 0), "");
}

}  // namespace
}  // namespace crash
