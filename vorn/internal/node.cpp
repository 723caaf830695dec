#include "vorn/internal/node.h"

#include <algorithm>

#include "vorn/bucket.h"
#include "vorn/db.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/freelist.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

size_t searchInodes(const inodes& in, std::string_view key, bool* exact) {
    const size_t n = in.size();
    // The sought key's first eight bytes as one number, made once: with each element's own,
    // they decide most steps without a look at the keys themselves.
    const uint64_t prefix = keyPrefix(key);
    auto less = [&](const inode& e) {
        return e.key.prefix() != prefix ? e.key.prefix() < prefix : compareKeys(e.key, key) < 0;
    };
    // Keys put in ascending order land past the last element: one comparison.
    if (n == 0 || less(in.back())) {
        if (exact) *exact = false;
        return n;
    }
    size_t lo = 0, hi = n - 1;  // the last element is not less than key
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // Ask for the elements the next step may compare while this one waits.
        if (mid > lo) __builtin_prefetch(&in[lo + (mid - lo) / 2]);
        if (mid + 1 < hi) __builtin_prefetch(&in[mid + 1 + (hi - mid - 1) / 2]);
        if (less(in[mid])) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (exact) *exact = in[lo].key.prefix() == prefix && sameKey(in[lo].key, key);
    return lo;
}

node* node::root() {
    node* n = this;
    while (n->parent) n = n->parent;
    return n;
}

size_t node::size() const {
    size_t sz = pageHeaderSize;
    for (const inode& i : inodes) sz += 16 + i.key.size() + i.value.size();
    return sz;
}

bool node::sizeLessThan(size_t v) const {
    size_t sz = pageHeaderSize;
    for (const inode& i : inodes) {
        sz += 16 + i.key.size() + i.value.size();
        if (sz >= v) return false;
    }
    return true;
}

size_t node::childIndex(const node* child) const {
    return searchInodes(inodes, child->key);
}

node* node::childAt(size_t index) {
    if (isLeaf) stopf("invalid childAt(%zu) on a leaf node", index);
    return bucket->nodeFor(inodes[index].pgid, this);
}

node* node::nextSibling() {
    if (!parent) return nullptr;
    size_t index = parent->childIndex(this);
    if (index + 1 >= parent->inodes.size()) return nullptr;
    return parent->childAt(index + 1);
}

node* node::prevSibling() {
    if (!parent) return nullptr;
    size_t index = parent->childIndex(this);
    if (index == 0) return nullptr;
    return parent->childAt(index - 1);
}

namespace {
// e's key against k, whose prefix is kp: by the prefixes where they differ, as the search
// does, and by the bytes only where they are equal.
int compareElement(const inode& e, uint64_t kp, std::string_view k) {
    const uint64_t ep = e.key.prefix();
    return ep != kp ? (ep < kp ? -1 : 1) : compareKeys(e.key, k);
}
}  // namespace

size_t node::searchFrom(size_t from, std::string_view k, bool* exact) const {
    // A few elements on from a place already passed: the commit links a parent's children
    // in key order, a few elements apart.
    constexpr size_t reach = 16;
    const size_t n = inodes.size();
    const uint64_t kp = keyPrefix(k);
    if (from <= n && (from == 0 || compareElement(inodes[from - 1], kp, k) < 0)) {
        for (size_t i = from; i < n && i < from + reach; ++i) {
            const int c = compareElement(inodes[i], kp, k);
            if (c >= 0) {
                *exact = c == 0;
                return i;
            }
        }
        if (n < from + reach) {
            *exact = false;
            return n;
        }
    }
    return searchInodes(inodes, k, exact);
}

void node::put(std::string_view oldKey, std::string_view newKey, std::string_view value,
               vorn::pgid child, uint32_t flags, size_t* near) {
    const vorn::pgid hwm = bucket->tx_->meta_.pgid;
    if (child >= hwm) {
        stopf("pgid (%llu) above high water mark (%llu)", static_cast<ull>(child),
              static_cast<ull>(hwm));
    }
    if (oldKey.empty()) stop("put: zero-length old key");
    if (newKey.empty()) stop("put: zero-length new key");
    bool exact = false;
    const size_t index =
        near ? searchFrom(*near, oldKey, &exact) : searchInodes(inodes, oldKey, &exact);
    place(index, exact, newKey, value, child, flags);
    if (near) *near = index + 1;
}

inode& node::putAt(size_t index, std::string_view k, std::string_view value, uint32_t flags) {
    if (k.empty()) stop("put: zero-length old key");
    // By the elements' prefixes where they differ from k's: a neighbour's key bytes may sit
    // in a big pair's buffer, long out of the cache.
    bool exact = false;
    index = searchFrom(index, k, &exact);
    return place(index, exact, k, value, 0, flags);
}

inode& node::place(size_t index, bool exact, std::string_view newKey, std::string_view value,
                   vorn::pgid child, uint32_t flags) {
    if (!exact) {
        if (index == inodes.size()) {
            appended = true;
        } else {
            inserted = true;
        }
        packed = false;
        inodes.insert(inodes.begin() + static_cast<long>(index), inode{});
    }
    inode& in = inodes[index];
    in.flags = flags;
    in.key = newKey;
    in.value = value;
    in.pgid = child;
    in.laid = 0;
    if (in.key.empty()) assertFailed("put: zero-length inode key");
    return in;
}

void node::del(std::string_view k) {
    bool exact = false;
    size_t index = searchInodes(inodes, k, &exact);
    if (!exact) return;
    inodes.erase(inodes.begin() + static_cast<long>(index));
    markUnbalanced();
}

