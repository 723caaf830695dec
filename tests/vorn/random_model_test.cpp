// Seeded random sequences of edits, committed or rolled back, compared after every commit
// with a plain in-memory model of the tree. StrictMode checks every commit; Tx::Check()
// must stay empty; the file is reopened now and then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_peer.h"
#include "vorn/engine_test_util.h"
#include "vorn/stop.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using testutil::MBucket;
using testutil::printable;

// What the runs went through, so that a change of the knobs cannot quietly leave the
// interesting cases out.
struct Coverage {
    int64_t splits = 0, rebalances = 0, commits = 0, rollbacks = 0, reopens = 0;
    int64_t toPageTree = 0, toInline = 0;  // committed buckets crossing the inline limit
    int64_t overflowValues = 0;            // committed values larger than a page
    int64_t remappedNodes = 0;             // nodes whose mapped bytes a remap inside a commit moved
    int64_t keptPages = 0;                 // nodes spilled onto the page they were read from
    int64_t laidPages = 0;                 // big pairs written from the buffer their put made
    int64_t leafDrops = 0;                 // leaves of one pair freed by its delete unread
    int64_t leafDropRuns = 0;              // of those, found beside the one before
    int64_t pageRuns = 0;                  // pages a commit took from its run of adjacent pages
    int64_t earlyPages = 0;                // pages written while their commit made the rest
};

struct Knobs {
    int transactions;      // write transactions per run
    int maxOpsPerTx;       // edits in one transaction
    uint64_t reopenEvery;  // reopen the file about every this many transactions
    int maxDepth;          // deepest nested bucket
    size_t largeNode = 0;  // when set: elements past which a transaction splits a node early
    int bigPercent = 0;    // share of values over half a page, beyond the usual few
    bool regions = false;  // page buffers reused from one transaction to the next
    // When set: synced commits, whose pages are written in batches of this many bytes
    // while the commit makes the rest.
    size_t earlyChunk = 0;
    // Share of the deletes of a batch followed by a read, a count or a put before the next.
    int betweenDeletes = 0;
};

class RandomRun {
  public:
    RandomRun(uint64_t seed, Knobs knobs, const std::string& path, Coverage& cov)
        : seed_(seed), knobs_(knobs), path_(path), rng_(seed), cov_(cov) {}

    // Runs the whole sequence; returns "" or a description of the first fault.
    std::string run() {
        // An engine stop ends the process: say first where the sequence was.
        setStopHandler([this] {
            std::fprintf(stderr, "stopped at %s%s\n", where().c_str(), opLog().c_str());
        });
        struct ClearStop {
            ~ClearStop() { setStopHandler(nullptr); }
        } clearStop;
        if (auto f = openDb(); !f.empty()) return f;
        for (step_ = 0; step_ < knobs_.transactions; ++step_) {
            if (auto f = oneTransaction(); !f.empty()) return where() + f + opLog();
            if (auto f = verify("after commit"); !f.empty()) return where() + f + opLog();
            if (uniform(knobs_.reopenEvery) == 0) {
                countStats();
                ++cov_.reopens;
                if (Error e = db_->Close()) return where() + "Close: " + std::string(e.message());
                db_.reset();
                if (auto f = openDb(); !f.empty()) return where() + f;
                if (auto f = verify("after reopen"); !f.empty()) return where() + f + opLog();
            }
        }
        countStats();
        Error e = db_->Close();
        return e ? where() + "final Close: " + std::string(e.message()) : "";
    }

  private:
    std::string where() const {
        return "seed " + std::to_string(seed_) + ", transaction " + std::to_string(step_) + ": ";
    }
    std::string opLog() const {
        std::string s = "\nedits of the last transaction:";
        for (const auto& l : log_) s += "\n  " + l;
        return s;
    }

