#include "vorn/bucket.h"

#include "vorn/db.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/pageidmap.h"
#include "vorn/limits.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

Bucket::Bucket(Tx* tx) : tx_(tx), cached_(tx->writable_), unbalanced_(&tx->mem_) {
    if (cached_) nodes_ = std::make_unique<PageIdMap<node*>>();
}

Bucket::~Bucket() = default;

bool Bucket::Writable() const {
    return tx_->writable_;
}

vorn::Cursor Bucket::Cursor() {
    tx_->stats_.CursorCount++;
    return vorn::Cursor(this);
}

vorn::Bucket* Bucket::SubBucket(std::string_view name) {
    if (!tx_->db_) return nullptr;
    if (cached_) {
        auto it = buckets_.find(name);
        if (it != buckets_.end()) return it->second;
    }
    vorn::Cursor c = Cursor();
    vorn::Cursor::kv e = c.seek(name);
    if (!e.ok || e.key != name || !(e.flags & bucketLeafFlag)) return nullptr;
    const pgid where = c.stack_[c.depth_ - 1].id;
    vorn::Bucket* child = openBucket(e.value, where);
    // In a sound file every bucket's value lies in a page of its parent's tree alone; a
    // value found again in a page an outer bucket's value came from is a loop of buckets.
    for (const vorn::Bucket* a = this; where != 0 && a && a->parent_; a = a->parent_) {
        if (a->where_ == where) {
            child->bucket_ = bucketRec{};
            child->page_ = nullptr;
            child->damage_ = "bucket nested in itself";
            break;
        }
    }
    if (cached_) buckets_.emplace(std::string(name), child);
    return child;
}

vorn::Bucket* Bucket::openBucket(std::string_view value, pgid where) {
    vorn::Bucket* child = tx_->newBucket();
    child->where_ = where;
    child->parent_ = this;
    if (value.size() < bucketHeaderSize) {
        child->damage_ = "bucket value too short";
        return child;
    }
    child->bucket_.root = ld64(value.data());
    child->bucket_.sequence = ld64(value.data() + 8);
    if (child->bucket_.root == 0) {
        if (value.size() < bucketHeaderSize + pageHeaderSize) {
            child->damage_ = "inline bucket value too short";
        } else {
            child->page_ = value.data() + bucketHeaderSize;
            child->pageLen_ = value.size() - bucketHeaderSize;
        }
    }
    return child;
}

Result<vorn::Bucket*> Bucket::CreateBucket(std::string_view key) {
    if (!tx_->db_) return {nullptr, ErrTxClosed};
    if (!tx_->writable_) return {nullptr, ErrTxNotWritable};
    if (key.empty()) return {nullptr, ErrBucketNameRequired};
    vorn::Cursor c = Cursor();
    vorn::Cursor::kv e = c.seek(key);
    if (tx_->err_) return {nullptr, tx_->err_};
    if (e.ok && e.key == key) {
        return {nullptr, (e.flags & bucketLeafFlag) ? ErrBucketExists : ErrIncompatibleValue};
    }
    size_t level = 1;  // of the new bucket; the file's root bucket has none
    for (const vorn::Bucket* a = parent_; a; a = a->parent_) ++level;
    if (level > MaxBucketNesting) return {nullptr, ErrBucketTooDeep};
    // An empty inline bucket: a zero record and an empty leaf page header.
    char* value = tx_->arena_.alloc(bucketHeaderSize + pageHeaderSize);
    st16(value + bucketHeaderSize + 8, leafPageFlag);
    std::string_view k = tx_->copy(key);
    node* n = c.node();
    if (tx_->err_) return {nullptr, tx_->err_};
    n->put(k, k, std::string_view(value, bucketHeaderSize + pageHeaderSize), 0, bucketLeafFlag);
    if (n->inodes.size() > tx_->largeNode_) {
        putLeaf_ = nullptr;
        n->splitLarge();
    }
    // This bucket now holds a nested bucket, so it is no longer inline; its root node
    // holds the elements.
    page_ = nullptr;
    return {SubBucket(key), Error()};
}

