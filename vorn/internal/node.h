// In-memory nodes: editable copies of the pages a writable transaction changes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "vorn/errors.h"
#include "vorn/internal/page.h"

namespace vorn {

class Bucket;

// The first eight bytes of k as one big-endian number, zeros past its end: a smaller
// number means a smaller key.
inline uint64_t keyPrefix(std::string_view k) {
    unsigned char b[8] = {};
    if (!k.empty()) std::memcpy(b, k.data(), k.size() < 8 ? k.size() : 8);
    uint64_t v;
    std::memcpy(&v, b, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// A node's key with its first eight bytes (keyPrefix) beside it: a search over a node's
// elements decides most steps from the element alone, without reading the key's bytes,
// which sit elsewhere (in the mapping, or in a big pair's own buffer). Set only from a
// view, so the two always agree.
class NodeKey {
  public:
    NodeKey() = default;
    NodeKey(std::string_view k) : k_(k), prefix_(keyPrefix(k)) {}  // NOLINT: stands for a view
    NodeKey& operator=(std::string_view k) {
        k_ = k;
        prefix_ = keyPrefix(k);
        return *this;
    }
    // The same bytes at another address (the file mapped again).
    void moveTo(const char* p) { k_ = std::string_view(p, k_.size()); }
    operator std::string_view() const { return k_; }  // NOLINT
    std::string_view view() const { return k_; }
    const char* data() const { return k_.data(); }
    size_t size() const { return k_.size(); }
    bool empty() const { return k_.empty(); }
    uint64_t prefix() const { return prefix_; }

  private:
    std::string_view k_;
    uint64_t prefix_ = 0;
};

struct inode {
    uint32_t flags = 0;  // leaf: bucketLeafFlag for a nested bucket; branch: holeFlag
    // Key and value sit in the transaction's buffer number laid - 1, laid out as their own
    // leaf; 0 when they do not. The number is kept here so that finding the buffer reads
    // nothing of it: the commit would otherwise wait for a line of each big pair.
    uint32_t laid = 0;
    vorn::pgid pgid = 0;     // branch: the child page
    NodeKey key;             // never empty
    std::string_view value;  // leaf only
};

// A branch element whose child a delete dropped: it stays among the node's elements, for
// the searches of the next deletes, until the transaction closes the holes up.
constexpr uint32_t holeFlag = 0x80000000u;

// A transaction's nodes take their arrays from its memory, given back all at once.
using inodes = std::pmr::vector<inode>;

// Ids of nodes split off during a transaction, before the commit gives them pages; never
// written to the file.
constexpr pgid firstTempPgid = pgid{1} << 62;
inline bool isTempPgid(pgid id) {
    return id >= firstTempPgid;
}

struct node {
    explicit node(std::pmr::memory_resource* mem) : children(mem), inodes(mem) {}

    Bucket* bucket = nullptr;
    bool isLeaf = false;
    bool unbalanced = false;
    bool spilled = false;
    bool dead = false;  // removed from its bucket's node cache
    // New elements put at the end, and elsewhere: a node that only grew at its end,
    // at the right edge of its tree, is filled whole when split (ascending loads).
    bool appended = false;
    bool inserted = false;
    // Split off the left of such a node during the transaction: still filled whole.
    bool packed = false;
    std::string_view key;
    vorn::pgid pgid = 0;
    // What read() saw of page readId: the commit decides from these whether to look at
    // the page again, which by then is long out of the cache.
    vorn::pgid readId = 0;
    uint32_t readOverflow = 0;
    uint32_t readCount = 0;
    size_t linkNext = 0;  // where the commit's next child link is looked for first
    node* parent = nullptr;
    std::pmr::vector<node*> children;
    vorn::inodes inodes;

    node* root();
    int minKeys() const { return isLeaf ? 1 : 2; }
    size_t size() const;
    bool sizeLessThan(size_t v) const;
    size_t pageElementSize() const { return 16; }
    size_t childIndex(const node* child) const;
    int numChildren() const { return static_cast<int>(inodes.size()); }
    node* childAt(size_t index);
    node* nextSibling();
    node* prevSibling();
    // Inserts or replaces the element found by oldKey; views are stored as given. With
    // near, the search starts at *near, which is then set past the element.
    void put(std::string_view oldKey, std::string_view newKey, std::string_view value,
             vorn::pgid child, uint32_t flags, size_t* near = nullptr);
    // What searchInodes finds, looked for first among the elements from index from on.
    size_t searchFrom(size_t from, std::string_view k, bool* exact) const;
    // put(key, key, value, 0, flags) where index is where a search for key ends, as a
    // cursor just found it; searches on from there (searchFrom) if index does not fit.
    inode& putAt(size_t index, std::string_view key, std::string_view value, uint32_t flags);
    inode& place(size_t index, bool exact, std::string_view newKey, std::string_view value,
                 vorn::pgid child, uint32_t flags);
    // Removes the element key if present and marks the node unbalanced.
    void del(std::string_view key);
    // The same, looking first at index, where a search found key.
    void del(std::string_view key, size_t index);
    // Sets unbalanced, and lists the node with its bucket for the commit's rebalance.
    void markUnbalanced();
    // Fills the node from a page of ext readable bytes; a corrupt error naming the page
    // when an element leaves it.
    Error read(const char* p, size_t ext, vorn::pgid id);
    // Serialises into a zeroed buffer of at least size() bytes.
    void write(char* p) const;
    // Moves the views into the mapping [from, from + size) to the same offsets from to.
    void rebase(const char* from, size_t size, const char* to);
    void free();
    void removeChild(node* target);

    // Commit passes.
    std::vector<node*> split(size_t pageSize);
    std::vector<node*> split(size_t pageSize, size_t maxParts);
    node* splitTwo(size_t pageSize);
    std::pair<size_t, size_t> splitIndex(size_t threshold) const;
    void leafCuts(size_t pageSize, size_t threshold, size_t maxParts,
                  std::vector<size_t>& cuts) const;
    bool onlyAppendedAtRightEdge() const;
    // Splits a node grown past the transaction's limit in two under its parent, and the
    // parent in turn; cursors and the commit see an ordinary tree.
    void splitLarge();
    // Whether one of parts may still be exactly the page this node was read from.
    bool mayHoldPage(std::span<node* const> parts) const;
    Error spill();
    void linkUp(bool packedParts);
    void rebalance();
};

// A pair whose element would fill more than half a page: two of them cannot share one,
// so it gets a leaf of its own, and its neighbours' edits leave its pages alone.
inline bool bigPair(size_t ksize, size_t vsize, size_t pageSize) {
    return 16 + ksize + vsize > (pageSize - pageHeaderSize) / 2;
}

// Binary search: the first index whose key is not less than key; exact tells a match.
size_t searchInodes(const inodes& in, std::string_view key, bool* exact = nullptr);

// Unsigned bytewise comparison, a prefix first.
inline int compareKeys(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    // Most keys differ in their first eight bytes: compare those as one number.
    if (n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data(), 8);
        std::memcpy(&y, b.data(), 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
        if (n > 8) {
            const int c = std::memcmp(a.data() + 8, b.data() + 8, n - 8);
            if (c != 0) return c;
        }
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Whether a and b hold the same bytes; keys of eight bytes, the common case, without a
// library call.
inline bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data(), 8);
        std::memcpy(&y, b.data(), 8);
        return x == y &&
               (a.size() == 8 || std::memcmp(a.data() + 8, b.data() + 8, a.size() - 8) == 0);
    }
    return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// A key sought by many comparisons: its first eight bytes are taken once.
class KeyProbe {
  public:
    explicit KeyProbe(std::string_view key) : key_(key) {
        if (key.size() >= 8) prefix_ = load(key.data());
    }
    // Whether the key sought is greater than k, that is k sorts before it.
    bool greater(std::string_view k) const {
        if (key_.size() >= 8 && k.size() >= 8) {
            const uint64_t x = load(k.data());
            if (x != prefix_) return x < prefix_;
        }
        return compareKeys(k, key_) < 0;
    }

  private:
    static uint64_t load(const char* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
    std::string_view key_;
    uint64_t prefix_ = 0;
};

}  // namespace vorn