    uint64_t uniform(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(int percent) { return static_cast<int>(uniform(100)) < percent; }

    std::string openDb() {
        Options o;
        o.StrictMode = true;
        // Syncs cannot be observed from inside the process; the fault tests cover them.
        o.NoSync = knobs_.earlyChunk == 0;
        auto r = Open(path_, 0600, &o);
        if (r.err) return "Open: " + std::string(r.err.message());
        db_ = std::move(r.value);
        if (knobs_.largeNode) TestPeer::setLargeNode(*db_, knobs_.largeNode);
        if (knobs_.regions) TestPeer::useRegions(*db_);
        if (knobs_.earlyChunk) TestPeer::setEarlyChunk(*db_, knobs_.earlyChunk);
        return "";
    }

    // ---- random material ----

    std::string randomKey() {
        switch (uniform(10)) {
            case 0: {  // binary bytes, including 0x00 and 0xff
                std::string k(1 + uniform(8), '\0');
                for (auto& c : k) c = static_cast<char>(uniform(256));
                return k;
            }
            case 1:  // long keys make fat branch pages
                return "long-" +
                       std::string(100 + uniform(900), static_cast<char>('a' + uniform(3)));
            case 2:
            case 3: {  // small alphabet: prefixes and collisions
                std::string k(1 + uniform(4), 'a');
                for (auto& c : k) c = static_cast<char>('a' + uniform(3));
                return k;
            }
            default: {
                char buf[32];
                std::snprintf(buf, sizeof buf, "k%06llu",
                              static_cast<unsigned long long>(uniform(3000)));
                return buf;
            }
        }
    }

    // Values whose bytes depend on the seed and the position, so a value read from the
    // wrong place does not match by accident.
    std::string randomValue() {
        size_t n;
        // Drawn only when asked for, so that the other runs keep their sequences.
        if (knobs_.bigPercent > 0 && chance(knobs_.bigPercent)) {
            const auto P = static_cast<size_t>(db_->PageSize());
            n = P / 2 + uniform(3 * P);
        } else {
            switch (uniform(12)) {
                case 0:
                    n = 0;
                    break;
                case 1:
                    n = 2000 + uniform(14000);
                    break;  // overflow pages
                case 2:
                case 3:
                    n = 100 + uniform(600);
                    break;
                default:
                    n = uniform(40);
                    break;
            }
        }
        std::string v(n, '\0');
        uint64_t x = rng_();
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((x >> ((i % 8) * 8)) + i);
        return v;
    }

    // Values must stay valid until the transaction ends.
    std::string_view keep(std::string s) {
        arena_.push_back(std::move(s));
        return arena_.back();
    }

    // A random bucket path in the working model, possibly the root (empty path).
    std::vector<std::string> randomBucketPath(bool allowRoot) {
        std::vector<std::string> path;
        const MBucket* b = &work_;
        while (true) {
            if (b->subs.empty()) break;
            if (!path.empty() && chance(35)) break;
            if (path.empty() && allowRoot && chance(15)) break;
            auto it = b->subs.begin();
            std::advance(it, static_cast<long>(uniform(b->subs.size())));
            path.push_back(it->first);
            b = &it->second;
        }
        return path;
    }

    MBucket& modelAt(const std::vector<std::string>& path) {
        MBucket* b = &work_;
        for (const auto& n : path) b = &b->subs.at(n);
        return *b;
    }

    // The engine's handle for a model path (not the root).
    vorn::Bucket* engineAt(Tx& tx, const std::vector<std::string>& path) {
        vorn::Bucket* b = tx.Bucket(path.at(0));
        for (size_t i = 1; b != nullptr && i < path.size(); ++i) b = b->SubBucket(path[i]);
        return b;
    }

    static std::string show(const std::vector<std::string>& path) {
        std::string s;
        for (const auto& n : path) s += "/" + printable(n, 16);
        return s.empty() ? "/" : s;
    }

    // ---- one transaction ----

    std::string oneTransaction() {
        log_.clear();
        work_ = committed_;
        auto r = db_->Begin(true);
        if (r.err) return "Begin(true): " + std::string(r.err.message());
        Tx& tx = *r.value;
        int ops = 1 + static_cast<int>(uniform(static_cast<uint64_t>(knobs_.maxOpsPerTx)));
        std::string fault;
        for (int i = 0; i < ops && fault.empty(); ++i) fault = oneEdit(tx);
        if (fault.empty() && chance(10))
            fault = compareIn(tx, work_, "inside the writable transaction");
        if (!fault.empty()) {
            (void)tx.Rollback();  // the fault found is the report
            return fault;
        }
        std::string f;
        if (chance(12)) {
            log_.push_back("rollback");
            ++cov_.rollbacks;
            if (Error e = tx.Rollback()) f = "Rollback: " + std::string(e.message());
        } else {
            log_.push_back("commit");
            if (Error e = tx.Commit()) {
                f = "Commit: " + std::string(e.message());
            } else {
                committed_ = work_;
                ++cov_.commits;
                noteShapes();
            }
        }
        r.value.reset();
        arena_.clear();
        return f;
    }

    std::string oneEdit(Tx& tx) {
        const int pick = static_cast<int>(uniform(100));
        if (pick < 8 || work_.subs.empty()) return createBucket(tx);
        auto path = randomBucketPath(false);
        vorn::Bucket* b = engineAt(tx, path);
        if (b == nullptr) return "no handle for bucket " + show(path);
        MBucket& m = modelAt(path);
        if (pick < 40) return putOne(*b, m, path);
        if (pick < 52) return putMany(*b, m, path);
        if (pick < 66) return deleteOne(*b, m, path);
        if (pick < 76) return deleteMany(*b, m, path);
        if (pick < 82) return deleteBucket(tx, path);
        if (pick < 90) return misuse(*b, m, path);
        return getSome(*b, m, path);
    }

    std::string createBucket(Tx& tx) {
        std::vector<std::string> parent;
        if (!work_.subs.empty() && chance(70)) parent = randomBucketPath(true);
        if (static_cast<int>(parent.size()) >= knobs_.maxDepth) parent.pop_back();
        std::string name = chance(50) ? "b" + std::to_string(uniform(12)) : randomKey();
        MBucket& pm = modelAt(parent);
        Result<vorn::Bucket*> r;
        if (parent.empty()) {
            r = tx.CreateBucket(name);
        } else {
            vorn::Bucket* pb = engineAt(tx, parent);
            if (pb == nullptr) return "no handle for bucket " + show(parent);
            r = pb->CreateBucket(name);
        }
        log_.push_back("create bucket " + show(parent) + " " + printable(name));
        const Error want = pm.subs.count(name)    ? ErrBucketExists
                           : pm.pairs.count(name) ? ErrIncompatibleValue
                                                  : Error();
        if (!(r.err == want)) {
            return "CreateBucket " + printable(name) + " in " + show(parent) + ": got \"" +
                   std::string(r.err.message()) + "\", want \"" + std::string(want.message()) +
                   "\"";
        }
        if (!r.err) {
            if (r.value == nullptr) return "CreateBucket gave no bucket";
            pm.subs[name];
        }
        return "";
    }

    std::string putOne(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path) {
        std::string key = randomKey();
        if (chance(40) && !m.pairs.empty()) {  // overwrite, often with another size
            auto it = m.pairs.begin();
            std::advance(it, static_cast<long>(uniform(m.pairs.size())));
            key = it->first;
        }
        std::string_view k = keep(key), v = keep(randomValue());
        log_.push_back("put " + show(path) + " " + printable(k) + " (" + std::to_string(v.size()) +
                       " bytes)");
        Error e = b.Put(k, v);
        if (m.subs.count(key)) {
            if (!(e == ErrIncompatibleValue)) {
                return "Put over bucket " + printable(key) + ": got \"" + std::string(e.message()) +
                       "\"";
            }
            return "";
        }
        if (e) return "Put " + printable(key) + ": " + std::string(e.message());
        m.pairs[key] = std::string(v);
        if (b.Get(k) != Bytes(v)) return "Get right after Put " + printable(key) + " differs";
        return "";
    }

    // A run of keys in one go: splits, new levels, inline buckets becoming page trees.
    // Long keys make branch pages hold few children, so trees get three or more levels
    // and later deletes merge branch nodes too.
    std::string putMany(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path) {
        const int n = 20 + static_cast<int>(uniform(chance(20) ? 1500 : 300));
        const bool shuffled = chance(50);
        size_t vsize = chance(15) ? 300 + uniform(1500) : uniform(64);
        if (knobs_.bigPercent > 0 && chance(knobs_.bigPercent)) {
            vsize = static_cast<size_t>(db_->PageSize()) / 2 + uniform(10000);
        }
        const uint64_t start = uniform(5000);
        const std::string pad = chance(25) ? std::string(300 + uniform(500), 'p') : "";
        log_.push_back("put " + std::to_string(n) + " keys from " + std::to_string(start) +
                       (shuffled ? " shuffled" : " in order") +
                       (pad.empty() ? "" : " with long keys") + " in " + show(path));
        std::vector<uint64_t> order(static_cast<size_t>(n));
        for (size_t i = 0; i < order.size(); ++i) order[i] = start + i;
        if (shuffled) std::shuffle(order.begin(), order.end(), rng_);
        for (uint64_t x : order) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "k%06llu", static_cast<unsigned long long>(x));
            std::string key = pad.empty() ? buf : "L" + pad + buf;
            if (m.subs.count(key)) continue;
            std::string val(vsize, static_cast<char>('A' + x % 26));
            if (!val.empty()) val[0] = static_cast<char>(x);
            std::string_view k = keep(key), v = keep(val);
            if (Error e = b.Put(k, v)) return "Put " + key + ": " + std::string(e.message());
            m.pairs[key] = val;
        }
        return "";
    }

    std::string deleteOne(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path) {
        std::string key = randomKey();
        if (chance(75) && !m.pairs.empty()) {
            auto it = m.pairs.begin();
            std::advance(it, static_cast<long>(uniform(m.pairs.size())));
            key = it->first;
        }
        log_.push_back("delete " + show(path) + " " + printable(key));
        Error e = b.Delete(key);
        if (m.subs.count(key)) {
            if (!(e == ErrIncompatibleValue)) {
                return "Delete of bucket " + printable(key) + ": got \"" +
                       std::string(e.message()) + "\"";
            }
        } else if (m.pairs.count(key)) {
            if (e) return "Delete " + printable(key) + ": " + std::string(e.message());
            m.pairs.erase(key);
        } else if (e && !(e == ErrIncompatibleValue)) {
            // A missing key right before a nested bucket may give ErrIncompatibleValue.
            return "Delete of missing " + printable(key) + ": " + std::string(e.message());
        }
        if (!b.Get(key).isNull()) return "Get after Delete " + printable(key) + " is not absent";
        return "";
    }

    // Drops most pairs of a bucket, or a contiguous range: underfilled nodes, merges,
    // collapsing roots, page trees turning back into inline buckets.
    std::string deleteMany(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path) {
        if (m.pairs.empty()) return "";
        const int mode = static_cast<int>(uniform(3));
        std::vector<std::string> victims;
        if (mode == 0) {  // nearly everything
            for (const auto& [k, v] : m.pairs) {
                if (!chance(5)) victims.push_back(k);
            }
        } else if (mode == 1) {  // a range
            auto it = m.pairs.begin();
            std::advance(it, static_cast<long>(uniform(m.pairs.size())));
            for (size_t n = uniform(m.pairs.size()) + 1; it != m.pairs.end() && n > 0; ++it, --n) {
                victims.push_back(it->first);
            }
        } else {  // every other key
            bool take = chance(50);
            for (const auto& [k, v] : m.pairs) {
                if (take) victims.push_back(k);
                take = !take;
            }
        }
        log_.push_back("delete " + std::to_string(victims.size()) + " of " +
                       std::to_string(m.pairs.size()) + " pairs (mode " + std::to_string(mode) +
                       ") in " + show(path));
        for (const auto& k : victims) {
            if (Error e = b.Delete(k))
                return "Delete " + printable(k) + ": " + std::string(e.message());
            m.pairs.erase(k);
            if (knobs_.betweenDeletes > 0 && chance(knobs_.betweenDeletes)) {
                if (auto f = betweenDeletes(b, m, path, k); !f.empty()) return f;
            }
        }
        return "";
    }

    // Something else than a delete in the middle of a batch of them: it must see the
    // deletes so far, and the deletes after it must still take effect.
    std::string betweenDeletes(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path,
                               const std::string& deleted) {
        switch (uniform(4)) {
            case 0: {
                if (!b.Get(deleted).isNull()) return "Get of deleted " + printable(deleted);
                if (m.pairs.empty()) return "";
                auto it = m.pairs.begin();
                std::advance(it, static_cast<long>(uniform(m.pairs.size())));
                if (b.Get(it->first) != Bytes(it->second))
                    return "Get " + printable(it->first) + " between deletes differs";
                return "";
            }
            case 1: {  // the next keys, pairs and buckets alike
                std::vector<std::string> want;
                auto p = m.pairs.lower_bound(deleted);
                auto q = m.subs.lower_bound(deleted);
                while (want.size() < 3 && (p != m.pairs.end() || q != m.subs.end())) {
                    if (q == m.subs.end() || (p != m.pairs.end() && p->first < q->first)) {
                        want.push_back((p++)->first);
                    } else {
                        want.push_back((q++)->first);
                    }
                }
                auto c = b.Cursor();
                auto kv = c.Seek(deleted);
                for (const std::string& w : want) {
                    if (kv.first.isNull() || kv.first.str() != w)
                        return "Seek " + printable(deleted) + " between deletes: not " +
                               printable(w);
                    kv = c.Next();
                }
                if (want.size() < 3 && !kv.first.isNull())
                    return "Seek " + printable(deleted) + " between deletes: past the end";
                return "";
            }
            case 2: {
                auto n = b.Count();
                if (n.err || n.value != m.pairs.size())
                    return "Count between deletes: " + std::to_string(n.value) + ", want " +
                           std::to_string(m.pairs.size());
                return "";
            }
            default: {
                std::string key = randomKey();
                if (m.subs.count(key)) return "";
                std::string_view k = keep(key), v = keep(randomValue());
                log_.push_back("  then put " + show(path) + " " + printable(k));
                if (Error e = b.Put(k, v))
                    return "Put " + printable(key) + ": " + std::string(e.message());
                m.pairs[key] = std::string(v);
                return "";
            }
        }
    }

    std::string deleteBucket(Tx& tx, std::vector<std::string> path) {
        log_.push_back("delete bucket " + show(path));
        std::string name = path.back();
        path.pop_back();
        Error e;
        if (path.empty()) {
            e = tx.DeleteBucket(name);
        } else {
            vorn::Bucket* pb = engineAt(tx, path);
            if (pb == nullptr) return "no handle for bucket " + show(path);
            e = pb->DeleteBucket(name);
        }
        if (e) return "DeleteBucket " + printable(name) + ": " + std::string(e.message());
        modelAt(path).subs.erase(name);
        bool stillThere = path.empty() ? tx.Bucket(name) != nullptr
                                       : engineAt(tx, path)->SubBucket(name) != nullptr;
        if (stillThere) return "bucket " + printable(name) + " still opens after DeleteBucket";
        return "";
    }

    // Refused edits must change nothing.
    std::string misuse(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path) {
        log_.push_back("refused edits in " + show(path));
        std::string missing = "zz-missing-" + std::to_string(uniform(1000000));
        if (!m.has(missing)) {
            if (Error e = b.DeleteBucket(missing); !(e == ErrBucketNotFound)) {
                return "DeleteBucket of a missing name: \"" + std::string(e.message()) + "\"";
            }
        }
        if (!m.pairs.empty()) {
            const std::string& k = m.pairs.begin()->first;
            if (Error e = b.DeleteBucket(k); !(e == ErrIncompatibleValue)) {
                return "DeleteBucket of a pair: \"" + std::string(e.message()) + "\"";
            }
            if (auto r = b.CreateBucket(k); !(r.err == ErrIncompatibleValue)) {
                return "CreateBucket over a pair: \"" + std::string(r.err.message()) + "\"";
            }
            if (b.SubBucket(k) != nullptr) return "SubBucket of a pair is not null";
        }
        if (!m.subs.empty()) {
            const std::string& k = m.subs.begin()->first;
            if (!b.Get(k).isNull()) return "Get of a nested bucket is not absent";
        }
        if (Error e = b.Put("", "x"); !(e == ErrKeyRequired)) {
            return "Put with an empty key: \"" + std::string(e.message()) + "\"";
        }
        return "";
    }

    std::string getSome(vorn::Bucket& b, MBucket& m, const std::vector<std::string>& path) {
        log_.push_back("gets in " + show(path));
        for (int i = 0; i < 20; ++i) {
            std::string key = randomKey();
            if (!m.pairs.empty() && chance(50)) {
                auto it = m.pairs.begin();
                std::advance(it, static_cast<long>(uniform(m.pairs.size())));
                key = it->first;
            }
            Bytes got = b.Get(key);
            auto it = m.pairs.find(key);
            Bytes want = it == m.pairs.end() ? Bytes() : Bytes(it->second);
            if (got != want) return "Get " + printable(key) + " differs from the model";
        }
        return "";
    }

    // ---- checks ----

    // Reads the tree with ForEach, and each bucket again with a cursor walk.
    std::string compareIn(Tx& tx, const MBucket& want, const std::string& when) {
        MBucket got;
        if (Error e = testutil::readTree(tx, got)) {
            return when + ": reading the tree: " + std::string(e.message());
        }
        if (auto d = testutil::firstDifference(want, got); !d.empty()) {
            return when + ": tree differs from the model at " + d;
        }
        for (const auto& [name, sub] : want.subs) {
            vorn::Bucket* b = tx.Bucket(name);
            if (b == nullptr) return when + ": top-level bucket " + printable(name) + " missing";
            if (auto f = cursorWalk(*b, sub, "/" + printable(name)); !f.empty()) return when + f;
        }
        return "";
    }

    std::string cursorWalk(vorn::Bucket& b, const MBucket& want, const std::string& where) {
        auto c = b.Cursor();
        auto pit = want.pairs.begin();
        auto bit = want.subs.begin();
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) {
            std::string k = kv.first.str();
            bool pairNext =
                pit != want.pairs.end() && (bit == want.subs.end() || pit->first < bit->first);
            const std::string* wantKey = pairNext                 ? &pit->first
                                         : bit != want.subs.end() ? &bit->first
                                                                  : nullptr;
            if (wantKey == nullptr)
                return ": cursor in " + where + " gave extra key " + printable(k);
            if (k != *wantKey) {
                return ": cursor in " + where + " gave " + printable(k) + ", want " +
                       printable(*wantKey);
            }
            if (pairNext) {
                if (kv.second != Bytes(pit->second)) return ": cursor value of " + printable(k);
                ++pit;
            } else {
                if (!kv.second.isNull()) return ": cursor value of bucket " + printable(k);
                vorn::Bucket* sub = b.SubBucket(k);
                if (sub == nullptr) return ": no SubBucket " + printable(k);
                if (auto f = cursorWalk(*sub, bit->second, where + "/" + printable(k, 16));
                    !f.empty()) {
                    return f;
                }
                ++bit;
            }
        }
        if (pit != want.pairs.end() || bit != want.subs.end()) {
            return ": cursor in " + where + " ended early";
        }
        return countAndSeeks(b, want, where);
    }

    // Count against the model's pairs, and Seek (the search every Get makes) against
    // the model's first key not less than the one sought, with the key before it by Prev.
    std::string countAndSeeks(vorn::Bucket& b, const MBucket& want, const std::string& where) {
        auto n = b.Count();
        if (n.err) return ": Count in " + where + ": " + std::string(n.err.message());
        if (n.value != want.pairs.size()) {
            return ": Count in " + where + " is " + std::to_string(n.value) + ", want " +
                   std::to_string(want.pairs.size());
        }
        std::vector<std::string> keys;
        for (const auto& [k, v] : want.pairs) keys.push_back(k);
        for (const auto& [k, sub] : want.subs) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        auto c = b.Cursor();
        for (int i = 0; i < 8; ++i) {
            std::string probe;
            const uint64_t pick = checkRng_() % 4;
            if (!keys.empty() && pick < 2) {
                probe = keys[checkRng_() % keys.size()];
                // Just before or past an existing key, as well as on it.
                if (pick == 1) probe += static_cast<char>(checkRng_() % 2 ? '\0' : '\xff');
            } else {
                probe = std::string(1 + checkRng_() % 9, '\0');
                for (auto& ch : probe) ch = static_cast<char>("abk0\xff"[checkRng_() % 5]);
            }
            auto at = std::lower_bound(keys.begin(), keys.end(), probe);
            auto kv = c.Seek(probe);
            const std::string what = ": Seek " + printable(probe) + " in " + where;
            if (at == keys.end()) {
                if (!kv.first.isNull()) return what + " gave " + printable(kv.first.str());
            } else {
                if (kv.first.isNull() || kv.first.str() != *at) {
                    return what + " gave " +
                           (kv.first.isNull() ? "none" : printable(kv.first.str())) + ", want " +
                           printable(*at);
                }
                auto pv = want.pairs.find(*at);
                Bytes wantValue = pv == want.pairs.end() ? Bytes() : Bytes(pv->second);
                if (kv.second != wantValue) return what + ": value differs";
            }
            auto before = c.Prev();
            const bool none = at == keys.begin();
            if (none != before.first.isNull() || (!none && before.first.str() != *std::prev(at))) {
                return what + ": Prev after it gave " +
                       (before.first.isNull() ? "none" : printable(before.first.str()));
            }
        }
        return "";
    }

    std::string verify(const std::string& when) {
        std::string fault;
        Error e = db_->View([&](Tx& tx) -> Error {
            fault = compareIn(tx, committed_, when);
            if (fault.empty()) {
                auto problems = tx.Check();
                if (!problems.empty()) fault = when + ": Check: " + testutil::joinErrors(problems);
            }
            return Error();
        });
        if (fault.empty() && e) fault = when + ": View: " + std::string(e.message());
        return fault;
    }

    uint64_t seed_;
    Knobs knobs_;
    std::string path_;
    std::mt19937_64 rng_;
    // Draws of the checks, apart from rng_ so they leave the edits the same.
    std::mt19937_64 checkRng_{seed_ ^ 0x5eed};
    std::unique_ptr<DB> db_;
    MBucket committed_, work_;
    std::deque<std::string> arena_;
    std::vector<std::string> log_;
    int step_ = 0;
    Coverage& cov_;
    std::map<std::string, bool> inline_;  // bucket path -> stored inline at the last commit

    void countStats() {
        Stats st = db_->GetStats();
        cov_.splits += st.TxStats.Split;
        cov_.rebalances += st.TxStats.Rebalance;
        cov_.remappedNodes += st.TxStats.NodeDeref;
        cov_.keptPages += st.TxStats.PageKept;
        cov_.laidPages += st.TxStats.PageLaid;
        cov_.leafDrops += st.TxStats.LeafDrop;
        cov_.leafDropRuns += st.TxStats.LeafDropRun;
        cov_.pageRuns += st.TxStats.PageRun;
        cov_.earlyPages += st.TxStats.PageEarly;
    }

    // Whether a bucket fits inline by the file's rule: a leaf of at most a quarter page
    // holding no nested bucket.
    bool fitsInline(const MBucket& b) const {
        if (!b.subs.empty()) return false;
        size_t size = 16;
        for (const auto& [k, v] : b.pairs) size += 16 + k.size() + v.size();
        return size <= static_cast<size_t>(db_->PageSize()) / 4;
    }

    void noteShapes() {
        std::map<std::string, bool> now;
        std::function<void(const MBucket&, const std::string&)> walk = [&](const MBucket& b,
                                                                           const std::string& at) {
            for (const auto& [k, v] : b.pairs) {
                if (v.size() > static_cast<size_t>(db_->PageSize())) ++cov_.overflowValues;
            }
            for (const auto& [name, sub] : b.subs) {
                std::string p = at + "/" + name;
                now[p] = fitsInline(sub);
                auto it = inline_.find(p);
                if (it != inline_.end() && it->second != now[p]) {
                    ++(now[p] ? cov_.toInline : cov_.toPageTree);
                }
                walk(sub, p);
            }
        };
        walk(committed_, "");
        inline_ = std::move(now);
    }
};

