// Sizing buckets from their pages, in steps.
#include "vorn/space.h"

#include <sys/mman.h>

#include <algorithm>

#include "vorn/db.h"
#include "vorn/internal/page.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/limits.h"
#include "vorn/tx.h"

namespace vorn {

namespace {

using ull = unsigned long long;

// Deeper than any tree the engine writes: a cycle in a damaged file.
constexpr size_t maxTreeDepth = 64;
// Inline buckets the engine writes hold no nested bucket; a foreign file may nest them,
// each inside the value of the one above, so this bounds only the recursion.
constexpr int maxInlineDepth = 64;
// Resident memory of a walk of a large file stays bounded: the pages read are let go of
// every so often (they stay in the page cache).
constexpr uint64_t releaseEvery = uint64_t{256} << 20;
// Branches after the one being walked whose children are asked for ahead of the walk: a
// few megabytes of reads in flight keep a fast disk busy.
constexpr size_t siblingsAhead = 4;

// Asks the system to read len bytes of the mapping from p now, in one request: a walk of
// a file not in the page cache would otherwise wait on one fault after another. Only a
// hint.
void readSoon(const char* p, size_t len) {
    const auto os = static_cast<uintptr_t>(osPageSize());
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = at & ~(os - 1);
    (void)::madvise(reinterpret_cast<void*>(start), len + (at - start), MADV_WILLNEED);
}

Error damaged(pgid id, const char* what) {
    return corruptf("page %llu: %s", static_cast<ull>(id), what);
}

}  // namespace

SpaceWalk::SpaceWalk(Tx& tx) {
    if (!tx.db_) {
        err_ = ErrTxClosed;
        return;
    }
    if (tx.writable_) {
        err_ = Error::make("sizes are read in a read-only transaction");
        return;
    }
    const meta& m = tx.meta_;
    txid_ = m.txid;
    const auto P = static_cast<uint64_t>(tx.pageSize_);
    file_.pageSize = static_cast<uint32_t>(P);
    file_.highWater = m.pgid;
    auto size = tx.db_->file_->size();
    if (size.err) {
        err_ = size.err;
        return;
    }
    file_.fileSize = static_cast<uint64_t>(std::max<int64_t>(0, size.value));
    file_.metaBytes = 2 * P;
    const char* p = nullptr;
    size_t ext = 0;
    if (!tx.page(m.freelist, p, ext)) {
        err_ = tx.err_;
        return;
    }
    if (pageFlags(p) != freelistPageFlag) {
        err_ = fail(damaged(m.freelist,
                            ("invalid free-list page type " + flagsName(pageFlags(p))).c_str()));
        return;
    }
    uint64_t ids = pageCount(p);
    size_t at = pageHeaderSize;
    if (ids == 0xFFFF) {
        if (ext < pageHeaderSize + 8) {
            err_ = damaged(m.freelist, "free list cut short");
            tx.recordDamage(err_);
            return;
        }
        ids = ld64(p + pageHeaderSize);
        at += 8;
    }
    const uint64_t listPages = uint64_t{pageOverflow(p)} + 1;
    if (ids > (ext - at) / sizeof(pgid) || 2 + listPages + ids > m.pgid) {
        err_ = damaged(m.freelist, "the free list holds more ids than fit");
        tx.recordDamage(err_);
        return;
    }
    file_.freelistBytes = listPages * P;
    // The handle knows which of the listed pages the last commits freed; a file opened
    // afresh has none pending.
    const uint64_t pending = std::min<uint64_t>(
        ids, static_cast<uint64_t>(std::max<int64_t>(0, tx.db_->GetStats().PendingPageN)));
    file_.pendingBytes = pending * P;
    file_.freeBytes = (ids - pending) * P;
    file_.tailBytes = file_.fileSize > m.pgid * P ? file_.fileSize - m.pgid * P : 0;
    expected_ = std::max<uint64_t>(1, m.pgid - 2 - listPages - ids);

    buckets_.emplace_back();
    roots_.push_back(m.root.root);
    open_.push_back(1);
    cur_ = 0;
    walking_ = true;
    stack_.emplace_back(m.root.root, 0);
}

Error SpaceWalk::fail(Error e) {
    if (!err_) err_ = e;
    return err_;
}

int SpaceWalk::Percent() const {
    if (done_) return 100;
    return static_cast<int>(
        std::min<uint64_t>(99, walked_ * 100 / std::max<uint64_t>(1, expected_)));
}

size_t SpaceWalk::Find(std::span<const std::string> path) const {
    if (buckets_.empty()) return npos;
    size_t at = 0;
    for (const std::string& name : path) {
        const auto& kids = buckets_[at].children;
        // Children come in key order from the leaves, which are in key order.
        auto it = std::lower_bound(
            kids.begin(), kids.end(), name,
            [&](uint32_t i, const std::string& n) { return buckets_[i].name < n; });
        if (it == kids.end() || buckets_[*it].name != name) return npos;
        at = *it;
    }
    return at;
}

void SpaceWalk::Prefer(size_t index) {
    if (index < buckets_.size()) preferred_ = index;
}

void SpaceWalk::addBytes(uint32_t b, uint64_t n) {
    buckets_[b].ownBytes += n;
    for (uint32_t i = b;; i = buckets_[i].parent) {
        buckets_[i].bytes += n;
        if (i == 0) break;
    }
    file_.treeBytes = buckets_[0].bytes;
}

void SpaceWalk::addPairs(uint32_t b, uint64_t n) {
    if (n == 0) return;
    buckets_[b].pairs += n;
    for (uint32_t i = b;; i = buckets_[i].parent) {
        buckets_[i].allPairs += n;
        if (i == 0) break;
    }
}

void SpaceWalk::ownDone(uint32_t b) {
    buckets_[b].pagesDone = true;
    for (uint32_t i = b;;) {
        if (--open_[i] != 0) return;
        buckets_[i].done = true;
        if (i == 0) return;
        i = buckets_[i].parent;
    }
}

Error SpaceWalk::addChild(uint32_t parent, std::string_view name, std::string_view value,
                          pgid where, int inlineDepth) {
    if (value.size() < bucketHeaderSize) return damaged(where, "bucket record cut short");
    const uint32_t depth = buckets_[parent].depth + 1;
    if (depth > MaxBucketNesting)
        return damaged(where, "buckets nested deeper than any valid file");
    if (buckets_.size() >= UINT32_MAX - 1) return damaged(where, "more buckets than pages");
    const auto idx = static_cast<uint32_t>(buckets_.size());
    const pgid root = ld64(value.data());
    SpaceBucket nb;
    nb.name = std::string(name);
    nb.parent = parent;
    nb.depth = depth;
    buckets_.push_back(std::move(nb));
    roots_.push_back(root);
    open_.push_back(0);
    buckets_[parent].children.push_back(idx);
    ++open_[parent];
    for (uint32_t i = parent;; i = buckets_[i].parent) {
        ++buckets_[i].allBuckets;
        if (i == 0) break;
    }
    if (root != 0) {
        open_[idx] = 1;
        todo_.push_back(idx);
        return {};
    }
    // Inline: its page image follows the record, inside the parent's leaf.
    const uint64_t own = leafPageElementSize + name.size() + value.size();
    buckets_[idx].inlined = true;
    buckets_[idx].ownBytes = own;
    buckets_[idx].bytes = own;
    buckets_[parent].inlineBytes += own;
    const std::string_view image = value.substr(bucketHeaderSize);
    if (image.size() < pageHeaderSize || pageFlags(image.data()) != leafPageFlag)
        return damaged(where, "inline bucket page is not a leaf");
    const size_t count = pageCount(image.data());
    if (pageHeaderSize + leafPageElementSize * count > image.size())
        return damaged(where, "inline bucket: element count beyond its value");
    uint64_t pairs = 0;
    ++open_[idx];  // held open while its elements are read
    for (size_t i = 0; i < count; ++i) {
        const char* e = image.data() + pageHeaderSize + leafPageElementSize * i;
        if (!(ld32(e) & bucketLeafFlag)) {
            ++pairs;
            continue;
        }
        uint32_t f = 0;
        std::string_view k, v;
        if (!leafElement(image.data(), image.size(), i, f, k, v))
            return damaged(where, "inline bucket: element beyond its value");
        if (inlineDepth >= maxInlineDepth) return damaged(where, "inline buckets nested too deep");
        if (Error err = addChild(idx, k, v, where, inlineDepth + 1)) return err;
    }
    addPairs(idx, pairs);
    ownDone(idx);
    return {};
}

void SpaceWalk::readChildrenSoon(Tx& tx, const char* p, size_t ext, size_t count) {
    // Children in id order, runs of adjacent ones asked for at once.
    ahead_.clear();
    for (size_t i = 0; i < count; ++i) {
        pgid child = 0;
        if (branchChild(p, ext, i, child)) ahead_.push_back(child);
    }
    std::sort(ahead_.begin(), ahead_.end());
    const auto P = static_cast<uint64_t>(tx.pageSize_);
    for (size_t i = 0; i < ahead_.size();) {
        size_t j = i + 1;
        while (j < ahead_.size() && ahead_[j] - ahead_[j - 1] <= 2) ++j;
        const char* q = nullptr;
        size_t avail = 0;
        if (tx.db_->mappedPage(ahead_[i], q, avail)) {
            readSoon(q, static_cast<size_t>(
                            std::min<uint64_t>(avail, (ahead_[j - 1] - ahead_[i] + 1) * P)));
        }
        i = j;
    }
}

void SpaceWalk::readSiblingSoon(Tx& tx) {
    // The branches after this one under the same parent: their children are asked for
    // while this one's are walked, so the disk does not wait for the walk between them.
    if (stack_.size() < 2) return;
    const auto& [parent, next] = stack_[stack_.size() - 2];
    const char* pp = nullptr;
    size_t pext = 0;
    if (next == 0 || !tx.page(parent, pp, pext)) return;
    const size_t siblings = pageCount(pp);
    for (size_t at = next - 1; at < std::min<size_t>(siblings, next - 1 + siblingsAhead); ++at) {
        pgid sibling = 0;
        const char* sp = nullptr;
        size_t sext = 0;
        // An id the walk will refuse when it gets there is left alone here.
        if (!branchChild(pp, pext, at, sibling) || sibling < 2 || sibling >= tx.meta_.pgid ||
            !tx.db_->mappedPage(sibling, sp, sext))
            return;
        if (sext < pageHeaderSize || pageFlags(sp) != branchPageFlag) return;
        const size_t count = pageCount(sp);
        const size_t ext = std::min<size_t>(
            sext, static_cast<size_t>(tx.pageSize_) * (uint64_t{pageOverflow(sp)} + 1));
        if (pageHeaderSize + 16 * count > ext) return;
        readChildrenSoon(tx, sp, ext, count);
    }
}

bool SpaceWalk::startNext() {
    if (todo_.empty()) return false;
    auto take = todo_.end() - 1;
    // The preferred bucket when it still waits; its children then come next, on top of
    // the stack. A bucket is met only once its parent's pages are walked, so it is
    // waiting, being walked, or walked.
    if (preferred_ != npos) {
        if (!buckets_[preferred_].pagesDone) {
            auto it = std::find(todo_.begin(), todo_.end(), static_cast<uint32_t>(preferred_));
            if (it != todo_.end()) take = it;
        }
        preferred_ = npos;
    }
    cur_ = *take;
    todo_.erase(take);
    todoMark_ = todo_.size();
    stack_.clear();
    stack_.emplace_back(roots_[cur_], 0);
    walking_ = true;
    return true;
}

Error SpaceWalk::Step(Tx& tx, size_t maxPages) {
    if (err_) return err_;
    if (done_) return {};
    if (!tx.db_) return ErrTxClosed;
    if (tx.writable_ || tx.meta_.txid != txid_)
        return fail(Error::make("the file changed while it was being sized"));
    const auto P = static_cast<uint64_t>(tx.pageSize_);
    auto damage = [&](Error e) {
        tx.recordDamage(e);
        return fail(e);
    };
    size_t budget = maxPages;
    uint64_t sinceRelease = 0;
    for (;;) {
        if (!walking_ && !startNext()) break;
        while (!stack_.empty()) {
            auto& [id, next] = stack_.back();
            const pgid pageAt = id;
            const char* p = nullptr;
            size_t ext = 0;
            if (!tx.page(pageAt, p, ext)) return fail(tx.err_);
            const uint16_t flags = pageFlags(p);
            if (!isTreePage(flags))
                return damage(damaged(pageAt, ("invalid page type " + pageType(flags)).c_str()));
            const size_t count = pageCount(p);
            if (pageHeaderSize + 16 * count > ext)
                return damage(damaged(pageAt, "element count beyond the page"));
            if (next == 0) {
                // First visit: the page's bytes belong to the bucket being walked. Then
                // next is one past the index of the child to go down to.
                next = 1;
                const uint64_t pages = uint64_t{pageOverflow(p)} + 1;
                walked_ += pages;
                treePages_ += pages;
                if (treePages_ > file_.highWater)
                    return damage(damaged(pageAt, "reached twice (a cycle?)"));
                addBytes(cur_, pages * P);
                sinceRelease += pages * P;
                if (!(flags & leafPageFlag)) {
                    readChildrenSoon(tx, p, ext, count);
                    readSiblingSoon(tx);
                }
            }
            if (flags & leafPageFlag) {
                uint64_t pairs = 0;
                for (size_t i = 0; i < count; ++i) {
                    const char* e = p + pageHeaderSize + leafPageElementSize * i;
                    if (!(ld32(e) & bucketLeafFlag)) {
                        ++pairs;
                        continue;
                    }
                    uint32_t f = 0;
                    std::string_view k, v;
                    if (!leafElement(p, ext, i, f, k, v))
                        return damage(damaged(pageAt, "element beyond the page"));
                    if (Error e2 = addChild(cur_, k, v, pageAt, 0)) return damage(e2);
                }
                addPairs(cur_, pairs);
                stack_.pop_back();
            } else if (count == 0) {
                return damage(damaged(pageAt, "empty branch page"));
            } else if (next - 1 < count) {
                pgid child = 0;
                if (!branchChild(p, ext, next - 1, child))
                    return damage(damaged(pageAt, "element beyond the page"));
                ++next;
                if (stack_.size() >= maxTreeDepth)
                    return damage(damaged(pageAt, "tree too deep (a cycle?)"));
                stack_.emplace_back(child, 0);
                continue;  // a branch counts against the budget when it is first read
            } else {
                stack_.pop_back();
                continue;
            }
            if (sinceRelease >= releaseEvery) {
                tx.ReleaseMappedPages();
                sinceRelease = 0;
            }
            if (maxPages && --budget == 0) {
                if (!stack_.empty() || !todo_.empty()) return {};
            }
        }
        walking_ = false;
        // Children in key order, the first on top.
        std::reverse(todo_.begin() + static_cast<long>(std::min(todoMark_, todo_.size())),
                     todo_.end());
        ownDone(cur_);
    }
    done_ = true;
    const uint64_t accounted = file_.metaBytes + file_.freelistBytes + file_.freeBytes +
                               file_.pendingBytes + buckets_[0].bytes;
    const uint64_t below = file_.highWater * P;
    if (accounted > below) {
        done_ = false;
        return damage(Error::withKind(
            ErrCorrupt,
            "the tree and the free list hold more pages than the file (a page used twice?)"));
    }
    file_.unreachableBytes = below - accounted;
    return {};
}

}  // namespace vorn
