// Power loss in the middle of commits. Every write, sync and truncate of a seeded sequence
// of commits is recorded; for every point of that sequence the file a power cut would
// leave is built: what was synced survives, of the writes since the last sync any subset
// survives, and a surviving write may be torn at any 512-byte boundary. Each such file
// must open in a fresh handle, pass the full check and hold exactly the last commit whose
// final sync returned, or the commit in flight when its meta page made it to the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash/crash_util.h"
#include "image_builder.h"

namespace crash {
namespace {

using testutil::readFile;
using testutil::writeFile;

constexpr size_t kSector = 512;

// A recorded sequence of commits and the states it went through.
struct Sequence {
    uint64_t seed = 0;
    int pageSize = 0;
    std::string base;               // the file before the recorded commits
    std::vector<MBucket> states;    // [0]: the base; [c]: after commit c
    std::vector<uint64_t> txids;    // the same, by transaction id
    std::vector<Event> events;      // every file operation of the commits
    std::vector<size_t> commitEnd;  // [c]: index past commit c's last event
    std::vector<long> metaEvent;    // [c]: index of commit c's meta page write
};

// What the seeded sequences exercised, so a change of the workload that stops reaching a
// case shows up as a failure rather than as a quietly weaker test.
struct Coverage {
    int64_t splits = 0, rebalances = 0;
    int inlineToTree = 0, treeToInline = 0;
    int multiPageFreelists = 0;
    int tornImages = 0, images = 0, crashWindows = 0, reusedAfterCrash = 0;
};

// The buckets (by path) that are page trees in a file image.
std::set<std::string> treeBuckets(const std::string& img, int pageSize) {
    auto lay = testutil::readLayout(img, static_cast<uint32_t>(pageSize));
    std::set<std::string> out;
    for (const auto& [id, p] : lay.pages) {
        if (!p.bucket.empty()) out.insert(p.bucket);
    }
    return out;
}

bool bucketExists(const MBucket& m, const std::string& slashPath) {
    const MBucket* b = &m;
    size_t at = 1;  // paths start with '/'
    while (at <= slashPath.size()) {
        size_t end = slashPath.find('/', at);
        if (end == std::string::npos) end = slashPath.size();
        auto it = b->subs.find(slashPath.substr(at, end - at));
        if (it == b->subs.end()) return false;
        b = &it->second;
        at = end + 1;
    }
    return true;
}

// Runs the setup (not recorded) and `commits` recorded commits of seed; "" or a fault.
std::string buildSequence(uint64_t seed, int commits, const ScratchDir& dir, Sequence& seq,
                          Coverage& cov, bool dropDataSyncs = false) {
    seq = Sequence{};
    seq.seed = seed;
    const std::string path = dir.file("seq.db");
    std::filesystem::remove(path);
    Workload wl(seed);
    const bool big = seed % 25 == 7;
    Profile prof;
    prof.big = big;
    MBucket model;
    {
        auto r = vorn::Open(path, 0600);
        if (r.err) return "open new file: " + std::string(r.err.message());
        const int setup = wl.range(0, 3);
        for (int i = 0; i < setup; ++i) {
            auto ops = wl.next(model, prof);
            if (auto e = r.value->Update([&](vorn::Tx& tx) { return applyOps(tx, ops); })) {
                return "setup commit: " + std::string(e.message());
            }
        }
        if (big) {
            auto ops = wl.bigBucket(model, "zbig", 600);
            if (auto e = r.value->Update([&](vorn::Tx& tx) { return applyOps(tx, ops); })) {
                return "big bucket: " + std::string(e.message());
            }
        }
        seq.pageSize = r.value->PageSize();
        (void)r.value->Close();
    }
    seq.base = readFile(path);
    seq.states.push_back(model);

    auto r = vorn::Open(path, 0600);
    if (r.err) return "reopen: " + std::string(r.err.message());
    vorn::DB& db = *r.value;
    {
        auto tx = db.Begin(false);
        seq.txids.push_back(tx.value->ID());
        (void)tx.value->Rollback();
    }
    seq.commitEnd.push_back(0);
    seq.metaEvent.push_back(-1);
    auto rec = std::make_shared<Recorder>();
    rec->dropDataSyncs = dropDataSyncs;
    record(db, rec);
    std::set<std::string> trees = treeBuckets(seq.base, seq.pageSize);
    for (int c = 1; c <= commits; ++c) {
        MBucket next = seq.states.back();
        std::vector<Op> ops;
        if (big && c == 1) {  // frees some 1200 pages: the free list spans three pages
            ops.push_back({Op::DeleteBucket, {}, "zbig", ""});
            next.subs.erase("zbig");
        }
        auto more = wl.next(next, prof);
        ops.insert(ops.end(), more.begin(), more.end());

        rec->commit = c;
        auto tx = db.Begin(true);
        if (tx.err) return "begin: " + std::string(tx.err.message());
        const uint64_t txid = tx.value->ID();
        if (auto e = applyOps(*tx.value, ops)) return "commit ops: " + std::string(e.message());
        const vorn::TxStats before = db.GetStats().TxStats;
        if (auto e = tx.value->Commit()) return "commit: " + std::string(e.message());
        const vorn::TxStats after = db.GetStats().TxStats;
        cov.splits += after.Split - before.Split;
        cov.rebalances += after.Rebalance - before.Rebalance;

        seq.states.push_back(std::move(next));
        seq.txids.push_back(txid);
        seq.commitEnd.push_back(rec->events.size());
        long meta = -1;
        for (size_t i = seq.commitEnd[static_cast<size_t>(c) - 1]; i < rec->events.size(); ++i) {
            if (rec->events[i].kind == Event::Write) meta = static_cast<long>(i);
        }
        if (meta < 0) return "commit " + std::to_string(c) + " wrote nothing";
        const Event& mw = rec->events[static_cast<size_t>(meta)];
        const auto P = static_cast<int64_t>(seq.pageSize);
        if (mw.offset != static_cast<int64_t>(txid % 2) * P ||
            mw.data.size() != static_cast<size_t>(P)) {
            return "commit " + std::to_string(c) + ": last write at " + std::to_string(mw.offset) +
                   " is not the meta page of txid " + std::to_string(txid);
        }
        seq.metaEvent.push_back(meta);

        const std::string img = readFile(path);
        std::set<std::string> now = treeBuckets(img, seq.pageSize);
        for (const auto& b : trees) {
            if (!now.count(b) && bucketExists(seq.states.back(), b)) cov.treeToInline++;
        }
        for (const auto& b : now) {
            if (!trees.count(b) && bucketExists(seq.states[seq.states.size() - 2], b)) {
                cov.inlineToTree++;
            }
        }
        trees = std::move(now);
        auto lay = testutil::readLayout(img, static_cast<uint32_t>(seq.pageSize));
        const size_t fl = static_cast<size_t>(lay.meta.freelist) * static_cast<size_t>(P);
        if (fl + 16 <= img.size() && testutil::getU(img, fl + 12, 4) > 0) {
            cov.multiPageFreelists++;
        }
    }
    if (auto e = db.Close()) return "close: " + std::string(e.message());
    seq.events = std::move(rec->events);

    // Replaying the record over the base must give the file as it stands: every change of
    // the file went through the recorded operations.
    std::string replay = seq.base;
    for (const Event& e : seq.events) applyEvent(replay, e);
    if (replay != readFile(path)) return "the recorded operations do not rebuild the file";
    return "";
}

// One way a window of unsynced operations may reach the disk.
struct Variant {
    enum Mode { Drop, Whole, Torn };
    std::vector<Mode> modes;                 // per operation of the window
    std::vector<std::vector<bool>> sectors;  // per torn write: which sectors survive
    std::string describe() const {
        std::string s;
        for (size_t i = 0; i < modes.size(); ++i) {
            s += modes[i] == Drop ? '-' : modes[i] == Whole ? '+' : '~';
            if (modes[i] == Torn) {
                s += '[';
                for (bool b : sectors[i]) s += b ? '1' : '0';
                s += ']';
            }
        }
        return s;
    }
};

std::vector<bool> tornSectors(std::mt19937_64& rng, size_t bytes) {
    const size_t n = (bytes + kSector - 1) / kSector;
    std::vector<bool> mask(n, false);
    if (n < 2) return mask;
    const size_t cut = std::uniform_int_distribution<size_t>(1, n - 1)(rng);
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:  // the first sectors reached the disk
            for (size_t i = 0; i < cut; ++i) mask[i] = true;
            break;
        case 1:  // the last ones did
            for (size_t i = cut; i < n; ++i) mask[i] = true;
            break;
        default:  // any of them, in any order
            for (size_t i = 0; i < n; ++i) mask[i] = (rng() & 1) != 0;
            break;
    }
    return mask;
}

struct Limits {
    size_t exhaustive;  // windows of at most this many operations: every subset
    int samples;        // random variants per window, tears included
    bool allTears;      // a single-write window: every prefix and suffix tear
};

std::vector<Variant> variants(const std::vector<const Event*>& ops, std::mt19937_64& rng,
                              const Limits& lim) {
    std::vector<Variant> out;
    const size_t t = ops.size();
    auto blank = [&] {
        Variant v;
        v.modes.assign(t, Variant::Drop);
        v.sectors.assign(t, {});
        return v;
    };
    if (t <= lim.exhaustive) {
        for (uint64_t mask = 0; mask < (uint64_t{1} << t); ++mask) {
            Variant v = blank();
            for (size_t i = 0; i < t; ++i) {
                if (mask >> i & 1) v.modes[i] = Variant::Whole;
            }
            out.push_back(std::move(v));
        }
    } else {
        out.push_back(blank());
        Variant all = blank();
        std::fill(all.modes.begin(), all.modes.end(), Variant::Whole);
        out.push_back(std::move(all));
    }
    auto tearable = [&](size_t i) {
        return ops[i]->kind == Event::Write && ops[i]->data.size() > kSector;
    };
    if (lim.allTears && t == 1 && tearable(0)) {
        const size_t n = (ops[0]->data.size() + kSector - 1) / kSector;
        for (size_t cut = 1; cut < n; ++cut) {
            for (int suffix = 0; suffix < 2; ++suffix) {
                Variant v = blank();
                v.modes[0] = Variant::Torn;
                v.sectors[0].assign(n, suffix != 0);
                for (size_t s = 0; s < cut; ++s) v.sectors[0][s] = suffix == 0;
                out.push_back(std::move(v));
            }
        }
    }
    for (int s = 0; s < lim.samples; ++s) {
        Variant v = blank();
        for (size_t i = 0; i < t; ++i) {
            if (rng() % 10 < 6) {
                v.modes[i] = Variant::Whole;
                if (tearable(i) && rng() % 2 == 0) {
                    v.modes[i] = Variant::Torn;
                    v.sectors[i] = tornSectors(rng, ops[i]->data.size());
                }
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::string build(const std::string& durable, const std::vector<const Event*>& ops,
                  const Variant& v) {
    std::string img = durable;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (v.modes[i] == Variant::Drop) continue;
        if (v.modes[i] == Variant::Whole) {
            applyEvent(img, *ops[i]);
            continue;
        }
        const std::string& d = ops[i]->data;
        for (size_t s = 0; s < v.sectors[i].size(); ++s) {
            if (!v.sectors[i][s]) continue;
            const size_t at = s * kSector;
            applyWrite(img, ops[i]->offset + static_cast<int64_t>(at),
                       std::string_view(d).substr(at, kSector));
        }
    }
    return img;
}

// After a crash the file must take further commits: one more pair, then the full check.
std::string commitOnRecovered(const std::string& path, MBucket want) {
    auto r = vorn::Open(path, 0600);
    if (r.err) return "reopen for a commit: " + std::string(r.err.message());
    vorn::Error e = r.value->Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("after-crash");
        if (b.err) return b.err;
        return b.value->Put("k", std::string(3000, 'x'));
    });
    (void)r.value->Close();
    if (e) return "commit after the crash: " + std::string(e.message());
    want.subs["after-crash"].pairs["k"] = std::string(3000, 'x');
    std::string fault = verifyFile(path, want, 0);
    return fault.empty() ? "" : "after a further commit: " + fault;
}

// Every crash point of seq; the faults found (at most a few).
std::vector<std::string> crashAll(const Sequence& seq, const ScratchDir& dir, const Limits& lim,
                                  Coverage& cov) {
    std::vector<std::string> faults;
    std::mt19937_64 rng(seq.seed * 7919 + 1);
    const std::string path = dir.file("crash.db");
    const int commits = static_cast<int>(seq.states.size()) - 1;
    std::string durable = seq.base;
    size_t ws = 0;
    for (size_t i = 0; i <= seq.events.size() && faults.size() < 3; ++i) {
        if (i < seq.events.size() && seq.events[i].kind != Event::Sync) continue;
        std::vector<const Event*> ops;
        for (size_t j = ws; j < i; ++j) ops.push_back(&seq.events[j]);
        const bool last = i == seq.events.size();
        if (!ops.empty() || last) {
            cov.crashWindows++;
            int committed = 0;
            while (committed < commits && seq.commitEnd[static_cast<size_t>(committed) + 1] <= ws) {
                ++committed;
            }
            const long meta =
                committed < commits ? seq.metaEvent[static_cast<size_t>(committed) + 1] : -1;
            for (const Variant& v : variants(ops, rng, lim)) {
                // The commit in flight is the state iff its meta page's first sector, which
                // holds the whole record, reached the disk.
                int want = committed;
                if (meta >= static_cast<long>(ws) && meta < static_cast<long>(i)) {
                    const size_t k = static_cast<size_t>(meta) - ws;
                    if (v.modes[k] == Variant::Whole ||
                        (v.modes[k] == Variant::Torn && v.sectors[k][0])) {
                        want = committed + 1;
                    }
                }
                for (auto m : v.modes) cov.tornImages += m == Variant::Torn ? 1 : 0;
                writeFile(path, build(durable, ops, v));
                cov.images++;
                const auto w = static_cast<size_t>(want);
                std::string fault = verifyFile(path, seq.states[w], seq.txids[w]);
                if (fault.empty() && cov.images % 8 == 0) {
                    fault = commitOnRecovered(path, seq.states[w]);
                    cov.reusedAfterCrash++;
                }
                if (!fault.empty()) {
                    faults.push_back("seed " + std::to_string(seq.seed) + ", crash before event " +
                                     std::to_string(i) + " (window " + std::to_string(ws) + ".." +
                                     std::to_string(i) + ", commits done " +
                                     std::to_string(committed) + ", variant " + v.describe() +
                                     ", want state " + std::to_string(want) + "): " + fault);
                    break;
                }
            }
        }
        for (const Event* e : ops) applyEvent(durable, *e);
        ws = i + 1;
    }
    return faults;
}

TEST(PowerLoss, EveryCrashPointOfSeededCommitSequences) {
    const int soak = soakFactor();
    const int seeds = 200 * soak;
    const int commits = soak > 1 ? 8 : 4;
    const Limits lim{soak > 1 ? size_t{8} : size_t{3}, soak > 1 ? 24 : 4, soak > 1};
    ScratchDir dir;
    Coverage cov;
    std::vector<std::string> faults;
    for (int s = 0; s < seeds && faults.size() < 10; ++s) {
        Sequence seq;
        const auto seed = static_cast<uint64_t>(s) + 1;
        std::string err = buildSequence(seed, commits, dir, seq, cov);
        if (!err.empty()) {
            faults.push_back("seed " + std::to_string(seed) + ": " + err);
            continue;
        }
        auto f = crashAll(seq, dir, lim, cov);
        faults.insert(faults.end(), f.begin(), f.end());
    }
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
    std::printf(
        "power loss: %d sequences, %d crash windows, %d file images (%d with torn writes, %d "
        "committed to afterwards); splits %lld, rebalances %lld, inline->tree %d, "
        "tree->inline %d, multi-page free lists %d\n",
        seeds, cov.crashWindows, cov.images, cov.tornImages, cov.reusedAfterCrash,
        static_cast<long long>(cov.splits), static_cast<long long>(cov.rebalances),
        cov.inlineToTree, cov.treeToInline, cov.multiPageFreelists);
    // The sequences must reach every case they are meant to.
    EXPECT_GT(cov.splits, 0);
    EXPECT_GT(cov.rebalances, 0);
    EXPECT_GT(cov.inlineToTree, 0);
    EXPECT_GT(cov.treeToInline, 0);
    EXPECT_GT(cov.multiPageFreelists, 0);
    EXPECT_GT(cov.tornImages, 0);
}

// A power cut while a new file is being laid out. The writes and syncs of the layout are
// recorded; at a cut, what was written before the last sync is on the disk, and of the
// writes since then any set of 512-byte sectors. Such a file must give a clear error or
// open as an empty, consistent database: the meta pages may reach the disk only after the
// pages they point to.
TEST(PowerLoss, TornLayoutOfANewFile) {
    ScratchDir dir;
    struct Write {
        int64_t off;
        std::string bytes;
    };
    std::vector<std::vector<Write>> groups(1);  // writes between two syncs
    {
        vorn::Options o;
        o.WrapOps = [&groups](vorn::FileOps& ops) {
            auto write = ops.writeAt;
            ops.writeAt = [&groups, write](const char* d, size_t n, int64_t off) {
                groups.back().push_back({off, std::string(d, n)});
                return write(d, n, off);
            };
            auto sync = ops.fdatasync;
            ops.fdatasync = [&groups, sync] {
                groups.emplace_back();
                return sync();
            };
        };
        auto r = vorn::Open(dir.file("fresh.db"), 0600, &o);
        ASSERT_FALSE(r.err) << r.err.message();
        (void)r.value->Close();
    }
    const size_t fileSize = readFile(dir.file("fresh.db")).size();
    std::mt19937_64 rng(99);
    std::vector<std::string> images;
    std::string durable;
    for (const auto& pending : groups) {
        // The sectors of this group's writes, in write order.
        std::vector<std::pair<int64_t, std::string>> sectors;
        for (const Write& w : pending) {
            for (size_t at = 0; at < w.bytes.size(); at += kSector) {
                sectors.push_back({w.off + static_cast<int64_t>(at), w.bytes.substr(at, kSector)});
            }
        }
        const size_t n = sectors.size();
        std::vector<std::vector<bool>> masks;
        masks.push_back(std::vector<bool>(n, false));
        for (size_t cut = 1; cut <= n; ++cut) {  // every prefix and suffix
            std::vector<bool> m(n, false);
            for (size_t i = 0; i < cut; ++i) m[i] = true;
            masks.push_back(m);
            m.flip();
            masks.push_back(m);
        }
        for (int i = 0; n > 0 && i < 100 * soakFactor(); ++i) {
            std::vector<bool> m(n);
            for (size_t k = 0; k < n; ++k) m[k] = (rng() & 1) != 0;
            masks.push_back(std::move(m));
        }
        auto apply = [](std::string& img, int64_t off, const std::string& bytes) {
            const size_t end = static_cast<size_t>(off) + bytes.size();
            if (img.size() < end) img.resize(end, '\0');
            img.replace(static_cast<size_t>(off), bytes.size(), bytes);
        };
        for (const auto& m : masks) {
            std::string img = durable;
            img.resize(std::max(img.size(), fileSize), '\0');
            for (size_t k = 0; k < n; ++k) {
                if (m[k]) apply(img, sectors[k].first, sectors[k].second);
            }
            images.push_back(std::move(img));
        }
        for (const Write& w : pending) apply(durable, w.off, w.bytes);
    }
    ASSERT_GE(groups.size(), 2u) << "the layout of a new file is never synced";
    const std::string path = dir.file("torn.db");
    int opened = 0, refused = 0, damaged = 0;
    for (const std::string& img : images) {
        writeFile(path, img);
        auto r = vorn::Open(path, 0600);
        if (r.err) {
            EXPECT_FALSE(r.err.message().empty());
            ++refused;
            continue;
        }
        std::string fault;
        vorn::Error e = r.value->View([&](vorn::Tx& tx) -> vorn::Error {
            MBucket got;
            if (vorn::Error re = vorn::testutil::readTree(tx, got)) return re;
            if (!tx.Check().empty()) return vorn::errorf("check failed");
            if (!(got == MBucket{})) fault = "a new file that holds something";
            return vorn::Error();
        });
        EXPECT_EQ(fault, "");
        if (e) {
            ++damaged;  // opens, then reports the damage when read
        } else {
            ++opened;
        }
        (void)r.value->Close();
    }
    std::printf("torn new files: %d open empty, %d refused at open, %d damaged when read\n", opened,
                refused, damaged);
    // A torn layout holds only zeros and layout bytes: the next writer lays it out again,
    // so none is refused any more.
    EXPECT_GT(opened, 0);
    EXPECT_EQ(refused, 0);
    // A half-made file must open whole or not at all: the meta pages belong on the disk
    // only after the pages they point to.
    EXPECT_EQ(damaged, 0);
}

// A commit whose meta page sync fails puts the older record back. A power cut at any point
// of that, or of the next commit, must find a whole state: before the put-back is synced
// the failed commit's meta page may have reached the disk; after it, never.
TEST(PowerLoss, FailedMetaSyncThenTheNextCommit) {
    ScratchDir dir;
    int images = 0;
    for (uint64_t seed = 1; seed <= static_cast<uint64_t>(20 * soakFactor()); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string path = dir.file("fail.db");
        std::filesystem::remove(path);
        Workload wl(seed);
        Profile prof;
        MBucket base;
        {
            auto r = vorn::Open(path, 0600);
            ASSERT_FALSE(r.err);
            for (int i = 0; i < 3; ++i) {
                auto ops = wl.next(base, prof);
                ASSERT_FALSE(r.value->Update([&](vorn::Tx& tx) { return applyOps(tx, ops); }));
            }
            (void)r.value->Close();
        }
        const std::string baseImg = readFile(path);
        MBucket failed = base, next = base;
        const auto failedOps = wl.next(failed, prof);
        const auto nextOps = wl.next(next, prof);

        auto r = vorn::Open(path, 0600);
        ASSERT_FALSE(r.err);
        vorn::DB& db = *r.value;
        auto rec = std::make_shared<Recorder>();
        record(db, rec);
        vorn::FileOps recorded = db.ops;
        int syncs = 0;
        // The commit's second data sync is its meta page's: it fails and is no barrier.
        db.ops.fdatasync = [&, recorded]() -> vorn::Error {
            if (++syncs == 2) return vorn::osError(EIO);
            return recorded.fdatasync();
        };
        rec->commit = 1;
        ASSERT_TRUE(db.Update([&](vorn::Tx& tx) { return applyOps(tx, failedOps); }));
        const size_t restored = rec->events.size();  // past the put-back's sync
        ASSERT_EQ(rec->events.back().kind, Event::Sync);
        ASSERT_GE(restored, 3u);
        const Event& meta = rec->events[restored - 3];
        const Event& putBack = rec->events[restored - 2];
        ASSERT_TRUE(meta.kind == Event::Write && putBack.kind == Event::Write &&
                    meta.offset == putBack.offset && meta.data != putBack.data)
            << "the older meta record was not put back";
        rec->commit = 2;
        ASSERT_FALSE(db.Update([&](vorn::Tx& tx) { return applyOps(tx, nextOps); }));
        ASSERT_FALSE(db.Close());
        const std::vector<Event> events = rec->events;

        std::mt19937_64 rng(seed);
        const Limits lim{4, 6, false};
        std::string durable = baseImg;
        size_t ws = 0;
        const std::string img = dir.file("img.db");
        for (size_t i = 0; i <= events.size(); ++i) {
            if (i < events.size() && events[i].kind != Event::Sync) continue;
            std::vector<const Event*> ops;
            for (size_t j = ws; j < i; ++j) ops.push_back(&events[j]);
            std::vector<const MBucket*> allowed;
            if (i == events.size()) {
                allowed = {&next};
            } else if (i < restored) {
                allowed = {&base, &failed};
            } else {
                allowed = {&base, &next};
            }
            for (const Variant& v : variants(ops, rng, lim)) {
                writeFile(img, build(durable, ops, v));
                ++images;
                std::string faults;
                bool ok = false;
                for (const MBucket* want : allowed) {
                    std::string f = verifyFile(img, *want, 0);
                    if (f.empty()) {
                        ok = true;
                        break;
                    }
                    faults += f + "\n";
                }
                ASSERT_TRUE(ok) << "crash before event " << i << ", variant " << v.describe()
                                << ":\n"
                                << faults;
            }
            for (const Event* e : ops) applyEvent(durable, *e);
            ws = i + 1;
        }
    }
    std::printf("failed meta sync, then a crash: %d file images\n", images);
}

// The harness itself: an engine that wrote its meta page without first syncing the data
// pages would lose commits, and the crash states must show it.
TEST(PowerLoss, HarnessFindsAMissingDataSync) {
    ScratchDir dir;
    Coverage cov;
    const Limits lim{3, 4, false};
    int caught = 0;
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        Sequence seq;
        ASSERT_EQ(buildSequence(seed, 4, dir, seq, cov, true), "");
        if (!crashAll(seq, dir, lim, cov).empty()) ++caught;
    }
    EXPECT_GE(caught, 8) << "sequences of 10 whose lost data sync was noticed";
}

}  // namespace
}  // namespace crash
