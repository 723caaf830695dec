// The commit passes: rebalance underfilled nodes, split and spill changed ones to pages.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "text/hex.h"
#include "vorn/bucket.h"
#include "vorn/db.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/pageidmap.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

constexpr size_t minKeysPerPage = 2;
constexpr double minFillPercent = 0.1;
constexpr double maxFillPercent = 1.0;

namespace {
// splitIndex over inodes [from, to).
std::pair<size_t, size_t> splitIndexIn(const inodes& in, size_t from, size_t to, size_t threshold) {
    size_t sz = pageHeaderSize, index = 0;
    for (size_t i = 0; i + minKeysPerPage < to - from; ++i) {
        index = i;
        const inode& e = in[from + i];
        const size_t elsize = 16 + e.key.size() + e.value.size();
        if (i >= minKeysPerPage && sz + elsize > threshold) break;
        sz += elsize;
    }
    return {index, sz};
}

bool bigElement(const inode& e, size_t pageSize) {
    return bigPair(e.key.size(), e.value.size(), pageSize);
}

// Whether inodes [from, to) are exactly the elements page p holds, each still read from
// it: the page can stay where it is.
bool samePage(const node& n, size_t from, size_t to, const char* p, size_t ext) {
    if (pageFlags(p) != (n.isLeaf ? leafPageFlag : branchPageFlag)) return false;
    if (pageCount(p) != to - from) return false;
    for (size_t i = from; i < to; ++i) {
        const inode& in = n.inodes[i];
        std::string_view k, v;
        if (n.isLeaf) {
            uint32_t flags = 0;
            if (!leafElement(p, ext, i - from, flags, k, v)) return false;
            if (flags != in.flags || v.data() != in.value.data() || v.size() != in.value.size())
                return false;
        } else {
            pgid child = 0;
            if (!branchElement(p, ext, i - from, k, child) || child != in.pgid) return false;
        }
        if (k.data() != in.key.data() || k.size() != in.key.size()) return false;
    }
    return true;
}

// sizeLessThan over inodes [from, to).
bool sizeLessThanIn(const inodes& in, size_t from, size_t to, size_t v) {
    size_t sz = pageHeaderSize;
    for (size_t i = from; i < to; ++i) {
        sz += 16 + in[i].key.size() + in[i].value.size();
        if (sz >= v) return false;
    }
    return true;
}
}  // namespace

std::pair<size_t, size_t> node::splitIndex(size_t threshold) const {
    return splitIndexIn(inodes, 0, inodes.size(), threshold);
}

bool node::onlyAppendedAtRightEdge() const {
    if (!appended || inserted) return false;
    if (packed) return true;
    for (const node* c = this; c->parent; c = c->parent) {
        const vorn::inodes& up = c->parent->inodes;
        if (up.empty() || c->parent->childIndex(c) + 1 != up.size()) return false;
    }
    return true;
}