struct Case {
    uint64_t seed;
    Knobs knobs;
};

// Runs each case in a scratch file of its own; what the runs reached, summed.
Coverage runCases(const std::vector<Case>& cases) {
    Coverage cov;
    for (const auto& c : cases) {
        testutil::TempDir dir;
        RandomRun run(c.seed, c.knobs, dir.file("random.vorn"), cov);
        std::string fault = run.run();
        EXPECT_EQ(fault, "") << "seed " << c.seed;
    }
    return cov;
}

// What a set of runs went through, for the test's log.
void printCoverage(const char* what, const Coverage& c) {
    const std::pair<const char*, int64_t> counts[] = {
        {"commits", c.commits},
        {"rollbacks", c.rollbacks},
        {"reopens", c.reopens},
        {"splits", c.splits},
        {"rebalances", c.rebalances},
        {"inline->tree", c.toPageTree},
        {"tree->inline", c.toInline},
        {"overflow values", c.overflowValues},
        {"remapped nodes", c.remappedNodes},
        {"kept pages", c.keptPages},
        {"laid pages", c.laidPages},
        {"leaves dropped unread", c.leafDrops},
        {"of them beside the one before", c.leafDropRuns},
        {"pages from runs", c.pageRuns},
        {"pages written early", c.earlyPages},
    };
    std::printf("%s:", what);
    for (const auto& [name, n] : counts) std::printf(" %lld %s", static_cast<long long>(n), name);
    std::printf("\n");
}

