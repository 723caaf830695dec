// rename, delete --prefix and delete --range: changes of many items in one transaction.
#include "ctl/common.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// Copies every pair and nested bucket of src into the empty bucket dst. The walk keeps
// its own list of buckets still to copy, so deep nesting costs memory, not stack.
Error copyBuckets(vorn::Bucket& src, vorn::Bucket& dst) {
    // Each entry pairs a source bucket with its copy, which has been created but is still empty,
    // so the order in which entries are taken does not matter.
    std::vector<std::pair<vorn::Bucket*, vorn::Bucket*>> todo{{&src, &dst}};
    while (!todo.empty()) {
        // Named copies, not structured bindings, so the lambda below may capture them.
        vorn::Bucket* from = todo.back().first;
        vorn::Bucket* to = todo.back().second;
        todo.pop_back();
        Error e = from->ForEach([&](Bytes k, Bytes v) -> Error {
            // A null value marks a nested bucket; anything else is a pair.
            if (!v.isNull()) return to->Put(k.view(), v.view());
            vorn::Bucket* sub = from->SubBucket(k.view());
            if (!sub)
                return Error::make("nested bucket " + showName(k.view(), false) + " unreadable");
            auto made = to->CreateBucket(k.view());
            if (made.err) return made.err;
            todo.emplace_back(sub, made.value);
            return {};
        });
        if (e) return e;
    }
    return {};
}

}  // namespace

// Writes the item under its new name in the same parent, then removes the old one, both in one
// Update. Returns an empty string on success, else the message.
std::string cmdRename(Context& c) {
    const Names& ops = c.operands;
    // Needs at least two operands. For a, b, c the path is a, b, the new name is c and newPath
    // becomes a, c.
    const Names path(ops.begin(), ops.end() - 1);
    const std::string& newName = ops.back();
    const bool hex = c.args.hex;
    Names newPath = path;
    newPath.back() = newName;
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        // Stays null for an item at the top level; the lambdas and calls below then go to tx
        // instead of a bucket.
        vorn::Bucket* parent = nullptr;
        if (path.size() > 1) {
            BucketWalk w = walk(c, tx, allBut(path, 1), false);
            if (!w.bucket) return Error::make(w.error);
            parent = w.bucket;
        }
        const std::string& old = path.back();
        auto sub = [&](const std::string& n) {
            return parent ? parent->SubBucket(n) : tx.Bucket(n);
        };
        auto get = [&](const std::string& n) { return parent ? parent->Get(n) : tx.Get(n); };
        vorn::Bucket* srcBucket = sub(old);
        Bytes value = srcBucket ? Bytes() : get(old);
        if (!srcBucket && value.isNull())
            return notFound(c, tx, "not found: " + showPath(path, hex));
        if (newName.empty()) return Error::make("the new name is empty");
        // A bucket or a pair under the new name blocks the rename, and so does renaming an item to
        // its own name. Nothing has been written by this point.
        if (sub(newName) || !get(newName).isNull())
            return Error::make("name taken: " + showPath(newPath, hex));
        // The lookups above give only a pointer or bytes, so an error kept in tx must be picked up
        // here, before a null result is taken as a free name.
        if (Error e = tx.Err()) return e;
        if (srcBucket) {
            auto made = parent ? parent->CreateBucket(newName) : tx.CreateBucket(newName);
            if (made.err) return Error::make(showPath(newPath, hex) + ": " + message(made.err));
            if (Error e = copyBuckets(*srcBucket, *made.value))
                return Error::make(showPath(path, hex) + ": " + message(e));
            // The source goes last, since copyBuckets reads from it until the copy is complete.
            Error e = parent ? parent->DeleteBucket(old) : tx.DeleteBucket(old);
            if (e) return Error::make(showPath(path, hex) + ": " + message(e));
        } else {
            Error e = parent ? parent->Put(newName, value.view()) : tx.Put(newName, value.view());
            if (e) return Error::make(showPath(newPath, hex) + ": " + message(e));
            e = parent ? parent->Delete(old) : tx.Delete(old);
            if (e) return Error::make(showPath(path, hex) + ": " + message(e));
        }
        return firstError({}, tx);
    });
    return err ? message(err) : "";
}

std::string cmdDeleteItems(Context& c) {
    const bool byPrefix = c.args.prefix.has_value();
    size_t count = 0;
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        BucketWalk w = walk(c, tx, c.operands, false);
        if (!w.bucket) return Error::make(w.error);
        vorn::Bucket& b = *w.bucket;
        // Names first: deleting changes the pages a cursor walks.
        std::vector<std::pair<std::string, bool>> items;  // name, is a bucket
        vorn::Cursor cur = b.Cursor();
        const std::string& start = byPrefix ? c.prefix : c.from;
        // Keys come in order, so the matches are adjacent and the first miss ends the loop. With
        // prefix ab and keys aa, ab, abc, b, it starts at ab, takes abc and stops at b.
        for (auto kv = cur.Seek(start); !kv.first.isNull(); kv = cur.Next()) {
            std::string_view k = kv.first.view();
            if (byPrefix ? !k.starts_with(c.prefix) : !(k < std::string_view(c.to))) break;
            items.emplace_back(std::string(k), kv.second.isNull());
        }
        // A failed cursor also ends the loop with a null key, so this check comes before any
        // deletion; otherwise a partial list would pass for the full one.
        if (Error e = firstError(cur.Err(), tx)) return e;
        for (const auto& [name, bucket] : items) {
            Error e = bucket ? b.DeleteBucket(name) : b.Delete(name);
            if (e) {
                Names p = c.operands;
                p.push_back(name);
                return Error::make(showPath(p, c.args.hex) + ": " + message(e));
            }
        }
        count = items.size();
        return {};
    });
    if (err) return message(err);
    Output out(c.out);
    // No match is not an error: it reports 0 items.
    out.write(std::to_string(count) + (count == 1 ? " item" : " items") + " deleted\n");
    return out.finish();
}

}  // namespace vornctl