Error Bucket::DeleteBucket(std::string_view key) {
    if (!tx_->db_) return ErrTxClosed;
    if (!tx_->writable_) return ErrTxNotWritable;
    vorn::Cursor c = Cursor();
    vorn::Cursor::kv e = c.seek(key);
    if (tx_->err_) return tx_->err_;
    if (!e.ok || e.key != key) return ErrBucketNotFound;
    if (!(e.flags & bucketLeafFlag)) return ErrIncompatibleValue;
    vorn::Bucket* child = SubBucket(key);
    if (!child) return tx_->err_ ? tx_->err_ : ErrBucketNotFound;

    // Every bucket inside it, each level found before the next: a list, not the call
    // stack, holds them, since a file may nest deeper than that reaches. An error met
    // levels down carries the prefix once per level, as a nested delete would give it.
    struct Found {
        vorn::Bucket* b;
        size_t level;
    };
    std::vector<Found> all{{child, 0}};
    auto failAt = [](const Error& inner, size_t level) {
        if (level == 0) return inner;
        std::string prefix;
        for (size_t i = 0; i < level; ++i) prefix += "delete bucket: ";
        return Error::make(prefix + std::string(inner.message()));
    };
    std::vector<std::string> nested;
    for (size_t i = 0; i < all.size(); ++i) {
        vorn::Bucket* b = all[i].b;
        nested.clear();
        Error err = b->ForEach([&](Bytes k, Bytes v) -> Error {
            if (v.isNull()) nested.push_back(k.str());
            return Error();
        });
        if (err) return failAt(err, all[i].level);
        for (const std::string& name : nested) {
            vorn::Bucket* sub = b->SubBucket(name);
            if (!sub) return failAt(tx_->err_ ? tx_->err_ : ErrBucketNotFound, all[i].level + 1);
            all.push_back({sub, all[i].level + 1});
        }
    }
    // Innermost first; their in-memory changes are dropped with them.
    for (size_t i = all.size(); i-- > 1;) {
        vorn::Bucket* b = all[i].b;
        b->free();
        b->nodes_->clear();
        b->rootNode_ = nullptr;
        b->buckets_.clear();
    }
    auto it = buckets_.find(key);
    if (it != buckets_.end()) buckets_.erase(it);
    // Through its nodes: those split off in this transaction have no page to walk.
    child->putLeaf_ = nullptr;
    child->free();
    child->nodes_->clear();
    child->rootNode_ = nullptr;
    if (tx_->err_) return tx_->err_;
    // The cursor may have been left anywhere by the walks above.
    c.seek(key);
    node* n = c.node();
    if (tx_->err_) return tx_->err_;
    // Where the search found it: a page's elements and its node's are in the same order.
    n->del(key, static_cast<size_t>(c.stack_[c.depth_ - 1].index));
    return Error();
}

Bytes Bucket::Get(std::string_view key) {
    vorn::Cursor c = Cursor();
    vorn::Cursor::kv e = c.seek(key);
    if (!e.ok || !sameKey(e.key, key) || (e.flags & bucketLeafFlag)) return Bytes();
    return Bytes(e.value);
}

Error Bucket::Put(std::string_view key, std::string_view value) {
    if (!tx_->db_) return ErrTxClosed;
    if (!tx_->writable_) return ErrTxNotWritable;
    if (key.empty()) return ErrKeyRequired;
    if (key.size() > MaxKeySize) return ErrKeyTooLarge;
    if (value.size() > MaxValueSize) return ErrValueTooLarge;
    if (tx_->err_) return tx_->err_;
    tx_->closeHoles();
    if (putLeaf_ && putRange_.contains(key, keyPrefix(key))) {
        // Runs of puts in order, or close together, land in the leaf the last one did.
        node* n = putLeaf_;
        bool exact = false;
        const size_t index = searchInodes(n->inodes, key, &exact);
        if (exact && (n->inodes[index].flags & bucketLeafFlag)) return ErrIncompatibleValue;
        const Tx::Laid c = tx_->copyPair(key, value);
        n->place(index, exact, c.key, c.value, 0, 0).laid = c.laid;
        if (n->inodes.size() > tx_->largeNode_) {
            putLeaf_ = nullptr;
            n->splitLarge();
        }
        return Error();
    }
    vorn::Cursor c = Cursor();
    vorn::Cursor::kv e = c.seek(key);
    if (tx_->err_) return tx_->err_;
    if (e.ok && sameKey(e.key, key) && (e.flags & bucketLeafFlag)) return ErrIncompatibleValue;
    // Both are copied: a caller's buffer need not outlive the call.
    const Tx::Laid copied = tx_->copyPair(key, value);
    node* n = c.node();
    if (tx_->err_) return tx_->err_;
    n->putAt(static_cast<size_t>(c.stack_[c.depth_ - 1].index), copied.key, copied.value, 0).laid =
        copied.laid;
    if (n->inodes.size() > tx_->largeNode_) {
        putLeaf_ = nullptr;
        n->splitLarge();
    } else {
        notePutLeaf(c, n);
    }
    return Error();
}