void node::splitLarge() {
    Tx* tx = bucket->tx_;
    const size_t n = inodes.size();
    if (n <= tx->largeNode_ || n < minKeysPerPage * 4) return;
    const bool pack = onlyAppendedAtRightEdge();
    size_t cut = n / 2;
    if (pack) {
        // Cut where the commit's split of the whole node would: the left part then gets
        // the very pages it would have had, and the right part goes on from there.
        const size_t P = static_cast<size_t>(tx->db_->pageSize_);
        // Until the node spans a few pages there is no such cut; it waits.
        size_t from = 0;
        while (from < n / 2 && n - from > minKeysPerPage * 2 &&
               !sizeLessThanIn(inodes, from, n, P)) {
            const size_t step = splitIndexIn(inodes, from, n, P - 1).first;
            if (step == 0) break;
            from += step;
        }
        if (from < minKeysPerPage || from + minKeysPerPage > n) return;
        cut = from;
    }
    const std::string_view cutKey = inodes[cut].key;
    size_t at = 0;
    if (parent) {
        // The parent's element for this node must be found by its key, and the new one
        // must fit between it and the next; a foreign tree may not allow that.
        vorn::inodes& up = parent->inodes;
        at = parent->childIndex(this);
        if (at >= up.size() || up[at].pgid != pgid) return;
        if (at + 1 < up.size() && compareKeys(cutKey, up[at + 1].key) >= 0) return;
        // Keys before the leftmost element went to the first child; name it by its own
        // first key as the commit would.
        if (at == 0 && compareKeys(inodes[0].key, up[0].key) < 0) {
            up[0].key = inodes[0].key;
            key = inodes[0].key;
        }
        if (compareKeys(cutKey, up[at].key) <= 0) return;
    } else {
        node* r = tx->newNode();
        r->bucket = bucket;
        if (pgid == 0) {
            // An inline bucket's root is cached as page 0, which a branch cannot name.
            auto it = bucket->nodes_->find(0);
            if (it != bucket->nodes_->end() && it->second == this) bucket->nodes_->erase(it);
            pgid = tx->tempPgid();
            (*bucket->nodes_)[pgid] = this;
        }
        key = inodes[0].key;
        r->pgid = tx->tempPgid();
        r->key = key;
        r->inodes.push_back(inode{.flags = 0, .laid = 0, .pgid = pgid, .key = key, .value = {}});
        r->children.push_back(this);
        parent = r;
        bucket->rootNode_ = r;
        bucket->bucket_.root = r->pgid;
        (*bucket->nodes_)[r->pgid] = r;
    }
    node* next = tx->newNode();
    next->bucket = bucket;
    next->isLeaf = isLeaf;
    next->parent = parent;
    next->pgid = tx->tempPgid();
    next->appended = appended;
    next->inserted = inserted;
    if (unbalanced) next->markUnbalanced();
    next->inodes.reserve(n - cut + 4);
    next->inodes.assign(inodes.begin() + static_cast<long>(cut), inodes.end());
    next->key = cutKey;
    inodes.resize(cut);
    if (pack) packed = true;
    if (!isLeaf) {
        for (const inode& in : next->inodes) {
            auto it = bucket->nodes_->find(in.pgid);
            if (it == bucket->nodes_->end() || it->second->parent != this) continue;
            it->second->parent = next;
            next->children.push_back(it->second);
        }
        std::erase_if(children, [this](const node* c) { return c->parent != this; });
    }
    (*bucket->nodes_)[next->pgid] = next;
    parent->children.push_back(next);
    parent->place(at + 1, false, cutKey, {}, next->pgid, 0);
    tx->stats_.Split++;
    tx->stats_.NodeCount++;
    parent->splitLarge();
}

// A leaf holding big pairs: each of them alone, the runs of other pairs between them cut
// where they pass the threshold and do not fit a page; a leaf may hold a single pair.
void node::leafCuts(size_t pageSize, size_t threshold, size_t maxParts,
                    std::vector<size_t>& cuts) const {
    const size_t n = inodes.size();
    auto cut = [&](size_t at) {
        if (at > 0 && at < n && (cuts.empty() || at > cuts.back()) && cuts.size() < maxParts)
            cuts.push_back(at);
    };
    size_t i = 0;
    while (i < n && cuts.size() < maxParts) {
        if (bigElement(inodes[i], pageSize)) {
            cut(i);
            cut(i + 1);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && !bigElement(inodes[end], pageSize)) ++end;
        cut(i);
        // The run [i, end) of small pairs.
        size_t from = i;
        while (end - from > 1 && !sizeLessThanIn(inodes, from, end, pageSize)) {
            size_t sz = pageHeaderSize, at = from;
            while (at + 1 < end) {
                const size_t el = 16 + inodes[at].key.size() + inodes[at].value.size();
                if (at > from && sz + el > threshold) break;
                sz += el;
                ++at;
            }
            from = at;
            cut(from);
        }
        i = end;
    }
}

node* node::splitTwo(size_t pageSize) {
    auto parts = split(pageSize, 1);
    return parts.size() > 1 ? parts[1] : nullptr;
}

std::vector<node*> node::split(size_t pageSize) {
    return split(pageSize, SIZE_MAX);
}

