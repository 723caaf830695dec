// Bucket: a named, ordered collection of pairs and nested buckets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/bytes.h"
#include "vorn/cursor.h"
#include "vorn/errors.h"

namespace vorn {

class Tx;
template <class V>
class PageIdMap;
struct node;

// A page number of the file.
using pgid = uint64_t;

// A bucket as its parent stores it: the root page (0 when the bucket's one page is kept
// inline in its value) and the sequence.
struct bucketRec {
    vorn::pgid root = 0;
    uint64_t sequence = 0;
};

// The keys a search sends to one node, read off the path a cursor took to it; no bound
// where a view is null.
struct KeyRange {
    std::string_view lo, hi;
    uint64_t loPrefix = 0, hiPrefix = 0;  // their first eight bytes, as keyPrefix
    // kp: keyPrefix(key). By the bounds' prefixes where they differ from the key's: the
    // bounds' bytes sit in branch pages a random edit has long left.
    bool contains(std::string_view key, uint64_t kp) const;
};

// A bucket of an open transaction. Handles are owned by the transaction and stay safe
// to call until it is destroyed (failing with ErrTxClosed, or null, once it has ended);
// the byte views they hand out live until it ends.
class Bucket {
  public:
    explicit Bucket(Tx* tx);  // made by transactions

    ~Bucket();
    Bucket(const Bucket&) = delete;
    Bucket& operator=(const Bucket&) = delete;

    // The nested bucket name; null when there is no element name or it is a pair, and
    // when a damaged page stopped the search or the transaction has ended (tx()->Err()
    // then says which). In a writable transaction the same handle is returned each time.
    vorn::Bucket* SubBucket(std::string_view name);
    // Makes an empty nested bucket. ErrBucketNameRequired, ErrBucketExists,
    // ErrIncompatibleValue (a pair of that name), ErrTxClosed or ErrTxNotWritable.
    Result<vorn::Bucket*> CreateBucket(std::string_view key);
    // Removes a nested bucket and everything in it; ErrBucketNotFound when absent,
    // ErrIncompatibleValue for a pair; ErrTxClosed, ErrTxNotWritable.
    Error DeleteBucket(std::string_view key);
    // The value of pair key (a view until the transaction ends); null when absent or a
    // nested bucket. Null also when a damaged page stopped the search or the transaction
    // has ended: then tx()->Err() is set (equal to ErrCorrupt, or ErrTxClosed).
    Bytes Get(std::string_view key);
    // Sets pair key to value; both are copied. ErrKeyRequired, ErrKeyTooLarge,
    // ErrValueTooLarge, ErrIncompatibleValue (a nested bucket), ErrTxClosed, ErrTxNotWritable.
    Error Put(std::string_view key, std::string_view value);
    // Removes pair key; a missing key is no error. ErrIncompatibleValue when the element
    // at the search position is a nested bucket; ErrTxClosed, ErrTxNotWritable.
    Error Delete(std::string_view key);
    // fn(key, value) for every element in key order, value null for a nested bucket;
    // returns fn's first error, or the damaged-page error that stopped the walk, or
    // ErrTxClosed.
    Error ForEach(const std::function<Error(Bytes key, Bytes value)>& fn);
    // The number of pairs in this bucket, nested buckets not counted nor entered; read
    // from the pages' element counts and flags alone. A damaged page gives its error
    // (also the transaction's Err()), ErrTxClosed an ended transaction.
    Result<uint64_t> Count();
    // The pages of this bucket's own tree (nested buckets' trees not included; an inline
    // bucket has none), read from page headers and element arrays alone. A damaged page
    // gives its error (also the transaction's Err()), ErrTxClosed an ended transaction.
    struct PageFigures {
        uint64_t branch = 0, leaf = 0;
        uint64_t overflow = 0;    // further pages of pages longer than one
        uint64_t depth = 0;       // levels of the tree; 0 for an inline bucket
        uint64_t usedBytes = 0;   // headers, element arrays, keys and values
        uint64_t pagedBytes = 0;  // the size of those pages
    };
    Result<PageFigures> Pages();
    // A cursor over this bucket.
    vorn::Cursor Cursor();
    // Whether the transaction is writable.
    bool Writable() const;
    // The transaction this handle belongs to.
    Tx* tx() const { return tx_; }
    // The bucket's sequence (carried along, never changed here).
    uint64_t Sequence() const { return bucket_.sequence; }
    // The bucket's root page; 0 for an inline bucket. Copy-on-write gives a bucket a new
    // root whenever anything in it (nested buckets too) changes.
    uint64_t RootPage() const { return bucket_.root; }

    // How full split pages are made at commit; clamped to 0.1 .. 1.0.
    double FillPercent = 0.5;

  private:
    friend class vorn::Cursor;
    friend class DB;
    friend class Tx;
    friend struct node;
    friend class Checker;
    friend struct TestPeer;
    friend Error CountStep(Bucket& b, struct BucketCount& c, size_t maxPages);

