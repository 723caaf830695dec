// Edits of the database by path: each runs in one writable transaction.
#include <deque>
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

// What holds a pair: a bucket, or the top level, whose pairs sit beside its buckets
// under the same rules.
struct Holder {
    vorn::Tx* tx = nullptr;
    vorn::Bucket* b = nullptr;

    explicit operator bool() const { return tx != nullptr || b != nullptr; }
    vorn::Bytes Get(std::string_view k) const { return b ? b->Get(k) : tx->Get(k); }
    vorn::Error Put(std::string_view k, std::string_view v) const {
        return b ? b->Put(k, v) : tx->Put(k, v);
    }
    vorn::Error Delete(std::string_view k) const { return b ? b->Delete(k) : tx->Delete(k); }
    vorn::Bucket* SubBucket(std::string_view n) const {
        return b ? b->SubBucket(n) : tx->Bucket(n);
    }
};

// The holder of the item path names (the top level for a path of one name); false when
// a bucket on the way is missing.
Holder holderOf(vorn::Tx& tx, const Path& path) {
    if (path.size() <= 1) return Holder{&tx, nullptr};
    vorn::Bucket* b = walk(tx, path, path.size() - 1);
    return b ? Holder{nullptr, b} : Holder{};
}

// What already holds name in h, as the footer says it (counting as the engine's
// ErrBucketExists for a bucket, and for a key as ErrIncompatibleValue when a bucket was
// to be made, as the engine would refuse it); none when the name is free.
vorn::Error taken(const Holder& h, std::string_view name, bool forBucket) {
    if (h.SubBucket(name)) {
        return vorn::Error::withKind(vorn::ErrBucketExists,
                                     "bucket '" + std::string(name) + "' exists");
    }
    if (h.Get(name).isNull()) return {};
    const std::string msg = "key '" + std::string(name) + "' exists";
    return vorn::Error::withKind(forBucket ? vorn::ErrIncompatibleValue : ErrKeyExists, msg);
}

vorn::Error taken(vorn::Bucket& b, std::string_view name, bool forBucket) {
    return taken(Holder{nullptr, &b}, name, forBucket);
}

vorn::Error takenAtTop(vorn::Tx& tx, std::string_view name) {
    return taken(Holder{&tx, nullptr}, name, true);
}

// The operation's name before the message; the kind stays, so the screen can still tell
// what happened.
vorn::Error prefixed(const char* op, const vorn::Error& e) {
    return vorn::Error::withKind(e, std::string(op) + ": " + std::string(e.message()));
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

// Copies src's members into dst through cursors, nested buckets too, depth first with
// the levels on a list (a file may nest deeper than the call stack reaches); tells
// progress every few thousand items.
vorn::Error copyBucket(vorn::Bucket& dstTop, vorn::Bucket& srcTop, const Progress& progress) {
    struct Level {
        vorn::Bucket* src;
        vorn::Bucket* dst;
        vorn::Cursor c;
        bool started = false;
    };
    std::deque<Level> levels;
    levels.push_back(Level{&srcTop, &dstTop, srcTop.Cursor()});
    uint64_t items = 0;
    while (!levels.empty()) {
        Level& l = levels.back();
        auto [k, v] = l.started ? l.c.Next() : l.c.First();
        l.started = true;
        if (k.isNull()) {
            if (vorn::Error e = l.c.Err()) return e;
            levels.pop_back();
            continue;
        }
        if (++items % 4096 == 0 && progress && !progress(items)) return errCancelled();
        if (!v.isNull()) {
            if (vorn::Error e = l.dst->Put(k.view(), v.view())) return prefixed("insertPair", e);
            continue;
        }
        vorn::Bucket* from = l.src->SubBucket(k.view());
        if (!from) return vorn::Error::make("renameBucket: Couldn't find Bucket");
        auto nb = l.dst->CreateBucket(k.view());
        if (nb.err) return nb.err;
        levels.push_back(Level{from, nb.value, from->Cursor()});
    }
    return {};
}

}  // namespace

const vorn::Error ErrKeyExists = vorn::Error::fixed("key exists");

vorn::Error deleteKey(vorn::DB& db, const Path& path) {
    if (path.empty()) return vorn::Error::make("deleteKey: Invalid Path");
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        if (path.size() == 1) {
            if (tx.Bucket(path[0]) || tx.Get(path[0]).isNull()) return tx.DeleteBucket(path[0]);
            return tx.Delete(path[0]);
        }
        vorn::Bucket* b = walk(tx, path, path.size() - 1);
        if (!b) return vorn::Error::make("deleteKey: Invalid Path");
        if (b->SubBucket(path.back())) return b->DeleteBucket(path.back());
        return b->Delete(path.back());
    });
}

