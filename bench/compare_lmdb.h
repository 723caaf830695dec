// The LMDB side of the comparison: one named database in a single-file environment,
// default flags otherwise (MDB_NOSYNC only for the no-sync workload).
#pragma once

#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compare_common.h"

namespace compare {

// Runs the comparison workloads against LMDB and returns what the reads saw as tallies. The
// constructor sizes the environment, opens it and keeps one database handle that later
// transactions share. Write methods split their work into transactions that end in a commit, while
// read methods work on a snapshot and end it with an abort, as there is nothing to save. Each read
// passes the bytes it found to the shared tally helpers, so a missing or wrong pair changes the
// totals. Engine errors go through check, which ends the process, so methods do not unwind after a
// failure.
class LmdbStore {
  public:
    static constexpr const char* kName = "lmdb";

    LmdbStore(const std::string& path, bool noSync, uint64_t pairs) {
        check(mdb_env_create(&env_), "mdb_env_create");
        // One slot for the bench database and one for each nested one, 1001 in all. LMDB takes
        // this limit only before the environment is opened, and opening more named databases than
        // that fails.
        check(mdb_env_set_maxdbs(env_, 1 + kNestedBuckets), "mdb_env_set_maxdbs");
        // Address space only: the file grows with the pages written, not to the map size.
        size_t mapSize = (size_t{1} << 30) + static_cast<size_t>(pairs) * (3 * gValueSize + 1024);
        // With 1,000,000 pairs of 100-byte values this is 1 GiB plus 1,000,000 * 1324, or
        // 2,397,741,824 bytes. A map that is too small makes puts fail with MDB_MAP_FULL.
        check(mdb_env_set_mapsize(env_, mapSize), "mdb_env_set_mapsize");
        // MDB_NOSUBDIR makes path the data file itself; without it LMDB expects path to be a
        // directory.
        unsigned flags = MDB_NOSUBDIR | (noSync ? MDB_NOSYNC : 0u);
        check(mdb_env_open(env_, path.c_str(), flags, 0644), "mdb_env_open");
        // MDB_CREATE needs a write transaction, and the commit is what makes dbi_ usable by later
        // transactions. An abort here would close the handle.
        MDB_txn* txn = begin(0);
        check(mdb_dbi_open(txn, "bench", MDB_CREATE, &dbi_), "mdb_dbi_open");
        check(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    LmdbStore(const LmdbStore&) = delete;
    LmdbStore& operator=(const LmdbStore&) = delete;
    ~LmdbStore() { close(); }

    void close() {
        if (env_ != nullptr) mdb_env_close(env_);
        // Clearing the pointer lets the destructor run after an explicit close without closing the
        // environment twice. Transactions and cursors must have ended before this point.
        env_ = nullptr;
    }

    // The lock file LMDB keeps beside a single-file environment.
    static std::string sideFile(const std::string& path) { return path + "-lock"; }

    // Commits once per batch, with the last one taking the remainder: 25,000 keys in batches of
    // 10,000 give commits of 10,000, 10,000 and 5,000. The batch size must be above zero, because
    // it is what advances start.
    void putBatches(const std::vector<uint64_t>& keys, size_t batch) {
        Pair p(0);
        for (size_t start = 0; start < keys.size(); start += batch) {
            size_t end = std::min(keys.size(), start + batch);
            MDB_txn* txn = begin(0);
            for (size_t j = start; j < end; ++j) {
                p.set(keys[j]);
                MDB_val k{kKeySize, p.key};
                MDB_val v{gValueSize, p.value.data()};
                // LMDB copies the key and value into its pages during the call, so the single Pair
                // can be refilled for the next key. With flags 0, a key already present gets its
                // value replaced.
                check(mdb_put(txn, dbi_, &k, &v, 0), "mdb_put");
            }
            check(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    void deleteBatches(const std::vector<uint64_t>& keys, size_t batch) {
        char key[kKeySize];
        for (size_t start = 0; start < keys.size(); start += batch) {
            size_t end = std::min(keys.size(), start + batch);
            MDB_txn* txn = begin(0);
            for (size_t j = start; j < end; ++j) {
                encodeKey(keys[j], key);
                MDB_val k{kKeySize, key};
                // A key that is not there returns MDB_NOTFOUND, which check treats as fatal, so
                // the list must hold only stored keys and no duplicates.
                check(mdb_del(txn, dbi_, &k, nullptr), "mdb_del");
            }
            check(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    Tally getAll(const std::vector<uint64_t>& keys) {
        Tally t;
        char key[kKeySize];
        MDB_txn* txn = begin(MDB_RDONLY);
        for (uint64_t i : keys) {
            encodeKey(i, key);
            MDB_val k{kKeySize, key};
            MDB_val v{0, nullptr};
            int rc = mdb_get(txn, dbi_, &k, &v);
            // A missing key is skipped rather than fatal: it leaves good one short, and the
            // comparison with expectedGets then fails.
            if (rc == MDB_NOTFOUND) continue;
            check(rc, "mdb_get");
            // The value points straight into the map and is valid only while the transaction is
            // open, so it is tallied before the abort.
            tallyValue(t, i, static_cast<const char*>(v.mv_data), v.mv_size);
        }
        mdb_txn_abort(txn);
        return t;
    }

    Tally scan() { return walk(MDB_FIRST, MDB_NEXT, false); }
    Tally scanBack() { return walk(MDB_LAST, MDB_PREV, true); }

    Tally seekAll(const std::vector<uint64_t>& keys) {
        Tally t;
        char key[kKeySize];
        MDB_txn* txn = begin(MDB_RDONLY);
        MDB_cursor* c = cursor(txn, dbi_);
        for (uint64_t i : keys) {
            encodeKey(i, key);
            MDB_val k{kKeySize, key};
            MDB_val v{0, nullptr};
            // MDB_SET_RANGE lands on the first key at or above the one asked for and rewrites k to
            // point at it. With keys 0, 2 and 4 stored, a seek for 3 finds 4, which tallySeek
            // rejects by clearing ordered.
            int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
            if (rc == MDB_NOTFOUND) {
                // Nothing at or above the key exists, so there is no pair to hand to tallySeek and
                // the miss is recorded here.
                t.ordered = false;
                continue;
            }
            check(rc, "mdb_cursor_get");
            tallySeek(t, i, static_cast<const char*>(k.mv_data), k.mv_size,
                      static_cast<const char*>(v.mv_data), v.mv_size);
        }
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
        return t;
    }

    uint64_t count() {
        MDB_txn* txn = begin(MDB_RDONLY);
        MDB_stat st{};
        check(mdb_stat(txn, dbi_, &st), "mdb_stat");
        mdb_txn_abort(txn);
        // The entry count comes from the database's own statistics, without a walk over the pairs.
        // It covers the bench database only, not the nested ones.
        return st.ms_entries;
    }

    // Database b gets keys b * per .. b * per + per - 1, one transaction per database.
    void putNested(uint64_t per) {
        Pair p(0);
        for (uint64_t b = 0; b < kNestedBuckets; ++b) {
            MDB_txn* txn = begin(0);
            MDB_dbi dbi = 0;
            check(mdb_dbi_open(txn, nestedName(b).c_str(), MDB_CREATE, &dbi), "mdb_dbi_open");
            for (uint64_t j = 0; j < per; ++j) {
                // With per = 10, database 3 and j = 4 give key 34, which getNested maps back by
                // division.
                p.set(b * per + j);
                MDB_val k{kKeySize, p.key};
                MDB_val v{gValueSize, p.value.data()};
                check(mdb_put(txn, dbi, &k, &v, 0), "mdb_put");
            }
            check(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    Tally getNested(const std::vector<uint64_t>& keys, uint64_t per) {
        Tally t;
        char key[kKeySize];
        MDB_txn* txn = begin(MDB_RDONLY);
        std::vector<MDB_dbi> dbis(kNestedBuckets);
        for (uint64_t b = 0; b < kNestedBuckets; ++b) {
            // Opened without MDB_CREATE, so a database that putNested has not made stops the run
            // here. All handles are resolved before the first get, leaving only an index lookup
            // per key.
            check(mdb_dbi_open(txn, nestedName(b).c_str(), 0, &dbis[b]), "mdb_dbi_open");
        }
        for (uint64_t i : keys) {
            encodeKey(i, key);
            MDB_val k{kKeySize, key};
            MDB_val v{0, nullptr};
            // With per = 10, key 34 goes to database 34 / 10 = 3. That needs per above zero and
            // keys below kNestedBuckets * per.
            int rc = mdb_get(txn, dbis[i / per], &k, &v);
            if (rc == MDB_NOTFOUND) continue;
            check(rc, "mdb_get");
            tallyValue(t, i, static_cast<const char*>(v.mv_data), v.mv_size);
        }
        mdb_txn_abort(txn);
        return t;
    }

    // As VornStore::mixed.
    Tally mixed(const std::vector<uint64_t>& seeks, uint64_t loops, uint64_t next) {
        Tally t;
        char key[kKeySize];
        Pair p(0);
        MDB_txn* txn = begin(MDB_RDONLY);
        MDB_cursor* c = cursor(txn, dbi_);
        for (uint64_t l = 0; l < loops; ++l) {
            if (l % kMixedPutEvery == kMixedPutEvery - 1) {
                // The reader ends before the writer begins: by default LMDB allows a thread one
                // transaction at a time, and an open snapshot would also keep old pages from being
                // reused.
                mdb_cursor_close(c);
                mdb_txn_abort(txn);
                MDB_txn* w = begin(0);
                p.set(next++);
                MDB_val k{kKeySize, p.key};
                MDB_val v{gValueSize, p.value.data()};
                check(mdb_put(w, dbi_, &k, &v, 0), "mdb_put");
                check(mdb_txn_commit(w), "mdb_txn_commit");
                // A read transaction keeps the snapshot it began with, so a new one is needed to
                // see the pair just committed.
                txn = begin(MDB_RDONLY);
                c = cursor(txn, dbi_);
                continue;
            }
            encodeKey(seeks[l % seeks.size()], key);
            // A fresh Walk per loop limits the order check to one run of pairs, since the next
            // seek may well land on a lower key.
            Walk w;
            MDB_val k{kKeySize, key};
            MDB_val v{0, nullptr};
            int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
            // The bound is inclusive: the pair found plus 50 after it, 51 in all, or fewer when
            // the database ends first.
            for (uint64_t s = 0; s <= kMixedSteps && rc == 0; ++s) {
                w.add(static_cast<const char*>(k.mv_data), k.mv_size,
                      static_cast<const char*>(v.mv_data), v.mv_size);
                rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
            }
            // Running off the last key is a normal end for a seek near the top, so only other
            // codes are fatal.
            if (rc != 0 && rc != MDB_NOTFOUND) check(rc, "mdb_cursor_get");
            t.good += w.tally.good;
            t.sum += w.tally.sum;
            t.ordered = t.ordered && w.tally.ordered;
        }
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
        return t;
    }

  private:
    // Any nonzero code is fatal, so callers for whom MDB_NOTFOUND is an ordinary outcome must
    // filter it out first.
    static void check(int rc, const char* what) {
        if (rc != 0) die(kName, what, mdb_strerror(rc));
    }
    MDB_cursor* cursor(MDB_txn* txn, MDB_dbi dbi) {
        MDB_cursor* c = nullptr;
        check(mdb_cursor_open(txn, dbi, &c), "mdb_cursor_open");
        return c;
    }
    // Start and step must agree with descending, or Walk reports the keys as out of order. An
    // empty database fails the first positioning with MDB_NOTFOUND and yields a zero tally with
    // ordered still true.
    Tally walk(MDB_cursor_op start, MDB_cursor_op step, bool descending) {
        Walk w;
        w.descending = descending;
        MDB_txn* txn = begin(MDB_RDONLY);
        MDB_cursor* c = cursor(txn, dbi_);
        MDB_val k{0, nullptr};
        MDB_val v{0, nullptr};
        int rc = mdb_cursor_get(c, &k, &v, start);
        while (rc == 0) {
            w.add(static_cast<const char*>(k.mv_data), k.mv_size,
                  static_cast<const char*>(v.mv_data), v.mv_size);
            rc = mdb_cursor_get(c, &k, &v, step);
        }
        if (rc != MDB_NOTFOUND) check(rc, "mdb_cursor_get");
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
        return w.tally;
    }
    // Flags 0 begins a write transaction and MDB_RDONLY a snapshot. The caller must commit or
    // abort what it gets.
    MDB_txn* begin(unsigned flags) {
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(env_, nullptr, flags, &txn), "mdb_txn_begin");
        return txn;
    }

    MDB_env* env_ = nullptr;
    MDB_dbi dbi_ = 0;
};

}  // namespace compare