// Splits off at most maxParts parts. The cut points are found on the remaining tail one
// after another, exactly as repeated two-way splits would, but the tail is copied once.
std::vector<node*> node::split(size_t pageSize, size_t maxParts) {
    std::vector<node*> parts{this};
    const double fill = std::clamp(bucket->FillPercent, minFillPercent, maxFillPercent);
    // Keys appended in order never come back to a left part, so it is filled to just
    // under a page (a node of exactly a page would take two).
    const bool rightEdge = onlyAppendedAtRightEdge();
    const auto threshold =
        rightEdge ? pageSize - 1 : static_cast<size_t>(static_cast<double>(pageSize) * fill);
    std::vector<size_t> cuts;
    size_t from = 0;
    const size_t n = inodes.size();
    if (isLeaf && std::any_of(inodes.begin(), inodes.end(),
                              [&](const inode& e) { return bigElement(e, pageSize); })) {
        leafCuts(pageSize, threshold, maxParts, cuts);
    } else {
        while (cuts.size() < maxParts && n - from > minKeysPerPage * 2 &&
               !sizeLessThanIn(inodes, from, n, pageSize)) {
            from += splitIndexIn(inodes, from, n, threshold).first;
            cuts.push_back(from);
        }
        // A leaf's last part that does not fit a page is cut in two when both halves do:
        // four pairs of a quarter page each took two pages, half of them empty. Keys
        // appended at the right edge fill the left part as far as a page allows: one put
        // per commit then fills each leaf, where halves left every leaf half full.
        if (isLeaf && cuts.size() < maxParts && n - from >= 2 &&
            !sizeLessThanIn(inodes, from, n, pageSize)) {
            size_t at = from + (n - from) / 2;
            if (rightEdge) {
                while (at + 1 < n && sizeLessThanIn(inodes, from, at + 1, pageSize)) ++at;
                while (at > from + 1 && !sizeLessThanIn(inodes, at, n, pageSize)) --at;
            }
            if (sizeLessThanIn(inodes, from, at, pageSize) &&
                sizeLessThanIn(inodes, at, n, pageSize))
                cuts.push_back(at);
        }
    }
    if (cuts.empty()) return parts;
    Tx* tx = bucket->tx_;
    if (!parent) {
        node* p = tx->newNode();
        p->bucket = bucket;
        p->children.push_back(this);
        parent = p;
    }
    for (size_t i = 0; i < cuts.size(); ++i) {
        node* next = tx->newNode();
        next->bucket = bucket;
        next->isLeaf = isLeaf;
        next->parent = parent;
        parent->children.push_back(next);
        const size_t to = i + 1 < cuts.size() ? cuts[i + 1] : n;
        next->inodes.assign(inodes.begin() + static_cast<long>(cuts[i]),
                            inodes.begin() + static_cast<long>(to));
        tx->stats_.Split++;
        parts.push_back(next);
    }
    inodes.resize(cuts[0]);
    return parts;
}

bool node::mayHoldPage(std::span<node* const> parts) const {
    if (pgid != readId) return true;
    Tx* tx = bucket->tx_;
    const char* p = nullptr;
    size_t avail = 0;
    if (!tx->db_->mappedPage(pgid, p, avail)) return true;
    const auto lo = reinterpret_cast<uintptr_t>(p);
    const uintptr_t hi =
        lo + std::min(avail, (size_t{readOverflow} + 1) * static_cast<size_t>(tx->db_->pageSize_));
    auto inPage = [&](std::string_view b) {
        const auto at = reinterpret_cast<uintptr_t>(b.data());
        return at >= lo && at <= hi && b.size() <= hi - at;
    };
    // samePage asks for each element's views to be the page's own: a part that differs
    // in size, or holds a view elsewhere, cannot keep it.
    for (const node* n : parts) {
        if (n->inodes.size() != readCount) continue;
        if (std::all_of(n->inodes.begin(), n->inodes.end(), [&](const inode& in) {
                return inPage(in.key.view()) && (in.value.empty() || inPage(in.value));
            }))
            return true;
    }
    return false;
}