bool KeyRange::contains(std::string_view key, uint64_t kp) const {
    return (lo.data() == nullptr || (loPrefix != kp ? loPrefix < kp : compareKeys(lo, key) <= 0)) &&
           (hi.data() == nullptr || (hiPrefix != kp ? kp < hiPrefix : compareKeys(key, hi) < 0));
}

// Below the separator after the path's index at the deepest level above n that has one,
// and from the separator at the path's index at the deepest level where it is not the
// first.
bool Bucket::rangeOf(const vorn::Cursor& c, size_t level, const node* n, KeyRange& r) {
    r = KeyRange{};
    bool haveLo = false, haveHi = false;
    const node* cur = n;
    for (size_t i = level; i-- > 0;) {
        const node* p = cur->parent;
        if (!p) return false;
        const auto index = static_cast<size_t>(c.stack_[i].index);
        if (index >= p->inodes.size() || p->inodes[index].pgid != cur->pgid) return false;
        if (!haveLo && index > 0) {
            r.lo = p->inodes[index].key;
            r.loPrefix = p->inodes[index].key.prefix();
            haveLo = true;
        }
        if (!haveHi && index + 1 < p->inodes.size()) {
            r.hi = p->inodes[index + 1].key;
            r.hiPrefix = p->inodes[index + 1].key.prefix();
            haveHi = true;
        }
        cur = p;
    }
    return cur->parent == nullptr;
}

void Bucket::notePutLeaf(const vorn::Cursor& c, node* leaf) {
    putLeaf_ = rangeOf(c, c.depth_ >= 2 ? c.depth_ - 1 : 0, leaf, putRange_) ? leaf : nullptr;
}

Error Bucket::Delete(std::string_view key) {
    if (!tx_->db_) return ErrTxClosed;
    if (!tx_->writable_) return ErrTxNotWritable;
    if (!tx_->err_) {
        if (putLeaf_ && putRange_.contains(key, keyPrefix(key))) {
            // Runs of deletes in order, or close together, find their keys in the leaf the
            // last one did. A key not there is left to the search, which says what follows.
            bool exact = false;
            const size_t index = searchInodes(putLeaf_->inodes, key, &exact);
            if (exact) {
                if (putLeaf_->inodes[index].flags & bucketLeafFlag) return ErrIncompatibleValue;
                putLeaf_->del(key, index);
                return Error();
            }
        }
        if (tx_->holed_ && tx_->holed_->bucket == this && dropNextLoneLeaf(key)) return tx_->err_;
    }
    vorn::Cursor c = Cursor();
    vorn::Cursor::kv e = c.seek(key);
    if (tx_->err_) return tx_->err_;
    if (e.ok && (e.flags & bucketLeafFlag)) return ErrIncompatibleValue;
    if (e.ok && dropLoneLeaf(c, key)) return tx_->err_;
    node* n = c.node();
    if (tx_->err_) return tx_->err_;
    // Where the search found it: a page's elements and its node's are in the same order.
    n->del(key, static_cast<size_t>(c.stack_[c.depth_ - 1].index));
    notePutLeaf(c, n);
    return Error();
}

// The only pair of a leaf still on its page: the leaf goes without being read into a
// node, its element taken out of its parent, its pages freed. A big value has a leaf of
// its own, and reading each such leaf only to drop it cost more than the delete.
bool Bucket::dropLoneLeaf(vorn::Cursor& c, std::string_view key) {
    if (bucket_.root == 0 || c.depth_ < 2) return false;
    const vorn::Cursor::elemRef& top = c.stack_[c.depth_ - 1];
    if (top.node || !top.leaf || top.count != 1 || top.index != 0) return false;
    if (!sameKey(c.keyValue().key, key)) return false;
    node* p = c.nodeAt(c.depth_ - 2);
    if (!p || p->isLeaf) return false;
    const auto at = static_cast<size_t>(c.stack_[c.depth_ - 2].index);
    // The parent keeps two children at least, as when emptied leaves leave it at commit.
    if (at >= p->inodes.size() || p->inodes[at].pgid != top.id || p->inodes.size() <= 2)
        return false;
    // The seek closed any holes: this node gets the transaction's.
    if (rangeOf(c, c.depth_ - 2, p, holeRange_)) tx_->holed_ = p;
    dropLeafPage(p, at, top.id, top.page);
    return true;
}

