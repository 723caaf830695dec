#include "vorn/cursor.h"

#include "vorn/bucket.h"
#include "vorn/db.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/node.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

Cursor::Cursor(vorn::Bucket* b) : bucket_(b) {}

bool Cursor::closed() {
    if (bucket_->tx_->db_) [[likely]] {
        bucket_->tx_->closeHoles();
        return false;
    }
    // Reads after the end fail as writes do: with ErrTxClosed, never a stop.
    depth_ = 0;
    err_ = ErrTxClosed;
    return true;
}

void Cursor::damage(const char* what, uint64_t id) {
    // An inline bucket's page has no id of its own: name the page holding its value.
    if (bucket_->bucket_.root == 0) id = bucket_->where_;
    damaged_ = true;
    depth_ = 0;
    err_ = corruptf("page %llu: %s", static_cast<ull>(id), what);
    bucket_->tx_->recordDamage(err_);
}

std::pair<Bytes, Bytes> Cursor::result(const kv& e) const {
    if (!e.ok) return {Bytes(), Bytes()};
    if (e.flags & bucketLeafFlag) return {Bytes(e.key), Bytes()};
    return {Bytes(e.key), Bytes(e.value)};
}

std::pair<Bytes, Bytes> Cursor::First() {
    if (closed()) return {};
    depth_ = 0;
    damaged_ = false;
    err_ = Error();
    if (!push(bucket_->bucket_.root)) return {};
    descend(false);
    if (damaged_) return {};
    if (stack_[depth_ - 1].count == 0) return result(next());
    return result(keyValue());
}

std::pair<Bytes, Bytes> Cursor::Next() {
    if (closed()) return {};
    return result(next());
}

std::pair<Bytes, Bytes> Cursor::Seek(std::string_view key) {
    kv e = seek(key);
    if (damaged_ || depth_ == 0) return {};
    const elemRef& top = stack_[depth_ - 1];
    if (top.index >= top.count) e = next();
    return result(e);
}

std::pair<Bytes, Bytes> Cursor::Last() {
    if (closed()) return {};
    depth_ = 0;
    damaged_ = false;
    err_ = Error();
    if (!push(bucket_->bucket_.root)) return {};
    stack_[0].index = stack_[0].count - 1;
    descend(true);
    if (damaged_ || depth_ == 0) return {};
    if (stack_[depth_ - 1].count == 0) return result(prev());
    return result(keyValue());
}

std::pair<Bytes, Bytes> Cursor::Prev() {
    if (closed()) return {};
    return result(prev());
}

// Pushes the page or node for id at index 0; false when a damaged page stopped it.
bool Cursor::push(uint64_t id) {
    if (depth_ >= maxDepth) {
        damage("the tree is deeper than any valid tree (a cycle?)", id);
        return false;
    }
    elemRef& r = stack_[depth_];
    r.id = id;
    r.index = 0;
    if (!bucket_->pageNode(id, r.page, r.ext, r.node)) {
        damaged_ = true;
        depth_ = 0;
        err_ = bucket_->tx_->err_;
        return false;
    }
    if (r.node) {
        r.leaf = r.node->isLeaf;
        r.count = static_cast<int>(r.node->inodes.size());
    } else {
        const uint16_t flags = pageFlags(r.page);
        if (!isTreePage(flags)) {
            damage(("invalid page type " + flagsName(flags)).c_str(), id);
            return false;
        }
        r.leaf = (flags & leafPageFlag) != 0;
        if (!r.leaf && bucket_->bucket_.root == 0) {
            damage("inline bucket page is not a leaf", id);
            return false;
        }
        r.count = pageCount(r.page);
        if (pageHeaderSize + size_t{16} * static_cast<size_t>(r.count) > r.ext) {
            damage("element count beyond the page", id);
            return false;
        }
        // Only a bucket's root leaf may be empty in a written tree.
        if (r.count == 0 && (!r.leaf || depth_ > 0)) {
            damage("empty page inside the tree", id);
            return false;
        }
        // A leaf's element array is read at several places by the search to come: ask for
        // all of its cache lines at once rather than one miss after another.
        if (r.leaf && r.count <= 64) {
            const char* end = r.page + pageHeaderSize + size_t{16} * static_cast<size_t>(r.count);
            for (const char* q = r.page + pageHeaderSize + 64; q < end; q += 64) {
                __builtin_prefetch(q);
            }
        }
    }
    depth_++;
    return true;
}