Error node::spill() {
    if (spilled) return Error();
    Tx* tx = bucket->tx_;
    const size_t P = static_cast<size_t>(tx->db_->pageSize_);
    if (children.size() > 1) {
        // In key order: by the first eight bytes of each first key, read once, and the
        // whole keys where those are equal.
        std::vector<std::pair<uint64_t, node*>> order;
        order.reserve(children.size());
        for (node* c : children) order.emplace_back(c->inodes[0].key.prefix(), c);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return compareKeys(a.second->inodes[0].key, b.second->inodes[0].key) < 0;
        });
        for (size_t i = 0; i < order.size(); ++i) children[i] = order[i].second;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        if (Error e = children[i]->spill()) return e;
    }
    children.clear();
    // The parts of a node packed before the commit land in the middle of its parent,
    // where a split at commit would have appended them: that is no insertion.
    const bool packedParts = packed;
    // Most nodes fit their page: no part list to make for them.
    node* alone[1] = {this};
    std::vector<node*> many;
    std::span<node* const> parts(alone);
    size_t whole = pageHeaderSize;
    for (const inode& in : inodes) whole += 16 + in.key.size() + in.value.size();
    if (whole >= P && (inodes.size() > minKeysPerPage * 2 || (isLeaf && inodes.size() > 1))) {
        many = split(P);
        parts = many;
    }
    // A part that still holds exactly what the node's page holds keeps that page: a big
    // pair split off from a neighbour put beside it is not written again.
    node* keeps = nullptr;
    if (pgid > 0 && !isTempPgid(pgid) && mayHoldPage(parts)) {
        const char* p = nullptr;
        size_t ext = 0;
        if (tx->page(pgid, p, ext)) {
            for (node* n : parts) {
                if (samePage(*n, 0, n->inodes.size(), p, ext)) {
                    keeps = n;
                    break;
                }
            }
        }
    }
    const vorn::pgid own = pgid;
    for (node* n : parts) {
        if (keeps) {
            n->pgid = 0;
            if (n == keeps) {
                n->pgid = own;
                n->spilled = true;
                tx->stats_.PageKept++;
            }
        } else if (n->pgid > 0) {
            n->free();
        }
        if (n->pgid > 0) {
            n->linkUp(packedParts);
            continue;
        }
        const size_t sz = many.empty() ? whole : n->size();
        const size_t span = (sz / P + 1) * P;
        PageBuf laid;
        const bool ready =
            n->isLeaf && n->inodes.size() == 1 && tx->takeLeafBuf(n->inodes[0], sz, laid);
        auto r = tx->allocate(static_cast<int>(span / P), ready ? &laid : nullptr);
        if (r.err) return r.err;
        if (ready) tx->stats_.PageLaid++;
        char* p = r.value;
        const vorn::pgid id = pageId(p);
        if (id >= tx->meta_.pgid) {
            stopf("pgid (%llu) above high water mark (%llu)", static_cast<ull>(id),
                  static_cast<ull>(tx->meta_.pgid));
        }
        n->pgid = id;
        n->write(p);
        // A big pair's buffer had its tail zeroed when the pair was put.
        if (!ready) std::memset(p + sz, 0, span - sz);
        if (Error e = tx->checkWritten(id)) return e;
        n->spilled = true;
        n->linkUp(packedParts);
        tx->stats_.Spill++;
        if (Error e = tx->pageDone(id, span)) return e;
    }
    if (parent && parent->pgid == 0) {
        children.clear();
        return parent->spill();
    }
    return Error();
}

// Names the node's page in its parent by the node's first key.
void node::linkUp(bool packedParts) {
    if (!parent) return;
    std::string_view k = key.empty() ? inodes[0].key.view() : key;
    node* up = parent;
    const bool upInserted = up->inserted, upPacked = up->packed;
    up->put(k, inodes[0].key, {}, pgid, 0, &up->linkNext);
    if (packedParts) {
        up->inserted = upInserted;
        up->packed = upPacked;
    }
    key = inodes[0].key;
    if (key.empty()) [[unlikely]]
        assertFailed("spill: zero-length node key");
}