// Deletes in key order of big values drop every leaf under a branch node one after
// another: the next one is looked for among that node's children at once, and the node's
// elements are moved once for the run instead of once per delete.
bool Bucket::dropNextLoneLeaf(std::string_view key) {
    node* p = tx_->holed_;
    if (!holeRange_.contains(key, keyPrefix(key))) return false;
    bool exact = false;
    const size_t at = searchInodes(p->inodes, key, &exact);
    // A lone leaf's pair has the key its parent lists for it.
    if (!exact || p->inodes.size() - tx_->holes_ <= 2) return false;
    const inode& in = p->inodes[at];
    if (in.flags & holeFlag) return false;
    const char* page = nullptr;
    size_t ext = 0;
    node* n = nullptr;
    // Anything else, a damaged page too, is left to the search from the root.
    if (!pageNode(in.pgid, page, ext, n) || n) return false;
    const uint16_t flags = pageFlags(page);
    if (!isTreePage(flags) || !(flags & leafPageFlag) || pageCount(page) != 1) return false;
    uint32_t f = 0;
    std::string_view k, v;
    if (!leafElement(page, ext, 0, f, k, v) || (f & bucketLeafFlag) || !sameKey(k, key))
        return false;
    if (dropLeafPage(p, at, in.pgid, page)) tx_->stats_.LeafDropRun++;
    return true;
}

bool Bucket::dropLeafPage(node* p, size_t at, pgid id, const char* page) {
    freelist& fl = *tx_->db_->freelist_;
    if (Error err = fl.freeIfFreeable(tx_->meta_.txid, id, pageOverflow(page))) {
        tx_->recordDamage(err);
        return false;
    }
    if (tx_->holed_ == p) {
        p->inodes[at].flags |= holeFlag;
        ++tx_->holes_;
    } else {
        p->inodes.erase(p->inodes.begin() + static_cast<long>(at));
    }
    p->markUnbalanced();
    tx_->stats_.LeafDrop++;
    return true;
}

Error Bucket::ForEach(const std::function<Error(Bytes key, Bytes value)>& fn) {
    if (!tx_->db_) return ErrTxClosed;
    vorn::Cursor c = Cursor();
    for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) {
        if (Error e = fn(kv.first, kv.second)) return e;
    }
    return c.err_;
}

node* Bucket::nodeFor(pgid id, node* parent) {
    if (!cached_) [[unlikely]]
        assertFailed("nodes map expected");
    auto [it, fresh] = nodes_->try_emplace(id, nullptr);
    if (!fresh) return it->second;
    node* n = tx_->newNode();
    it->second = n;
    n->bucket = this;
    n->parent = parent;
    if (!parent) {
        rootNode_ = n;
    } else {
        parent->children.push_back(n);
    }
    const char* p = page_;
    size_t ext = pageLen_;
    bool ok = true;
    if (!p) ok = !damage_ && tx_->page(id, p, ext);
    if (ok && (page_ ? pageFlags(p) != leafPageFlag : !isTreePage(pageFlags(p)))) {
        tx_->recordDamage(corruptf("page %llu: invalid page type %s", static_cast<ull>(id),
                                   flagsName(pageFlags(p)).c_str()));
        ok = false;
    }
    if (ok) {
        if (Error e = n->read(p, ext, id)) {
            tx_->recordDamage(e);
            ok = false;
        }
    }
    if (!ok) {
        if (!tx_->err_) {
            tx_->recordDamage(
                corruptf("page %llu: damaged bucket value", static_cast<ull>(where_)));
        }
        n->pgid = id;
        n->isLeaf = true;
    }
    tx_->stats_.NodeCount++;
    return n;
}