vorn::Result<std::string> readPairValue(vorn::DB& db, const Path& path) {
    vorn::Result<std::string> out;
    if (path.empty()) {
        out.err = vorn::Error::make("readPairValue: Invalid Path");
        return out;
    }
    out.err = vorn::ViewVerified(db, [&](vorn::Tx& tx) -> vorn::Error {
        const Holder b = holderOf(tx, path);
        if (!b) return vorn::Error::make("readPairValue: Invalid Path");
        const vorn::Bytes v = b.Get(path.back());
        if (v.isNull()) return vorn::Error::make("readPairValue: Invalid Path");
        out.value = v.str();  // copied: the view ends with the transaction
        return {};
    });
    return out;
}

vorn::Error updatePairValue(vorn::DB& db, const Path& path, std::string_view v) {
    if (path.empty()) return vorn::Error::make("updatePairValue: Invalid Path");
    // The value the file already holds is not written again: a commit would still change
    // the file (a new meta page) for nothing.
    bool same = false;
    vorn::Error err = db.View([&](vorn::Tx& tx) -> vorn::Error {
        const Holder b = holderOf(tx, path);
        if (!b) return {};
        const vorn::Bytes old = b.Get(path.back());
        same = !old.isNull() && old.view() == v;
        return {};
    });
    if (err) return err;
    if (same) return {};
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        const Holder b = holderOf(tx, path);
        if (!b) return vorn::Error::make("updatePairValue: Invalid Path");
        // A bucket of that name keeps its place; the top level's Put would not refuse it.
        if (b.SubBucket(path.back())) return vorn::ErrIncompatibleValue;
        return b.Put(path.back(), v);
    });
}

vorn::Error updatePairKey(vorn::DB& db, const Path& path, std::string_view k) {
    if (path.empty()) return vorn::Error::make("updatePairKey: Invalid Path");
    // Its own key: nothing to move, and no commit to change the file.
    if (k == path.back()) return {};
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        const Holder b = holderOf(tx, path);
        if (!b) return vorn::Error::make("updatePairKey: Invalid Path");
        // A key that is taken keeps its pair: nothing is overwritten.
        if (vorn::Error e = taken(b, k, false); e && !k.empty()) return e;
        if (k.empty()) return vorn::ErrKeyRequired;
        const vorn::Bytes old = b.Get(path.back());
        if (old.isNull()) return vorn::Error::make("updatePairKey: Invalid Path");
        // Copied: the view may not outlive the deletion.
        const std::string v = old.str();
        if (vorn::Error e = b.Delete(path.back())) return e;
        return b.Put(k, v);  // a failure rolls the deletion back
    });
}

vorn::Error insertBucket(vorn::DB& db, const Path& path, std::string_view n) {
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        InsertTarget t = insertTarget(tx, path);
        if (t.err) return t.err;
        if (!n.empty()) {
            // Prefixed at the top level only, as the engine's own refusals are.
            if (!t.bucket) {
                if (vorn::Error e = takenAtTop(tx, n)) {
                    return vorn::Error::withKind(e, "insertBucket: " + std::string(e.message()));
                }
            } else if (vorn::Error e = taken(*t.bucket, n, true)) {
                return e;
            }
        }
        return createAt(tx, t, n).err;
    });
}

vorn::Error insertPair(vorn::DB& db, const Path& path, std::string_view k, std::string_view v) {
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        Holder b{&tx, nullptr};
        if (!path.empty()) b = Holder{nullptr, walk(tx, path, path.size())};
        if (!b) return vorn::Error::make("insertPair: Invalid Path " + joinPath(path, "/"));
        // An existing pair keeps its value (and a bucket its place).
        if (vorn::Error e = taken(b, k, false); e && !k.empty()) return prefixed("insertPair", e);
        if (k.empty()) return prefixed("insertPair", vorn::ErrKeyRequired);
        if (vorn::Error e = b.Put(k, v)) return prefixed("insertPair", e);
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
    return renameBucket(db, path, name, Progress{});
}

vorn::Error renameBucket(vorn::DB& db, const Path& path, std::string_view name,
                         const Progress& progress) {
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
        if (!name.empty()) {
            vorn::Error e = holder ? taken(*holder, name, true) : takenAtTop(tx, name);
            if (e) return e;
        }
        // The engine refuses an empty name.
        auto nb = holder ? holder->CreateBucket(name) : tx.CreateBucket(name);
        if (nb.err) return nb.err;
        if (vorn::Error e = copyBucket(*nb.value, *b, progress)) return e;
        if (tx.Err()) return tx.Err();
        return holder ? holder->DeleteBucket(path.back()) : tx.DeleteBucket(path.back());
    });
}