void node::rebalance() {
    if (!unbalanced) return;
    unbalanced = false;
    Tx* tx = bucket->tx_;
    tx->stats_.Rebalance++;
    const size_t threshold = static_cast<size_t>(tx->db_->pageSize_) / 4;
    const size_t P = static_cast<size_t>(tx->db_->pageSize_);
    auto holdsBig = [P](const node* n) {
        return n->isLeaf && std::any_of(n->inodes.begin(), n->inodes.end(),
                                        [P](const inode& e) { return bigElement(e, P); });
    };
    // A leaf of one big pair is full enough: merged, it would only be split off again.
    // The size is summed only as far as the threshold: a parent is asked again for every
    // child it loses.
    if ((inodes.size() > static_cast<size_t>(minKeys()) || holdsBig(this)) &&
        !sizeLessThan(threshold + 1))
        return;

    if (!parent) {
        if (!isLeaf && inodes.size() == 1) {
            node* child = bucket->nodeFor(inodes[0].pgid, this);
            isLeaf = child->isLeaf;
            inodes = child->inodes;
            children = child->children;
            for (const inode& in : inodes) {
                auto it = bucket->nodes_->find(in.pgid);
                if (it != bucket->nodes_->end()) it->second->parent = this;
            }
            child->parent = nullptr;
            bucket->nodes_->erase(child->pgid);
            child->dead = true;
            child->free();
        }
        return;
    }

    if (inodes.empty()) {
        parent->del(key);
        parent->removeChild(this);
        bucket->nodes_->erase(pgid);
        dead = true;
        free();
        parent->rebalance();
        return;
    }

    _assert(parent->numChildren() > 1, "parent must have at least 2 children");

    // Moves the cached children named by from's inodes under to.
    auto adopt = [this](node* from, node* to) {
        for (const inode& in : from->inodes) {
            auto it = bucket->nodes_->find(in.pgid);
            if (it == bucket->nodes_->end()) continue;
            node* child = it->second;
            if (child->parent) child->parent->removeChild(child);
            child->parent = to;
            to->children.push_back(child);
        }
    };
    // Nor is a big pair moved into a small neighbour's leaf, which would write it again.
    if (isLeaf && parent->childIndex(this) == 0) {
        if (holdsBig(nextSibling())) return;
    }
    if (parent->childIndex(this) == 0) {
        node* target = nextSibling();
        adopt(target, this);
        inodes.insert(inodes.end(), target->inodes.begin(), target->inodes.end());
        parent->del(target->key);
        parent->removeChild(target);
        bucket->nodes_->erase(target->pgid);
        target->dead = true;
        target->free();
    } else {
        node* target = prevSibling();
        adopt(this, target);
        target->inodes.insert(target->inodes.end(), inodes.begin(), inodes.end());
        parent->del(key);
        parent->removeChild(this);
        bucket->nodes_->erase(pgid);
        dead = true;
        free();
    }
    parent->rebalance();
}

bool Bucket::inlineable() const {
    const node* n = rootNode_;
    if (!n || !n->isLeaf) return false;
    size_t sz = pageHeaderSize;
    for (const inode& in : n->inodes) {
        sz += 16 + in.key.size() + in.value.size();
        if (in.flags & bucketLeafFlag) return false;
        if (sz > maxInlineBucketSize()) return false;
    }
    return true;
}

size_t Bucket::maxInlineBucketSize() const {
    return static_cast<size_t>(tx_->db_->pageSize_) / 4;
}

void Bucket::rebalance() {
    // Nesting is bounded by the file, not by the call stack: buckets wait on a list.
    std::vector<Bucket*> todo{this};
    while (!todo.empty()) {
        Bucket* b = todo.back();
        todo.pop_back();
        b->rebalanceNodes();
        for (const auto& [name, child] : b->buckets_) todo.push_back(child);
    }
}

void Bucket::rebalanceNodes() {
    // Only a node that lost elements starts a merge; those it merges with and the
    // parents it changes are rebalanced from there, so the rest need no visit. A node
    // listed that has left the cache is no longer part of the tree.
    std::vector<node*> list;
    for (node* n : unbalanced_) {
        auto it = nodes_->find(n->pgid);
        if (n->unbalanced && it != nodes_->end() && it->second == n) list.push_back(n);
    }
    unbalanced_.clear();
    std::sort(list.begin(), list.end(),
              [](const node* a, const node* b) { return a->pgid < b->pgid; });
    const std::vector<node*> parents = dropEmptyLeaves(list);
    for (node* p : parents) {
        if (!p->dead) p->rebalance();
    }
    for (node* n : list) {
        if (!n->dead) n->rebalance();
    }
    unbalanced_.clear();  // parents listed on the way were rebalanced at once
}