// Descends from the top of the stack to the first (toLast: the last) element of each
// level below it.
void Cursor::descend(bool toLast) {
    while (depth_ > 0 && !stack_[depth_ - 1].leaf) {
        const elemRef& top = stack_[depth_ - 1];
        pgid child = 0;
        if (top.index < 0 || top.index >= top.count) return;
        if (top.node) {
            if (static_cast<size_t>(top.index) >= top.node->inodes.size()) return;
            child = top.node->inodes[static_cast<size_t>(top.index)].pgid;
        } else {
            std::string_view k;
            if (!branchElement(top.page, top.ext, static_cast<size_t>(top.index), k, child) ||
                k.empty()) {
                damage("damaged branch element", top.id);
                return;
            }
        }
        if (!push(child)) return;
        if (toLast) {
            elemRef& pushed = stack_[depth_ - 1];
            pushed.index = pushed.count - 1;
        }
    }
}

Cursor::kv Cursor::prev() {
    if (damaged_ || depth_ == 0) return {};
    for (;;) {
        // i counts the levels still in play; the one that can step is stack_[i - 1].
        size_t i = depth_;
        for (; i > 0; --i) {
            elemRef& r = stack_[i - 1];
            if (r.node) r.count = static_cast<int>(r.node->inodes.size());
            if (r.index > r.count) r.index = r.count;
            if (r.index > 0) {
                r.index--;
                break;
            }
        }
        if (i == 0) {
            // Before the first key: a following Next starts at the first.
            stack_[depth_ - 1].index = -1;
            return {};
        }
        depth_ = i;
        descend(true);
        if (damaged_ || depth_ == 0) return {};
        if (stack_[depth_ - 1].count == 0) continue;
        return keyValue();
    }
}

Cursor::kv Cursor::next() {
    if (damaged_ || depth_ == 0) return {};
    for (;;) {
        // i counts the levels still in play; the one that can step is stack_[i - 1].
        size_t i = depth_;
        for (; i > 0; --i) {
            elemRef& r = stack_[i - 1];
            // A node may have changed since it was reached (a put can split it).
            if (r.node) r.count = static_cast<int>(r.node->inodes.size());
            if (r.index < r.count - 1) {
                r.index++;
                break;
            }
        }
        if (i == 0) {
            // Past the last key: a following Prev gives the last.
            elemRef& top = stack_[depth_ - 1];
            top.index = top.count;
            return {};
        }
        depth_ = i;
        descend(false);
        if (damaged_ || depth_ == 0) return {};
        if (stack_[depth_ - 1].count == 0) continue;
        return keyValue();
    }
}

Cursor::kv Cursor::seek(std::string_view key) {
    if (closed()) return {};
    depth_ = 0;
    damaged_ = false;
    err_ = Error();
    search(key, bucket_->bucket_.root);
    if (damaged_ || depth_ == 0) return {};
    const elemRef& top = stack_[depth_ - 1];
    if (top.index >= top.count) return {};
    return keyValue();
}

// Asks for the first lines of page id, header and leading elements, as soon as its id is
// known: they then arrive together rather than one miss after another. A big leaf's first
// line holds all a search reads there but its value.
inline void Cursor::prefetchPage(const elemRef* branch, size_t index, uint64_t id) const {
    const DB* db = bucket_->tx_->db_;
    const auto P = static_cast<uint64_t>(db->pageSize_);
    const uint64_t mapped = static_cast<uint64_t>(db->datasz_) / P;
    if (id >= mapped) return;
    const char* p = db->data_ + id * P;
    __builtin_prefetch(p);
    if (branch && bucket_->bigLeafPages_ >= 2 &&
        prefetchValueEnd(*branch, index, id, p, mapped - id))
        return;
    for (int line = 1; line < 8; ++line) __builtin_prefetch(p + 64 * line);
}

// When the child at index spans as many pages as the last big leaf a search found (its
// right neighbour starts that many pages on, or its left one that many pages before),
// asks for the line where that leaf's value ended: the value's end then arrives with
// the leaf's header instead of one miss after it. A wrong guess costs a line. True when
// it asked. The child is mapped at page, with mapped pages from its start on.
bool Cursor::prefetchValueEnd(const elemRef& branch, size_t index, uint64_t id, const char* page,
                              uint64_t mapped) const {
    const Bucket& b = *bucket_;
    const uint32_t pages = b.bigLeafPages_;
    if (pages < 2) return false;
    pgid other = 0;
    const bool sized =
        (index + 1 < static_cast<size_t>(branch.count) &&
         branchChild(branch.page, branch.ext, index + 1, other) && other - id == pages) ||
        (index > 0 && branchChild(branch.page, branch.ext, index - 1, other) &&
         id - other == pages);
    if (!sized || mapped < pages) return false;
    __builtin_prefetch(page + b.bigLeafEnd_);
    return true;
}

