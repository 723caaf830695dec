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

class LmdbStore {
  public:
    static constexpr const char* kName = "lmdb";

    LmdbStore(const std::string& path, bool noSync, uint64_t pairs) {
        check(mdb_env_create(&env_), "mdb_env_create");
        check(mdb_env_set_maxdbs(env_, 1), "mdb_env_set_maxdbs");
        // Address space only: the file grows with the pages written, not to the map size.
        size_t mapSize = (size_t{1} << 30) + static_cast<size_t>(pairs) * 1024;
        check(mdb_env_set_mapsize(env_, mapSize), "mdb_env_set_mapsize");
        unsigned flags = MDB_NOSUBDIR | (noSync ? MDB_NOSYNC : 0u);
        check(mdb_env_open(env_, path.c_str(), flags, 0644), "mdb_env_open");
        MDB_txn* txn = begin(0);
        check(mdb_dbi_open(txn, "bench", MDB_CREATE, &dbi_), "mdb_dbi_open");
        check(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    LmdbStore(const LmdbStore&) = delete;
    LmdbStore& operator=(const LmdbStore&) = delete;
    ~LmdbStore() { close(); }

    void close() {
        if (env_ != nullptr) mdb_env_close(env_);
        env_ = nullptr;
    }

    // The lock file LMDB keeps beside a single-file environment.
    static std::string sideFile(const std::string& path) { return path + "-lock"; }

    void putBatches(const std::vector<uint64_t>& keys, size_t batch) {
        Pair p(0);
        for (size_t start = 0; start < keys.size(); start += batch) {
            size_t end = std::min(keys.size(), start + batch);
            MDB_txn* txn = begin(0);
            for (size_t j = start; j < end; ++j) {
                p.set(keys[j]);
                MDB_val k{kKeySize, p.key};
                MDB_val v{kValueSize, p.value};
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
            if (rc == MDB_NOTFOUND) continue;
            check(rc, "mdb_get");
            tallyValue(t, i, static_cast<const char*>(v.mv_data), v.mv_size);
        }
        mdb_txn_abort(txn);
        return t;
    }

    Tally scan() {
        Walk w;
        MDB_txn* txn = begin(MDB_RDONLY);
        MDB_cursor* c = nullptr;
        check(mdb_cursor_open(txn, dbi_, &c), "mdb_cursor_open");
        MDB_val k{0, nullptr};
        MDB_val v{0, nullptr};
        int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
        while (rc == 0) {
            w.add(static_cast<const char*>(k.mv_data), k.mv_size,
                  static_cast<const char*>(v.mv_data), v.mv_size);
            rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
        }
        if (rc != MDB_NOTFOUND) check(rc, "mdb_cursor_get");
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
        return w.tally;
    }

  private:
    static void check(int rc, const char* what) {
        if (rc != 0) die(kName, what, mdb_strerror(rc));
    }
    MDB_txn* begin(unsigned flags) {
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(env_, nullptr, flags, &txn), "mdb_txn_begin");
        return txn;
    }

    MDB_env* env_ = nullptr;
    MDB_dbi dbi_ = 0;
};

}  // namespace compare