// Leaves that deletes emptied leave their parents in one pass per parent: taken out one
// at a time, each moved the rest of its parent's elements. A parent keeps two children
// at least; the rest of its empty leaves go the usual way, one by one. Gives the parents
// that lost children, to be rebalanced next.
std::vector<node*> Bucket::dropEmptyLeaves(const std::vector<node*>& list) {
    std::vector<std::pair<node*, node*>> byParent;  // (parent, leaf)
    for (node* n : list) {
        if (n->isLeaf && n->inodes.empty() && n->parent && n->unbalanced && !n->dead &&
            n->pgid != 0)
            byParent.emplace_back(n->parent, n);
    }
    std::vector<node*> parents;
    if (byParent.size() < 2) return parents;
    std::stable_sort(byParent.begin(), byParent.end(),
                     [](const auto& a, const auto& b) { return a.first->pgid < b.first->pgid; });
    std::vector<node*> leaves;
    for (size_t i = 0; i < byParent.size();) {
        node* p = byParent[i].first;
        size_t j = i;
        leaves.clear();
        while (j < byParent.size() && byParent[j].first == p)
            leaves.push_back(byParent[j++].second);
        i = j;
        if (leaves.size() < 2 || leaves.size() + 2 > p->inodes.size()) continue;
        // Each leaf's element: the one naming its page, under the leaf's key. One pass
        // over the parent finds them all; a search per leaf missed the cache at each step.
        std::sort(leaves.begin(), leaves.end(),
                  [](const node* a, const node* b) { return a->pgid < b->pgid; });
        if (std::adjacent_find(leaves.begin(), leaves.end(), [](const node* a, const node* b) {
                return a->pgid == b->pgid;
            }) != leaves.end())
            continue;
        std::vector<size_t> at;
        at.reserve(leaves.size());
        bool sound = true;
        for (size_t r = 0; r < p->inodes.size() && sound; ++r) {
            const inode& in = p->inodes[r];
            auto it = std::lower_bound(leaves.begin(), leaves.end(), in.pgid,
                                       [](const node* c, vorn::pgid id) { return c->pgid < id; });
            if (it == leaves.end() || (*it)->pgid != in.pgid) continue;
            sound = sameKey(in.key, (*it)->key);
            at.push_back(r);
        }
        if (!sound || at.size() != leaves.size()) continue;
        size_t w = 0, next = 0;
        for (size_t r = 0; r < p->inodes.size(); ++r) {
            if (next < at.size() && at[next] == r) {
                ++next;
                continue;
            }
            p->inodes[w++] = p->inodes[r];
        }
        p->inodes.resize(w);
        for (node* c : leaves) {
            c->unbalanced = false;
            c->dead = true;
            tx_->stats_.Rebalance++;
            nodes_->erase(c->pgid);
            c->free();
        }
        std::erase_if(p->children, [](const node* c) { return c->dead; });
        p->markUnbalanced();
        parents.push_back(p);
    }
    return parents;
}

Error Bucket::spill() {
    // Every nested bucket is spilled before the bucket that holds it, so that its new
    // value goes into its parent's node; an explicit stack, since a file may nest
    // buckets deeper than the call stack reaches.
    struct Frame {
        Bucket* b;
        decltype(buckets_)::iterator it;
        bool childSpilled;
    };
    std::vector<Frame> stack{{this, buckets_.begin(), false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.it == f.b->buckets_.end()) {
            if (Error e = f.b->spillRoot()) return e;
            stack.pop_back();
            continue;
        }
        Bucket* child = f.it->second;
        std::string_view value;
        if (f.childSpilled) {
            f.childSpilled = false;
            char rec[bucketHeaderSize];
            st64(rec, child->bucket_.root);
            st64(rec + 8, child->bucket_.sequence);
            value = tx_->copy(std::string_view(rec, sizeof rec));
        } else if (child->inlineable()) {
            child->free();
            value = child->write();
        } else {
            f.childSpilled = true;
            stack.push_back({child, child->buckets_.begin(), false});
            continue;
        }
        f.b->putChildValue(f.it->first, *child, value);
        ++f.it;
    }
    return Error();
}

void Bucket::putChildValue(std::string_view name, const Bucket& child, std::string_view value) {
    if (!child.rootNode_) return;
    vorn::Cursor c = Cursor();
    Cursor::kv e = c.seek(name);
    if (!e.ok || e.key != name) {
        stopf("misplaced bucket header: %s -> %s", text::hexEncode(name).c_str(),
              text::hexEncode(e.key).c_str());
    }
    if (!(e.flags & bucketLeafFlag)) stopf("unexpected bucket header flag: %x", e.flags);
    c.node()->put(name, e.key, value, 0, bucketLeafFlag);
}

Error Bucket::spillRoot() {
    if (!rootNode_) return Error();
    if (Error e = rootNode_->spill()) return e;
    rootNode_ = rootNode_->root();
    if (rootNode_->pgid >= tx_->meta_.pgid) {
        stopf("pgid (%llu) above high water mark (%llu)", static_cast<ull>(rootNode_->pgid),
              static_cast<ull>(tx_->meta_.pgid));
    }
    bucket_.root = rootNode_->pgid;
    return Error();
}

}  // namespace vorn