TEST(RandomModel, MatchesTheModelAfterEveryCommit) {
    const std::vector<Case> cases = {
        {1, {60, 12, 10, 3}},
        {2, {60, 12, 10, 3}},
        {3, {60, 6, 4, 1}},
        {42, {50, 20, 15, 4}},
        {1234, {50, 20, 15, 4}},
        {777, {40, 30, 20, 5}},
        {9001, {80, 4, 6, 2}},
        {31337, {60, 12, 10, 3}},
        // Nodes split during the transaction, down to a handful of elements.
        {5, {60, 12, 10, 3, 4}},
        {6, {50, 20, 15, 4, 9}},
        // Long transactions: runs of puts in order go to the leaf of the last put, with
        // deletes, nested buckets and early splits of that leaf in between.
        {8, {40, 40, 10, 2, 6}},
        {12, {30, 60, 8, 3, 0}},
        // Buffers left by earlier transactions, stale bytes and all.
        {14, {60, 20, 10, 3, 0, 0, true}},
        // Synced commits that write their pages in small batches while making the rest.
        {15, {60, 20, 10, 3, 0, 0, false, 8192}},
        {16, {50, 30, 8, 2, 6, 0, true, 4096}},
        // Reads, counts and puts in the middle of runs of deletes in order.
        {17, {60, 20, 10, 3, 0, 0, false, 0, 20}},
        {18, {40, 30, 10, 2, 6, 0, true, 0, 5}},
    };
    const Coverage cov = runCases(cases);
    EXPECT_GT(cov.commits, 300);
    EXPECT_GT(cov.rollbacks, 20);
    EXPECT_GT(cov.reopens, 20);
    EXPECT_GT(cov.splits, 100);
    EXPECT_GT(cov.rebalances, 100);
    EXPECT_GT(cov.toPageTree, 10);
    EXPECT_GT(cov.toInline, 10);
    EXPECT_GT(cov.overflowValues, 100);
    EXPECT_GT(cov.remappedNodes, 100);
    EXPECT_GT(cov.pageRuns, 100);
    EXPECT_GT(cov.earlyPages, 100);
    printCoverage("random runs", cov);
}

