// The Vorn side of the comparison: one top-level bucket in a file opened with the
// default options; Options::NoSync only for the no-sync workload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare_common.h"
#include "vorn/vorn.h"

namespace compare {

// Runs the same workloads as LmdbStore through Vorn's buckets and cursors, returning the same
// tallies so that results can be compared directly. The constructor opens the file and makes sure
// the bench bucket exists, which the later methods rely on. Each method begins its own
// transaction, looks up its buckets inside it, and ends with a checked commit after writes or a
// checked rollback after reads. Failures reported by the engine end the process through check.
class VornStore {
  public:
    static constexpr const char* kName = "vorn";

    // The pair count is left unnamed because nothing here is sized from it; the parameter keeps
    // the signature equal to that of LmdbStore, which needs it for its map size.
    VornStore(const std::string& path, bool noSync, uint64_t /*pairs*/) {
        vorn::Options o;
        o.NoSync = noSync;
        auto r = vorn::Open(path, 0644, &o);
        // The error is tested before the value is moved out, so db_ is only filled from a
        // successful open.
        check(r.err, "Open");
        db_ = std::move(r.value);
        // A reopened file keeps its bucket; a fresh one gets it in an untimed commit.
        auto tx = begin(true);
        if (tx->Bucket(kBucket) == nullptr) check(tx->CreateBucket(kBucket).err, "CreateBucket");
        check(tx->Commit(), "Commit");
    }
    VornStore(const VornStore&) = delete;
    VornStore& operator=(const VornStore&) = delete;
    ~VornStore() { close(); }

    void close() {
        if (db_) check(db_->Close(), "Close");
        // An empty db_ makes a second close do nothing, which is what happens when the destructor
        // follows an explicit close. A failing Close ends the process, even from the destructor.
        db_.reset();
    }

    // Vorn keeps everything in the one file.
    static std::string sideFile(const std::string&) { return {}; }

    // Each batch is one transaction: 10 keys in batches of 4 give commits of 4, 4 and 2. An empty
    // list commits nothing, and batch must be above zero for start to advance.
    void putBatches(const std::vector<uint64_t>& keys, size_t batch) {
        Pair p(0);
        for (size_t start = 0; start < keys.size(); start += batch) {
            size_t end = std::min(keys.size(), start + batch);
            auto tx = begin(true);
            // The bucket is looked up again for each transaction, as the pointer is obtained from
            // that transaction and must not be carried into the next.
            vorn::Bucket* b = bucket(*tx);
            for (size_t j = start; j < end; ++j) {
                p.set(keys[j]);
                check(b->Put(p.keyView(), p.valueView()), "Put");
            }
            check(tx->Commit(), "Commit");
        }
    }

    void deleteBatches(const std::vector<uint64_t>& keys, size_t batch) {
        char key[kKeySize];
        for (size_t start = 0; start < keys.size(); start += batch) {
            size_t end = std::min(keys.size(), start + batch);
            auto tx = begin(true);
            vorn::Bucket* b = bucket(*tx);
            for (size_t j = start; j < end; ++j) {
                encodeKey(keys[j], key);
                // The view refers to the local buffer, which the next encodeKey overwrites.
                check(b->Delete(std::string_view(key, kKeySize)), "Delete");
            }
            check(tx->Commit(), "Commit");
        }
    }

    Tally getAll(const std::vector<uint64_t>& keys) {
        Tally t;
        char key[kKeySize];
        auto tx = begin(false);
        vorn::Bucket* b = bucket(*tx);
        for (uint64_t i : keys) {
            encodeKey(i, key);
            vorn::Bytes v = b->Get(std::string_view(key, kKeySize));
            // A null result means no value for the key. Skipping it leaves good below the number
            // of keys asked for, so the pass no longer matches expectedGets.
            if (v.isNull()) continue;
            tallyValue(t, i, v.data(), v.size());
        }
        // The rollback comes after the last value has been tallied, because the bytes returned by
        // Get are read in place while the transaction is open.
        check(tx->Rollback(), "Rollback");
        return t;
    }

    Tally scan() {
        Walk w;
        auto tx = begin(false);
        vorn::Cursor c = bucket(*tx)->Cursor();
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) {
            w.add(kv.first.data(), kv.first.size(), kv.second.data(), kv.second.size());
        }
        // The loop stops at a null key whatever the reason, so the cursor's error must be checked
        // afterwards to tell a failed walk from a finished one.
        check(c.Err(), "Cursor");
        check(tx->Rollback(), "Rollback");
        return w.tally;
    }

    Tally scanBack() {
        Walk w;
        // Without this, Walk would expect rising keys and clear ordered at the second pair: 8
        // after 9 fails the ascending test.
        w.descending = true;
        auto tx = begin(false);
        vorn::Cursor c = bucket(*tx)->Cursor();
        for (auto kv = c.Last(); !kv.first.isNull(); kv = c.Prev()) {
            w.add(kv.first.data(), kv.first.size(), kv.second.data(), kv.second.size());
        }
        check(c.Err(), "Cursor");
        check(tx->Rollback(), "Rollback");
        return w.tally;
    }

    Tally seekAll(const std::vector<uint64_t>& keys) {
        Tally t;
        char key[kKeySize];
        auto tx = begin(false);
        vorn::Cursor c = bucket(*tx)->Cursor();
        for (uint64_t i : keys) {
            encodeKey(i, key);
            auto kv = c.Seek(std::string_view(key, kKeySize));
            // The result is passed on without a null test here; tallySeek compares the key length
            // with 8 before it decodes any byte, and a wrong length or a different key clears
            // ordered.
            tallySeek(t, i, kv.first.data(), kv.first.size(), kv.second.data(), kv.second.size());
        }
        check(c.Err(), "Cursor");
        check(tx->Rollback(), "Rollback");
        return t;
    }

