// Where the bytes of a file go: the size of every bucket's subtree, from its pages.
//
// The walk reads page headers and element arrays only (no value is copied, no key but
// the nested buckets' names), keeps one record per bucket and a stack of page ids, and
// goes on in steps, each in a read-only transaction of its own that sees the snapshot
// the walk began with. It starts no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vorn/bucket.h"
#include "vorn/errors.h"

namespace vorn {

class Tx;

// One bucket's share of the file. Sizes are bytes of whole pages: leaf, branch and
// overflow pages of the bucket's own tree and of every bucket below it; an inline bucket
// counts its element, name and value inside its parent's leaf.
struct SpaceBucket {
    std::string name;                // its name in its parent; empty for the top level
    uint32_t parent = 0;             // index of its parent; the top level (index 0) is its own
    uint32_t depth = 0;              // 0: the top level, 1: a top-level bucket
    bool inlined = false;            // kept in its parent's leaf, no pages of its own
    bool done = false;               // the whole subtree is sized
    bool pagesDone = false;          // its own pages are walked: its pairs are counted
    uint64_t bytes = 0;              // the whole subtree, as far as walked
    uint64_t ownBytes = 0;           // its own tree's pages (inline: its bytes in the parent)
    uint64_t inlineBytes = 0;        // of ownBytes, what its inline children take
    uint64_t pairs = 0;              // its own pairs
    uint64_t allPairs = 0;           // pairs of the subtree, its own included
    uint64_t allBuckets = 0;         // buckets nested below it at every level
    std::vector<uint32_t> children;  // nested buckets, in key order
    // The bytes of its own pairs: its own pages less what its inline children take
    // (branch pages and the records of paged children included).
    uint64_t pairBytes() const { return ownBytes - inlineBytes; }
};

// The file around the tree. fileSize is exactly treeBytes (the top level's bytes) plus
// every other figure here.
struct SpaceFile {
    uint64_t fileSize = 0;
    uint32_t pageSize = 0;
    uint64_t highWater = 0;      // pages below the high-water mark
    uint64_t metaBytes = 0;      // the two meta pages
    uint64_t freelistBytes = 0;  // the free list's own pages
    uint64_t freeBytes = 0;      // pages on the free list, ready to be used again
    uint64_t pendingBytes = 0;   // freed by the last commits, used again once no reader needs them
    uint64_t tailBytes = 0;      // past the high-water mark: room the file has grown ahead
    // Below the high-water mark but neither in the tree nor on the free list (a damaged
    // file); known once the walk is done.
    uint64_t unreachableBytes = 0;
    uint64_t treeBytes = 0;  // the top level's subtree, as far as walked
};

class SpaceWalk {
  public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Starts sizing the state tx sees; tx must be read-only and stays the caller's. An
    // error (a writable tx, a damaged free-list page) is kept and returned by Step.
    explicit SpaceWalk(Tx& tx);

    // Walks at most maxPages more pages (0: to the end) in tx, which must see the same
    // state (ID()) as the one the walk began in; none when done. A damaged page stops the
    // walk with its error (also the transaction's Err()), kept: later calls return it and
    // the sizes stay as far as they got. Never reads outside the mapping.
    Error Step(Tx& tx, size_t maxPages);

    bool Done() const { return done_; }
    // The error that stopped the walk; none while it runs or once it is done.
    const Error& Err() const { return err_; }
    // The transaction id of the state being sized.
    uint64_t ID() const { return txid_; }
    // Pages read so far, and the pages of the tree as the free list lets one expect them.
    uint64_t PagesWalked() const { return walked_; }
    uint64_t PagesExpected() const { return expected_; }
    // Percent of the expected pages walked: 0..99 while running, 100 when done.
    int Percent() const;

    // Every bucket met so far; index 0 is the top level. Valid until the walk is destroyed;
    // Step may add records (references into the vector do not survive it).
    const std::vector<SpaceBucket>& Buckets() const { return buckets_; }
    const SpaceFile& File() const { return file_; }
    // The bucket at path (names from the top level), npos when not met (yet).
    size_t Find(std::span<const std::string> path) const;
    // Sizes the subtree of bucket index next, after the page walk now under way (nothing
    // when its pages are walked already).
    void Prefer(size_t index);

  private:
    Error fail(Error e);
    // Adds a nested bucket of parent read from an element's value; where: the page
    // holding the value, for messages.
    Error addChild(uint32_t parent, std::string_view name, std::string_view value, pgid where,
                   int inlineDepth);
    void addBytes(uint32_t b, uint64_t n);
    void addPairs(uint32_t b, uint64_t n);
    // Bucket b's own walk ended: it and, as their last open part closes, its ancestors are
    // done.
    void ownDone(uint32_t b);
    bool startNext();
    // The children of a branch page are read from the disk ahead of the walk.
    void readChildrenSoon(Tx& tx, const char* p, size_t ext, size_t count);
    void readSiblingSoon(Tx& tx);

    uint64_t txid_ = 0;
    bool done_ = false;
    Error err_;
    SpaceFile file_;
    std::vector<SpaceBucket> buckets_;
    std::vector<pgid> roots_;     // per bucket: its root page (0: inline)
    std::vector<uint32_t> open_;  // per bucket: children not done, and 1 while its own walk runs
    std::vector<uint32_t> todo_;  // buckets to walk, the next at the back
    uint32_t cur_ = 0;            // the bucket whose pages the stack holds
    bool walking_ = false;
    // Page ids with one past the index of the child to go down to next (0: not read yet).
    std::vector<std::pair<pgid, uint32_t>> stack_;
    size_t todoMark_ = 0;      // todo_'s size when cur_ began: its children are pushed above it
    size_t preferred_ = npos;  // the bucket to walk next, if it waits
    uint64_t walked_ = 0;
    uint64_t expected_ = 0;
    uint64_t treePages_ = 0;   // pages the tree holds, overflow pages included
    std::vector<pgid> ahead_;  // scratch of readChildrenSoon
};

}  // namespace vorn