// Mostly values over half a page: each has a leaf of its own, which stays on its page
// while the keys around it change, and is never merged with a neighbour.
TEST(RandomModel, LargeValuesMatchTheModelAfterEveryCommit) {
    const std::vector<Case> cases = {
        {21, {50, 20, 10, 2, 0, 60}},
        {22, {50, 12, 8, 3, 0, 40}},
        {23, {40, 30, 15, 1, 6, 80}},
        {24, {60, 8, 6, 2, 0, 25}},
        {25, {50, 20, 10, 2, 0, 50, true}},
        {26, {50, 20, 10, 2, 0, 50, false, 8192}},
        // Reads, counts and puts in the middle of runs of deletes.
        {27, {50, 20, 10, 2, 0, 60, false, 0, 25}},
        {28, {40, 30, 10, 3, 6, 80, true, 0, 10}},
    };
    const Coverage cov = runCases(cases);
    EXPECT_GT(cov.commits, 100);
    EXPECT_GT(cov.rebalances, 50);
    EXPECT_GT(cov.overflowValues, 100);
    EXPECT_GT(cov.keptPages, 50);
    EXPECT_GT(cov.laidPages, 500);
    EXPECT_GT(cov.leafDrops, 50);
    EXPECT_GT(cov.leafDropRuns, 50);
    EXPECT_GT(cov.earlyPages, 100);
    printCoverage("large-value runs", cov);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// More than 0xFFFF free pages: the free-list page needs its escaped count, and the file
// must read back whole after reopening, then reuse those pages.
TEST(RandomModel, FreeListPastTheEscapedCountSurvivesReopening) {
    testutil::TempDir dir;
    const std::string path = dir.file("big-freelist.vorn");
    Options noSync;
    noSync.NoSync = true;  // a check of 70000 pages per commit would dominate; once at the end
    auto r = Open(path, 0600, &noSync);
    ASSERT_FALSE(r.err) << r.err.message();
    const std::string big(1 << 20, 'x');  // 257 pages each
    ASSERT_FALSE(r.value->Update([&](Tx& tx) -> Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        for (int i = 0; i < 280; ++i) {
            if (Error e = b.value->Put("v" + std::to_string(1000 + i), big)) return e;
        }
        return b.value->Put("keep", "me");
    }));
    ASSERT_FALSE(r.value->Update([&](Tx& tx) -> Error {
        vorn::Bucket* b = tx.Bucket("big");
        for (int i = 0; i < 280; ++i) {
            if (Error e = b->Delete("v" + std::to_string(1000 + i))) return e;
        }
        return Error();
    }));
    // One more commit with no reader open makes every freed page free.
    ASSERT_FALSE(r.value->Update([](Tx& tx) { return tx.Bucket("big")->Put("a", "b"); }));
    EXPECT_GT(r.value->GetStats().FreePageN + r.value->GetStats().PendingPageN, 0xFFFF);
    ASSERT_FALSE(r.value->Close());

    auto again = Open(path, 0600, &noSync);
    ASSERT_FALSE(again.err) << again.err.message();
    const auto sizeBefore = std::filesystem::file_size(path);
    ASSERT_FALSE(again.value->Update([&](Tx& tx) -> Error {
        for (int i = 0; i < 20; ++i) {
            if (Error e = tx.Bucket("big")->Put("w" + std::to_string(i), big)) return e;
        }
        return Error();
    }));
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore) << "the free pages were not reused";
    ASSERT_FALSE(again.value->View([](Tx& tx) -> Error {
        MBucket got;
        if (Error e = testutil::readTree(tx, got)) return e;
        EXPECT_EQ(got.subs["big"].pairs.size(), 22u);
        EXPECT_EQ(got.subs["big"].pairs["keep"], "me");
        EXPECT_EQ(testutil::joinErrors(tx.Check()), "");
        return Error();
    }));
    ASSERT_FALSE(again.value->Close());
}

}  // namespace
}  // namespace vorn