    uint64_t count() {
        auto tx = begin(false);
        // Counts the bench bucket only; pairs written by putNested live in top-level buckets of
        // their own.
        auto r = bucket(*tx)->Count();
        check(r.err, "Count");
        check(tx->Rollback(), "Rollback");
        return r.value;
    }

    // Bucket b gets keys b * per .. b * per + per - 1, one transaction per bucket.
    void putNested(uint64_t per) {
        Pair p(0);
        for (uint64_t b = 0; b < kNestedBuckets; ++b) {
            auto tx = begin(true);
            auto r = tx->CreateBucket(nestedName(b));
            check(r.err, "CreateBucket");
            for (uint64_t j = 0; j < per; ++j) {
                // With per = 50, bucket 2 gets keys 100 to 149, the range that getNested finds
                // again by dividing by per.
                p.set(b * per + j);
                check(r.value->Put(p.keyView(), p.valueView()), "Put");
            }
            check(tx->Commit(), "Commit");
        }
    }

    Tally getNested(const std::vector<uint64_t>& keys, uint64_t per) {
        Tally t;
        char key[kKeySize];
        auto tx = begin(false);
        // Buckets are resolved once, before the gets, so the loop below pays for an index rather
        // than a lookup by name. The pointers come from tx, which therefore stays open until the
        // last get.
        std::vector<vorn::Bucket*> buckets(kNestedBuckets);
        for (uint64_t b = 0; b < kNestedBuckets; ++b) {
            buckets[b] = tx->Bucket(nestedName(b));
            if (buckets[b] == nullptr) die(kName, "Bucket", "a nested bucket is missing");
        }
        for (uint64_t i : keys) {
            encodeKey(i, key);
            // With per = 50, key 149 goes to bucket 149 / 50 = 2. Keys must stay below
            // kNestedBuckets * per to remain inside the vector, and per must not be zero.
            vorn::Bytes v = buckets[i / per]->Get(std::string_view(key, kKeySize));
            if (v.isNull()) continue;
            tallyValue(t, i, v.data(), v.size());
        }
        // Get returns only bytes, and a null is skipped above as a missing key, so an error held
        // by the transaction has to be asked for separately.
        check(tx->Err(), "Get");
        check(tx->Rollback(), "Rollback");
        return t;
    }

    // Loop l seeks seeks[l % size], reads the pair found and kMixedSteps after it; every
    // kMixedPutEvery loops the read transaction ends, key next (then next + 1, ...) is put
    // in a durable commit, and a new read transaction begins.
    Tally mixed(const std::vector<uint64_t>& seeks, uint64_t loops, uint64_t next) {
        Tally t;
        char key[kKeySize];
        Pair p(0);
        auto tx = begin(false);
        // The optional allows the cursor to be destroyed before its transaction ends and built
        // again on the next one.
        std::optional<vorn::Cursor> c(bucket(*tx)->Cursor());
        for (uint64_t l = 0; l < loops; ++l) {
            // True at loops 99, 199 and so on, so 2000 loops make 20 commits and 1980 reading
            // loops.
            if (l % kMixedPutEvery == kMixedPutEvery - 1) {
                // The order matters: the cursor goes first, then the transaction it came from is
                // rolled back and released, and only then does the write transaction begin.
                c.reset();
                check(tx->Rollback(), "Rollback");
                tx.reset();
                auto w = begin(true);
                p.set(next++);
                check(bucket(*w)->Put(p.keyView(), p.valueView()), "Put");
                check(w->Commit(), "Commit");
                tx = begin(false);
                c.emplace(bucket(*tx)->Cursor());
                // A put loop reads nothing, so the seek key at this position is passed over and
                // the tally is unchanged.
                continue;
            }
            // The list wraps around when loops exceeds its size, and it must not be empty, since
            // its size is the divisor.
            encodeKey(seeks[l % seeks.size()], key);
            Walk w;
            auto kv = c->Seek(std::string_view(key, kKeySize));
            // Up to 51 pairs are added, the one found and 50 more. Next also runs after the last
            // of them, matching the number of cursor calls made by LmdbStore::mixed.
            for (uint64_t s = 0; s <= kMixedSteps && !kv.first.isNull(); ++s, kv = c->Next()) {
                w.add(kv.first.data(), kv.first.size(), kv.second.data(), kv.second.size());
            }
            check(c->Err(), "Cursor");
            t.good += w.tally.good;
            t.sum += w.tally.sum;
            // One run out of order keeps ordered false for the rest of the pass.
            t.ordered = t.ordered && w.tally.ordered;
        }
        check(tx->Rollback(), "Rollback");
        return t;
    }

  private:
    static constexpr std::string_view kBucket = "bench";

    // An Error that tests true is a failure; its message is printed with the name of the call
    // before the process exits.
    static void check(const vorn::Error& e, const char* what) {
        if (e) die(kName, what, e.message());
    }
    // Passes ownership of the transaction to the caller, who must commit it or roll it back before
    // dropping it.
    std::unique_ptr<vorn::Tx> begin(bool writable) {
        auto r = db_->Begin(writable);
        check(r.err, "Begin");
        return std::move(r.value);
    }
    // Stops the run when the bucket is absent, so callers can use the result without a null test.
    // The pointer is for use within tx only.
    static vorn::Bucket* bucket(vorn::Tx& tx) {
        vorn::Bucket* b = tx.Bucket(kBucket);
        if (b == nullptr) die(kName, "Bucket", "the bench bucket is missing");
        return b;
    }

    std::unique_ptr<vorn::DB> db_;
};

}  // namespace compare