// The key of element i of a page whose element array was checked to lie in it: asked
// for ahead of the step of the search that will read it.
static inline void prefetchKey(const char* page, size_t ext, size_t i, size_t posAt) {
    const uint64_t el = pageHeaderSize + 16 * i;
    const uint64_t pos = el + ld32(page + el + posAt);
    if (pos < ext) __builtin_prefetch(page + pos);
}

// While one step of a binary search over [lo, hi) waits for the key at mid, the keys the
// next two steps may read are asked for too.
static inline void prefetchSteps(const char* page, size_t ext, size_t lo, size_t mid, size_t hi,
                                 size_t posAt) {
    if (mid > lo) {
        const size_t m = lo + (mid - lo) / 2;
        prefetchKey(page, ext, m, posAt);
        if (m > lo) prefetchKey(page, ext, lo + (m - lo) / 2, posAt);
        if (m + 1 < mid) prefetchKey(page, ext, m + 1 + (mid - m - 1) / 2, posAt);
    }
    if (mid + 1 < hi) {
        const size_t m = mid + 1 + (hi - mid - 1) / 2;
        prefetchKey(page, ext, m, posAt);
        if (m > mid + 1) prefetchKey(page, ext, mid + 1 + (m - mid - 1) / 2, posAt);
        if (m + 1 < hi) prefetchKey(page, ext, m + 1 + (hi - m - 1) / 2, posAt);
    }
}

void Cursor::search(std::string_view key, uint64_t id) {
    const KeyProbe probe(key);
    for (;;) {
        if (!push(id)) return;
        elemRef& top = stack_[depth_ - 1];
        if (top.leaf) {
            if (!top.node && top.count > 1 && depth_ >= 2 && !stack_[depth_ - 2].node) {
                // Gets in key order reach each leaf a few times, then the next.
                Bucket& b = *bucket_;
                const elemRef& parent = stack_[depth_ - 2];
                const auto at = static_cast<size_t>(parent.index);
                const bool onward = parent.id == b.leafParent_ && at == b.leafIndex_ + 1;
                b.leafParent_ = parent.id;
                b.leafIndex_ = at;
                if (onward) prefetchLeafAfter(parent, at);
            }
            nsearch(key, probe);
            return;
        }
        if (top.count == 0) return;
        size_t lo = 0;
        bool exact = false;
        if (top.node) {
            lo = searchInodes(top.node->inodes, key, &exact);
        } else {
            size_t hi = static_cast<size_t>(top.count);
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                prefetchSteps(top.page, top.ext, lo, mid, hi, 0);
                std::string_view k;
                pgid c;
                if (!branchElement(top.page, top.ext, mid, k, c)) {
                    damage("damaged branch element", top.id);
                    return;
                }
                if (probe.greater(k)) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
            if (lo < static_cast<size_t>(top.count)) {
                std::string_view k;
                pgid c;
                if (!branchElement(top.page, top.ext, lo, k, c)) {
                    damage("damaged branch element", top.id);
                    return;
                }
                exact = sameKey(k, key);
            }
        }
        size_t index = lo;
        if (!exact && index > 0) index--;
        if (index >= static_cast<size_t>(top.count)) index = static_cast<size_t>(top.count) - 1;
        top.index = static_cast<int>(index);
        if (top.node) {
            id = top.node->inodes[index].pgid;
            // A child still on its page is asked for while the bucket looks for its node.
            prefetchPage(nullptr, index, id);
        } else {
            std::string_view k;
            if (!branchElement(top.page, top.ext, index, k, id)) {
                damage("damaged branch element", top.id);
                return;
            }
            // A page's children are pages too: nodes are made from the root down.
            if (bucket_->bucket_.root != 0) {
                prefetchPage(&top, index, id);
                // Reads in key order go from one big leaf to the next: the one after this
                // is asked for now, a whole read ahead of its miss.
                Bucket& b = *bucket_;
                pgid next = 0;
                if (b.bigLeafPages_ >= 2 && top.id == b.bigLeafParent_ &&
                    index == b.bigLeafIndex_ + 1 && index + 1 < static_cast<size_t>(top.count) &&
                    branchChild(top.page, top.ext, index + 1, next))
                    prefetchPage(&top, index + 1, next);
            }
        }
    }
}