bool Bucket::pageNode(pgid id, const char*& p, size_t& ext, node*& n) {
    n = nullptr;
    p = nullptr;
    ext = 0;
    if (bucket_.root == 0) {
        if (id != 0)
            stopf("inline bucket non-zero page access(2): %llu != 0", static_cast<ull>(id));
        if (rootNode_) {
            n = rootNode_;
            return true;
        }
        if (damage_ || !page_) {
            tx_->recordDamage(corruptf("page %llu: %s", static_cast<ull>(where_),
                                       damage_ ? damage_ : "damaged inline bucket value"));
            return false;
        }
        p = page_;
        ext = pageLen_;
        return true;
    }
    if (cached_) {
        // Every search starts at the root: its node needs no lookup.
        if (rootNode_ && rootNode_->pgid == id && !rootNode_->parent) {
            n = rootNode_;
            return true;
        }
        auto it = nodes_->find(id);
        if (it != nodes_->end()) {
            n = it->second;
            return true;
        }
    }
    return tx_->page(id, p, ext);
}

// Gathers every page (with its overflow) and node of the tree under id; false, with the
// damage recorded, when the tree is damaged, so nothing is freed from it.
bool Bucket::collectPages(pgid id, int depth, std::vector<std::pair<pgid, uint32_t>>& pages,
                          std::vector<node*>& nodes) {
    if (depth >= 64) {
        tx_->recordDamage(
            corruptf("page %llu: the tree is too deep (a cycle?)", static_cast<ull>(id)));
        return false;
    }
    const char* p;
    size_t ext;
    node* n;
    if (!pageNode(id, p, ext, n)) return false;
    if (n) {
        nodes.push_back(n);
        if (n->isLeaf) return true;
        for (size_t i = 0; i < n->inodes.size(); ++i) {
            if (!collectPages(n->inodes[i].pgid, depth + 1, pages, nodes)) return false;
        }
        return true;
    }
    const uint16_t flags = pageFlags(p);
    if (!isTreePage(flags)) {
        tx_->recordDamage(corruptf("page %llu: invalid page type %s", static_cast<ull>(id),
                                   flagsName(flags).c_str()));
        return false;
    }
    pages.emplace_back(id, pageOverflow(p));
    if (flags & leafPageFlag) return true;
    for (size_t i = 0; i < pageCount(p); ++i) {
        std::string_view k;
        pgid child;
        if (!branchElement(p, ext, i, k, child)) {
            tx_->recordDamage(corruptf("page %llu: damaged branch element", static_cast<ull>(id)));
            return false;
        }
        if (!collectPages(child, depth + 1, pages, nodes)) return false;
    }
    return true;
}

void Bucket::free() {
    if (bucket_.root == 0) return;
    std::vector<std::pair<pgid, uint32_t>> pages;
    std::vector<node*> nodes;
    if (!collectPages(bucket_.root, 0, pages, nodes)) return;
    PageSet seen;
    freelist& fl = *tx_->db_->freelist_;
    auto fresh = [&](pgid i) {
        if (seen.insert(i) && !fl.cache.count(i)) return true;
        tx_->recordDamage(
            corruptf("page %llu: reached twice or already free", static_cast<ull>(i)));
        return false;
    };
    for (const auto& [id, overflow] : pages) {
        for (pgid i = id; i <= id + overflow; ++i) {
            if (!fresh(i)) return;
        }
    }
    for (const node* n : nodes) {
        if (n->pgid != 0 && !fresh(n->pgid)) return;
    }
    for (const auto& [id, overflow] : pages) fl.free(tx_->meta_.txid, id, overflow);
    for (node* n : nodes) n->free();
    bucket_.root = 0;
}

void Bucket::rebaseOwn(const char* from, size_t size, const char* to) {
    // The range's keys may be views into the mapping going away.
    putLeaf_ = nullptr;
    if (rootNode_) rootNode_->root()->rebase(from, size, to);
    if (page_ && !pageOwned_ && page_ >= from && page_ < from + size) {
        page_ = to + (page_ - from);
    }
}

void Bucket::rebase(const char* from, size_t size, const char* to) {
    std::vector<vorn::Bucket*> todo{this};
    while (!todo.empty()) {
        vorn::Bucket* b = todo.back();
        todo.pop_back();
        b->rebaseOwn(from, size, to);
        for (const auto& [name, child] : b->buckets_) todo.push_back(child);
    }
}

std::string_view Bucket::write() {
    const size_t n = bucketHeaderSize + rootNode_->size();
    char* value = tx_->arena_.alloc(n);
    st64(value, bucket_.root);
    st64(value + 8, bucket_.sequence);
    rootNode_->write(value + bucketHeaderSize);
    return std::string_view(value, n);
}

}  // namespace vorn