    vorn::Bucket* openBucket(std::string_view value, pgid where);
    bool collectPages(pgid id, int depth, std::vector<std::pair<pgid, uint32_t>>& pages,
                      std::vector<node*>& nodes);
    node* nodeFor(pgid id, node* parent);
    // Deletes key when it is the only pair of a leaf page the cursor stands on; false,
    // having changed nothing, when the plain delete is to run.
    bool dropLoneLeaf(vorn::Cursor& c, std::string_view key);
    // The same for a key within holeRange_, found among the children of the node the
    // last such delete left with a hole, without a search from the root.
    bool dropNextLoneLeaf(std::string_view key);
    // Frees leaf page id, child at of branch node p, and takes it out of p, or leaves a
    // hole for it when p is the transaction's holed node; false, with the damage recorded,
    // when the page may not be freed.
    bool dropLeafPage(node* p, size_t at, pgid id, const char* page);
    // The keys a search sends to n, the node at level of the cursor's path; false when
    // the path is not one of nodes up to the root.
    static bool rangeOf(const vorn::Cursor& c, size_t level, const node* n, KeyRange& r);
    bool pageNode(pgid id, const char*& page, size_t& ext, node*& n);
    void free();
    // Moves views into the mapping [from, from + size) to the same offsets from to: this
    // bucket and every nested one opened through it.
    void rebase(const char* from, size_t size, const char* to);
    void rebaseOwn(const char* from, size_t size, const char* to);
    std::string_view write();
    void rebalance();
    std::vector<node*> dropEmptyLeaves(const std::vector<node*>& list);
    void rebalanceNodes();
    Error spill();
    Error spillRoot();
    void putChildValue(std::string_view name, const Bucket& child, std::string_view value);
    bool inlineable() const;
    size_t maxInlineBucketSize() const;

    bucketRec bucket_;
    Tx* tx_;
    bool cached_ = false;  // writable: buckets_ and nodes_ are in use
    std::map<std::string, vorn::Bucket*, std::less<>> buckets_;
    const char* page_ = nullptr;  // an inline bucket's embedded page
    size_t pageLen_ = 0;
    bool pageOwned_ = false;          // page_ points into the transaction's arena
    const char* damage_ = nullptr;    // why the stored value cannot be opened, if it cannot
    vorn::Bucket* parent_ = nullptr;  // the bucket this one was opened from
    pgid where_ = 0;                  // the page that held the bucket's value, for messages
    node* rootNode_ = nullptr;
    // The leaf the last Put or Delete went to and the keys its ancestors send there: the
    // next Put or Delete of a key in that range skips the search. Dropped when a split or
    // a remap may have moved either.
    node* putLeaf_ = nullptr;
    KeyRange putRange_;
    void notePutLeaf(const vorn::Cursor& c, node* leaf);
    // The keys a search sends to the transaction's holed node, while it is in this bucket.
    KeyRange holeRange_;
    // The last leaf of several pages a search ended in: its length in pages, and the
    // offset of the last byte of the value found there. Values in a bucket tend to share
    // a size, so a search that meets a child spanning as many pages asks for that byte's
    // line at once, instead of a miss after the leaf's header tells where it is.
    uint32_t bigLeafPages_ = 0;
    uint32_t bigLeafEnd_ = 0;
    // The branch page above the last big leaf a search reached, and the leaf's index in it:
    // a search that goes on to the next index is taken for one of a run in key order.
    uint64_t bigLeafParent_ = 0;
    size_t bigLeafIndex_ = 0;
    // The same for the last leaf of one page a search reached: a search that reaches the
    // next child of that branch page asks for the whole child after it.
    uint64_t leafParent_ = 0;
    size_t leafIndex_ = 0;
    std::unique_ptr<PageIdMap<node*>> nodes_;  // writable only
    std::pmr::vector<node*> unbalanced_;       // nodes that lost elements, for rebalance
};

// The direct members of one bucket, counted from its leaf pages' element headers (no key
// or value is read but the nested buckets' names). The walk keeps its own stack of page
// ids, so it can stop after a budget and go on in a later read-only transaction that
// sees the same snapshot (no commit in between).
struct BucketCount {
    uint64_t pairs = 0;
    uint64_t buckets = 0;
    std::vector<std::string> bucketNames;  // nested buckets, in key order
    bool done = false;
    // The length of the keys met so far (pairs and nested buckets alike) while they all
    // have one; keySize() answers it, or -1 once two lengths were met, or before any key.
    long long keySize() const { return keysDiffer_ || keySize_ < 0 ? -1 : keySize_; }
    void noteKeySize(size_t size, bool differ) {
        if (keySize_ < 0) keySize_ = static_cast<long long>(size);
        if (differ || keySize_ != static_cast<long long>(size)) keysDiffer_ = true;
    }
    uint64_t pagesRead = 0;  // leaves
    uint64_t pagesSeen = 0;  // leaves and branches
    // Where the walk stands: page ids with the index of their next child.
    std::vector<std::pair<pgid, uint32_t>> stack;
    bool started = false;

  private:
    long long keySize_ = -1;
    bool keysDiffer_ = false;
};

// Walks at most maxPages more pages of b (0: no limit) into c; sets c.done at the end.
// A damaged page stops the walk with its error (c.done stays false).
Error CountStep(Bucket& b, BucketCount& c, size_t maxPages);

}  // namespace vorn