// On the first search that reaches a leaf right after its left neighbour, the whole leaf
// after it is asked for, a leaf's worth of searches ahead of its misses.
void Cursor::prefetchLeafAfter(const elemRef& parent, size_t index) const {
    pgid next = 0;
    if (index + 1 >= static_cast<size_t>(parent.count) ||
        !branchChild(parent.page, parent.ext, index + 1, next))
        return;
    const DB* db = bucket_->tx_->db_;
    const auto P = static_cast<uint64_t>(db->pageSize_);
    if (next >= static_cast<uint64_t>(db->datasz_) / P) return;
    const char* p = db->data_ + next * P;
    for (uint64_t at = 0; at < P; at += 64) __builtin_prefetch(p + at);
}

void Cursor::nsearch(std::string_view key, const KeyProbe& probe) {
    elemRef& top = stack_[depth_ - 1];
    if (top.node) {
        top.index = static_cast<int>(searchInodes(top.node->inodes, key));
        return;
    }
    size_t lo = 0, hi = static_cast<size_t>(top.count);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        prefetchSteps(top.page, top.ext, lo, mid, hi, 4);
        uint32_t flags;
        std::string_view k, v;
        if (!leafElement(top.page, top.ext, mid, flags, k, v)) {
            damage("damaged leaf element", top.id);
            return;
        }
        if (probe.greater(k)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    top.index = static_cast<int>(lo);
    // A leaf of one pair over several pages: remember its shape for the next search.
    if (top.count == 1) {
        const uint32_t overflow = pageOverflow(top.page);
        uint32_t flags;
        std::string_view k, v;
        if (overflow > 0 && leafElement(top.page, top.ext, 0, flags, k, v) && !v.empty()) {
            bucket_->bigLeafPages_ = overflow + 1;
            bucket_->bigLeafEnd_ = static_cast<uint32_t>(v.data() + v.size() - 1 - top.page);
            if (depth_ >= 2 && !stack_[depth_ - 2].node) {
                bucket_->bigLeafParent_ = stack_[depth_ - 2].id;
                bucket_->bigLeafIndex_ = static_cast<size_t>(stack_[depth_ - 2].index);
            }
        }
    }
}

Cursor::kv Cursor::keyValue() {
    if (depth_ == 0) return {};
    const elemRef& top = stack_[depth_ - 1];
    if (top.count == 0 || top.index < 0 || top.index >= top.count) return {};
    kv e;
    if (top.node) {
        if (static_cast<size_t>(top.index) >= top.node->inodes.size()) return {};
        const inode& in = top.node->inodes[static_cast<size_t>(top.index)];
        e.key = in.key;
        e.value = in.value;
        e.flags = in.flags;
    } else if (!leafElement(top.page, top.ext, static_cast<size_t>(top.index), e.flags, e.key,
                            e.value) ||
               e.key.empty()) {
        damage("damaged leaf element", top.id);
        return {};
    }
    e.ok = true;
    return e;
}

vorn::node* Cursor::nodeAt(size_t level) {
    Tx* tx = bucket_->tx_;
    vorn::node* n = stack_[0].node;
    if (!n) n = bucket_->nodeFor(stack_[0].id, nullptr);
    for (size_t i = 0; i < level && !tx->err_; ++i) {
        if (n->isLeaf) [[unlikely]]
            assertFailed("expected branch node");
        const auto index = static_cast<size_t>(stack_[i].index);
        if (index >= n->inodes.size()) break;
        // The search already found the cached node of the next level, if there is one.
        vorn::node* next = stack_[i + 1].node;
        n = next && next->pgid == n->inodes[index].pgid ? next : n->childAt(index);
    }
    return tx->err_ ? nullptr : n;
}

node* Cursor::node() {
    if (depth_ == 0) [[unlikely]]
        assertFailed("accessing a node with a zero-length cursor stack");
    const elemRef& top = stack_[depth_ - 1];
    if (top.node && top.node->isLeaf) return top.node;
    Tx* tx = bucket_->tx_;
    vorn::node* n = nodeAt(depth_ - 1);
    if (tx->err_) {
        // A damaged page on the way: hand out a scratch leaf; the caller reports the
        // damage and the commit refuses to write anything.
        vorn::node* scratch = tx->newNode();
        scratch->bucket = bucket_;
        scratch->isLeaf = true;
        return scratch;
    }
    if (!n->isLeaf) [[unlikely]]
        assertFailed("expected leaf node");
    return n;
}

}  // namespace vorn
