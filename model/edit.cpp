// Edits of the database by path: each runs in one writable transaction.
#include <string>
#include <vector>

#include "model/model.h"
#include "vorn/vorn.h"

namespace {

// The bucket named by path[0..n), or null when one is missing (n >= 1).
vorn::Bucket* walk(vorn::Tx& tx, const Path& path, size_t n) {
    vorn::Bucket* b = tx.Bucket(path[0]);
    for (size_t i = 1; b && i < n; ++i) b = b->SubBucket(path[i]);
    return b;
}

vorn::Error prefixed(const char* op, const vorn::Error& e) {
    return vorn::Error::make(std::string(op) + ": " + std::string(e.message()));
}

// Writes a subtree read into memory below dst: pairs, then nested buckets.
vorn::Error writeSubtree(vorn::Bucket& top, const VornBucket& from) {
    // Buckets wait on a list, not the call stack: any depth a model holds is written.
    std::vector<std::pair<vorn::Bucket*, const VornBucket*>> todo{{&top, &from}};
    while (!todo.empty()) {
        auto [dst, src] = todo.back();
        todo.pop_back();
        for (const auto& p : src->pairs) {
            if (vorn::Error e = dst->Put(p.key, p.val)) return prefixed("insertPair", e);
        }
        for (const auto& c : src->buckets) {
            auto nb = dst->CreateBucket(c.name);
            if (nb.err) return nb.err;
            todo.emplace_back(nb.value, &c);
        }
    }
    return {};
}

// Where insertBucket creates: the bucket path names, or beside the item its last
// name names; null for the top level. err is set when a bucket on the way is missing.
struct InsertTarget {
    vorn::Bucket* bucket = nullptr;
    vorn::Error err;
};

InsertTarget insertTarget(vorn::Tx& tx, const Path& path) {
    if (path.empty()) return {};
    vorn::Bucket* b = tx.Bucket(path[0]);
    if (!b) return {nullptr, vorn::Error::make("insertBucket: Invalid Path " + path[0])};
    for (size_t i = 1; i < path.size(); ++i) {
        vorn::Bucket* next = b->SubBucket(path[i]);
        if (!next) {
            if (i + 1 == path.size()) break;
            return {nullptr, vorn::Error::make("insertBucket: Invalid Path 1")};
        }
        b = next;
    }
    return {b, {}};
}

// Creates bucket n at the target; top-level failures carry the operation's prefix.
vorn::Result<vorn::Bucket*> createAt(vorn::Tx& tx, const InsertTarget& t, std::string_view n) {
    if (!t.bucket) {
        auto r = tx.CreateBucket(n);
        if (r.err) return {nullptr, prefixed("insertBucket", r.err)};
        return r;
    }
    return t.bucket->CreateBucket(n);
}

}  // namespace

vorn::Error deleteKey(vorn::DB& db, const Path& path) {
    if (path.empty()) return vorn::Error::make("deleteKey: Invalid Path");
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        if (path.size() == 1) return tx.DeleteBucket(path[0]);
        vorn::Bucket* b = walk(tx, path, path.size() - 1);
        if (!b) return vorn::Error::make("deleteKey: Invalid Path");
        if (b->SubBucket(path.back())) return b->DeleteBucket(path.back());
        return b->Delete(path.back());
    });
}

vorn::Error updatePairValue(vorn::DB& db, const Path& path, std::string_view v) {
    if (path.size() < 2) return vorn::Error::make("updatePairValue: Invalid Path");
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = walk(tx, path, path.size() - 1);
        if (!b) return vorn::Error::make("updatePairValue: Invalid Path");
        return b->Put(path.back(), v);
    });
}

vorn::Error updatePairKey(vorn::DB& db, const Path& path, std::string_view k) {
    if (path.size() < 2) return vorn::Error::make("updatePairKey: Invalid Path");
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = walk(tx, path, path.size() - 1);
        if (!b) return vorn::Error::make("updatePairKey: Invalid Path");
        // Copied: the view may not outlive the deletion.
        const std::string v = b->Get(path.back()).str();
        if (vorn::Error e = b->Delete(path.back())) return e;
        return b->Put(k, v);  // a failure rolls the deletion back
    });
}

vorn::Error insertBucket(vorn::DB& db, const Path& path, std::string_view n) {
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        InsertTarget t = insertTarget(tx, path);
        if (t.err) return t.err;
        return createAt(tx, t, n).err;
    });
}

vorn::Error insertPair(vorn::DB& db, const Path& path, std::string_view k, std::string_view v) {
    if (path.empty()) return vorn::Error::make("insertPair: Cannot insert pair at root");
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = walk(tx, path, path.size());
        if (!b) return vorn::Error::make("insertPair: Invalid Path " + joinPath(path, "/"));
        if (vorn::Error e = b->Put(k, v)) return prefixed("insertPair", e);
        return {};
    });
}

vorn::Error addBucketFromVornBucket(vorn::DB& db, const Path& path, const VornBucket& bb) {
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        InsertTarget t = insertTarget(tx, path);
        if (t.err) return t.err;
        auto nb = createAt(tx, t, bb.name);
        if (nb.err) return nb.err;
        return writeSubtree(*nb.value, bb);
    });
}

vorn::Error renameBucket(vorn::DB& db, const Path& path, std::string_view name) {
    if (path.empty()) return vorn::Error::make("renameBucket: Invalid Bucket");
    if (name == path.back()) return {};
    // Copy under the new name, then delete the old one, committed once: a taken or empty
    // name, or any failure on the way, rolls everything back and nothing is lost.
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* holder = nullptr;
        vorn::Bucket* b = tx.Bucket(path[0]);
        if (!b) return vorn::Error::make("renameBucket: Invalid Bucket");
        for (size_t i = 1; i < path.size(); ++i) {
            holder = b;
            b = b->SubBucket(path[i]);
            if (!b) return vorn::Error::make("renameBucket: Invalid Path");
        }
        auto sub = readBucket(*b);
        if (sub.err) return sub.err;
        if (!sub.value) return vorn::Error::make("renameBucket: Couldn't find Bucket");
        // The engine refuses an empty name, a bucket's and a pair's name alike.
        auto nb = holder ? holder->CreateBucket(name) : tx.CreateBucket(name);
        if (nb.err) return nb.err;
        if (vorn::Error e = writeSubtree(*nb.value, *sub.value)) return e;
        return holder ? holder->DeleteBucket(path.back()) : tx.DeleteBucket(path.back());
    });
}
