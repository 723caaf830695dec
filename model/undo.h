// Undo and redo of the session's edits: each edit keeps the items it touched as they
// stood before and after it (a pair's value, a bucket's whole subtree), within a memory
// budget. Undo writes the before states back in one transaction, redo the after states,
// each only when every item still stands as the edit left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"
#include "vorn/errors.h"

namespace vorn {
class Tx;
}

// One item as it stood: absent, a pair with its value, or a bucket with its subtree.
struct Snapshot {
    enum class Kind : uint8_t { Absent, Pair, Bucket };
    Kind kind = Kind::Absent;
    std::string bytes;  // a pair's value, or a bucket's subtree encoded
    size_t memory() const { return sizeof(Snapshot) + bytes.capacity(); }
};

// The item path names inside tx; false (out unspecified) when it takes more than limit
// bytes, or on damage (the transaction's Err() tells). With measured, the bytes are only
// counted there, and out holds the kind alone.
bool takeSnapshot(vorn::Tx& tx, const Path& path, size_t limit, Snapshot& out,
                  size_t* measured = nullptr);
// Makes the item path names (its holder must exist) stand as s: what is there goes first.
vorn::Error putSnapshot(vorn::Tx& tx, const Path& path, const Snapshot& s);

inline constexpr size_t kDefaultUndoMemory = size_t{256} << 20;

class UndoHistory {
  public:
    struct Entry {
        std::string what;  // "delete of 'a/b'"
        std::vector<Path> paths;
        std::vector<Snapshot> before, after;
        size_t memory = 0;
    };

    void setBudget(size_t bytes) { budget_ = bytes; }
    size_t budget() const { return budget_; }
    // What an edit may still keep.
    size_t room() const { return budget_ > used_ ? budget_ - used_ : 0; }
    bool canUndo() const { return !done_.empty(); }
    bool canRedo() const { return !undone_.empty(); }

    // A new edit: the redo list goes.
    void push(Entry e);
    // An edit that could not be kept: nothing before it can be undone either (undoing
    // an older edit would skip over it).
    void forget();

    // Answers what was undone / redone, or the reason nothing was ("Nothing to undo",
    // "… was changed since"): the error is set then and the file is as it was.
    vorn::Result<std::string> undo(vorn::DB& db);
    vorn::Result<std::string> redo(vorn::DB& db);

  private:
    vorn::Result<std::string> apply(vorn::DB& db, bool back);
    std::vector<Entry> done_, undone_;
    size_t budget_ = kDefaultUndoMemory;
    size_t used_ = 0;
};
