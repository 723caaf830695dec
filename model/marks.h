// Marks: the items the user picked for one action (delete, export, copy of paths). Kept
// by the window as paths, and a whole bucket's members as one entry (with the ones
// unmarked since), so marking a bucket of a million pairs costs no more than one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/model.h"
#include "vorn/errors.h"

class Marks {
  public:
    bool empty() const { return one_.empty() && all_.empty(); }
    bool marked(const Path& p) const;
    // Space: marks p, or unmarks it when marked.
    void toggle(const Path& p);
    // *: marks every member of the bucket holder (the empty path: the top level); when
    // they all are marked already, unmarks them instead. Answers whether they are marked.
    bool toggleAll(const Path& holder);
    void clear();

    // The number marked, given the members of a bucket marked whole (buckets and pairs).
    uint64_t count(const std::function<uint64_t(const Path& holder)>& members) const;

    // Each marked item once, in key order per bucket, those inside a marked bucket left
    // out (they go with it): one(path) for an item marked by itself, all(holder, except)
    // for the members of a bucket marked whole but those unmarked since.
    void forEach(const std::function<void(const Path&)>& one,
                 const std::function<void(const Path&, const std::set<std::string>&)>& all) const;

  private:
    // An ancestor of p (not p itself) is marked.
    bool insideMarked(const Path& p) const;
    std::set<Path> one_;
    std::map<Path, std::set<std::string>> all_;  // holder: the names unmarked since
};

// The counts of what a marked delete takes away, nested items included.
struct MarkedCounts {
    uint64_t buckets = 0;
    uint64_t pairs = 0;
    uint64_t items = 0;  // as marked
};

// Counts the marked items and everything inside the marked buckets, in one read-only
// transaction (a top level marked whole is walked through its cursor).
vorn::Result<MarkedCounts> countMarked(vorn::DB& db, const Marks& marks);
// Deletes every marked item in one writable transaction; nothing goes when one fails.
vorn::Error deleteMarked(vorn::DB& db, const Marks& marks);
// The marked items as one JSON object, nested as in the file: {"a":{"b":{"k":"v"}}}.
vorn::Result<std::string> markedJSON(vorn::DB& db, const Marks& marks);
// The items a marked delete changes, for undo: each item marked, each bucket marked
// whole, and for a top level marked whole each of its members (it has no holder).
std::vector<Path> markedTouched(vorn::DB& db, const Marks& marks);
// The paths of the marked items, in the go-to prompt's spelling, one a line (at most limit bytes:
// more answers false).
bool markedPaths(vorn::DB& db, const Marks& marks, size_t limit, std::string& out);