void node::del(std::string_view k, size_t index) {
    if (index >= inodes.size() || !sameKey(inodes[index].key, k)) return del(k);
    inodes.erase(inodes.begin() + static_cast<long>(index));
    markUnbalanced();
}

void node::markUnbalanced() {
    if (unbalanced) return;
    unbalanced = true;
    bucket->unbalanced_.push_back(this);
}

Error node::read(const char* p, size_t ext, vorn::pgid id) {
    pgid = id;
    isLeaf = (pageFlags(p) & leafPageFlag) != 0;
    const size_t n = pageCount(p);
    readId = id;
    readOverflow = pageOverflow(p);
    readCount = static_cast<uint32_t>(n);
    // Room for a few puts before the vector moves.
    inodes.reserve(n + 4);
    inodes.resize(n);
    for (size_t i = 0; i < n; ++i) {
        inode& in = inodes[i];
        bool ok;
        std::string_view k;
        if (isLeaf) {
            ok = leafElement(p, ext, i, in.flags, k, in.value);
        } else {
            ok = branchElement(p, ext, i, k, in.pgid);
        }
        in.key = k;
        if (!ok || in.key.empty()) {
            inodes.clear();
            return corruptf("page %llu: element %zu is damaged", static_cast<ull>(id), i);
        }
    }
    key = inodes.empty() ? std::string_view() : inodes[0].key.view();
    return Error();
}

void node::write(char* p) const {
    st16(p + 8, static_cast<uint16_t>(pageFlags(p) | (isLeaf ? leafPageFlag : branchPageFlag)));
    if (inodes.size() >= 0xFFFF) {
        stopf("inode overflow: %zu (pgid=%llu)", inodes.size(), static_cast<ull>(pageId(p)));
    }
    st16(p + 10, static_cast<uint16_t>(inodes.size()));
    if (inodes.empty()) return;
    char* data = p + pageHeaderSize + 16 * inodes.size();
    // Elements read from one page, or put one after another, have their bytes side by
    // side: copy each such run at once.
    const char* run = nullptr;
    size_t runLen = 0;
    auto take = [&](std::string_view b) {
        if (b.empty()) return;
        if (run && run + runLen == b.data()) {
            runLen += b.size();
            return;
        }
        if (runLen && run != data - runLen) std::memcpy(data - runLen, run, runLen);
        run = b.data();
        runLen = b.size();
    };
    for (size_t i = 0; i < inodes.size(); ++i) {
        const inode& in = inodes[i];
        if (in.key.empty()) assertFailed("write: zero-length inode key");
        char* e = p + pageHeaderSize + 16 * i;
        const auto pos = static_cast<uint32_t>(data - e);
        if (isLeaf) {
            st32(e, in.flags);
            st32(e + 4, pos);
            st32(e + 8, static_cast<uint32_t>(in.key.size()));
            st32(e + 12, static_cast<uint32_t>(in.value.size()));
        } else {
            st32(e, pos);
            st32(e + 4, static_cast<uint32_t>(in.key.size()));
            st64(e + 8, in.pgid);
            if (in.pgid == pageId(p)) assertFailed("write: circular dependency occurred");
            if (isTempPgid(in.pgid)) assertFailed("write: a child without a page");
            if (in.flags & holeFlag) assertFailed("write: a dropped child still listed");
        }
        take(in.key);
        data += in.key.size();
        take(in.value);
        data += in.value.size();
    }
    // Bytes already in place (a buffer laid out as this very page) stay.
    if (runLen && run != data - runLen) std::memcpy(data - runLen, run, runLen);
}

void node::rebase(const char* from, size_t size, const char* to) {
    Tx* tx = bucket->tx_;
    // Only views into the old mapping move; bytes put in this transaction live in its
    // arena. The new mapping holds the same file bytes at the same offsets, and pages of
    // the committed state are not written while a transaction runs, so a view moves
    // without a copy, and a node still shows the very bytes of its page.
    const auto lo = reinterpret_cast<uintptr_t>(from);
    const uintptr_t hi = lo + static_cast<uintptr_t>(size);
    auto own = [&](std::string_view s) {
        const auto at = reinterpret_cast<uintptr_t>(s.data());
        return at >= lo && at < hi ? std::string_view(to + (at - lo), s.size()) : s;
    };
    if (key.data() != nullptr) {
        key = own(key);
        if (pgid != 0 && key.empty()) [[unlikely]]
            assertFailed("rebase: zero-length node key on existing node");
    }
    for (inode& in : inodes) {
        // The same bytes elsewhere: the key's prefix stands.
        in.key.moveTo(own(in.key).data());
        if (in.key.empty()) [[unlikely]]
            assertFailed("rebase: zero-length inode key");
        in.value = own(in.value);
    }
    for (node* c : children) c->rebase(from, size, to);
    tx->stats_.NodeDeref++;
}

void node::free() {
    if (pgid == 0 || isTempPgid(pgid)) {
        pgid = 0;
        return;
    }
    Tx* tx = bucket->tx_;
    const char* p = nullptr;
    size_t ext = 0;
    uint32_t overflow = 0;
    if (pgid == readId) {
        overflow = readOverflow;
    } else if (tx->page(pgid, p, ext)) {
        overflow = pageOverflow(p);
    }
    freelist& fl = *tx->db_->freelist_;
    // A page of the tree that the file also lists as free is damage, not a double free
    // of ours: the commit refuses it.
    if (Error e = fl.freeIfFreeable(tx->meta_.txid, pgid, overflow)) tx->recordDamage(e);
    pgid = 0;
}

void node::removeChild(node* target) {
    auto it = std::find(children.begin(), children.end(), target);
    if (it != children.end()) children.erase(it);
}

}  // namespace vorn
