// The check a commit makes of the pages it is about to link, before its meta page is
// written: a fault of the writer, or damage read from the file that the first check
// could not see, must not reach a state that readers and the next writers trust.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/db.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/pageidmap.h"
#include "vorn/limits.h"
#include "vorn/tx.h"

namespace vorn {

namespace {

using ull = unsigned long long;
// No sound tree comes near this many levels; a damaged one could loop.
constexpr int maxLevels = 64;

struct Link {
    pgid id;
    std::optional<std::string_view> lo, hi;  // the range the parent gives; lo is its key
    int depth;                               // levels above it in its bucket's tree
    size_t nesting;                          // bucket levels above its tree
};

// What is wrong with the keys of a tree page of ext bytes at p: an element outside it, an
// empty key, keys out of order, here or in an inline bucket it holds; null when nothing.
// buckets tells whether it holds nested buckets.
const char* keysFault(const char* p, size_t ext, bool& buckets, bool inl = false) {
    const bool leaf = pageFlags(p) == leafPageFlag;
    if (!leaf && pageFlags(p) != branchPageFlag) return "not a tree page";
    std::string_view prev;
    for (size_t i = 0, n = pageCount(p); i < n; ++i) {
        std::string_view k, v;
        uint32_t f = 0;
        pgid child;
        if (!(leaf ? leafElement(p, ext, i, f, k, v) : branchElement(p, ext, i, k, child)))
            return "an element outside the page";
        if (k.empty()) return "an element with an empty key";
        if (i > 0 && compareKeys(prev, k) >= 0) return "keys out of order";
        prev = k;
        if (!(f & bucketLeafFlag)) continue;
        if (inl) return "a bucket inside an inline bucket";
        buckets = true;
        if (v.size() < bucketHeaderSize) return "a short bucket";
        if (ld64(v.data()) != 0) continue;
        if (v.size() < bucketHeaderSize + pageHeaderSize) return "a short inline bucket";
        const char* ip = v.data() + bucketHeaderSize;
        if (pageFlags(ip) != leafPageFlag) return "an inline bucket of another kind";
        bool none = false;
        if (const char* why = keysFault(ip, v.size() - bucketHeaderSize, none, true)) return why;
    }
    return nullptr;
}

}  // namespace

Error Tx::checkWritten(pgid id) {
    auto it = pages_.find(id);
    if (it == pages_.end()) return Error();
    PageBuf& b = it->second;
    bool buckets = false;
    if (const char* why = keysFault(b.data, b.size, buckets)) {
        Error e =
            corruptf("the commit would link a damaged page (page %llu: %s); nothing was written",
                     static_cast<ull>(id), why);
        db_->damage_ = e;
        db_->freelistVerified_ = false;
        return e;
    }
    b.ordered = true;
    b.buckets = buckets;
    return Error();
}

Error Tx::checkLinks() {
    const freelist& fl = *db_->freelist_;
    std::vector<Link> todo{{meta_.root.root, std::nullopt, std::nullopt, 0, 0}};
    std::string why;
    auto bad = [&](pgid id, const char* what) {
        why = "page " + std::to_string(static_cast<ull>(id)) + ": " + what;
        return false;
    };
    // The page's ids, overflow included, neither freed nor linked twice.
    auto linkable = [&](pgid id, uint32_t overflow) {
        for (uint64_t i = 0; i <= overflow; ++i) {
            if (fl.cache.count(id + i)) return bad(id + i, "linked while on the free list");
        }
        return true;
    };
    auto visit = [&](const Link& l) {
        if (l.depth > maxLevels || l.nesting > MaxBucketNesting) return bad(l.id, "too deep");
        const char* p;
        size_t ext;
        auto it = pages_.find(l.id);
        const bool own = it != pages_.end();
        if (own) {
            if (it->second.linked) return bad(l.id, "linked twice");
            it->second.linked = true;
            p = it->second.data;
            ext = it->second.size;
        } else if (!page(l.id, p, ext)) {
            return bad(l.id, "not readable");
        }
        const uint16_t flags = pageFlags(p);
        if (!isTreePage(flags) || pageId(p) != l.id) return bad(l.id, "not a tree page");
        const size_t n = pageCount(p);
        if (n == 0 && (flags != leafPageFlag || l.depth > 0)) return bad(l.id, "an empty page");
        if (!linkable(l.id, pageOverflow(p))) return false;
        const bool leaf = flags == leafPageFlag;
        if (!own) {
            // Unchanged since the first check: only how it fits where it is linked now,
            // its first key and the last key of its rightmost leaf.
            if (!l.lo && !l.hi) return true;
            std::string_view k;
            uint32_t f;
            std::string_view v;
            pgid child = 0;
            if (!(leaf ? leafElement(p, ext, 0, f, k, v) : branchElement(p, ext, 0, k, child)))
                return bad(l.id, "a broken element");
            if (l.lo && k != *l.lo) return bad(l.id, "its first key is not its branch key");
            if (!l.hi) return true;
            for (int level = l.depth; level <= maxLevels; ++level) {
                if (pageCount(p) == 0) return bad(l.id, "an empty page");
                const size_t last = pageCount(p) - 1;
                if (pageFlags(p) == leafPageFlag) {
                    if (!leafElement(p, ext, last, f, k, v)) return bad(l.id, "a broken element");
                    if (compareKeys(k, *l.hi) >= 0) return bad(l.id, "a key past its range");
                    return true;
                }
                if (pageFlags(p) != branchPageFlag || !branchElement(p, ext, last, k, child))
                    return bad(l.id, "a broken element");
                if (compareKeys(k, *l.hi) >= 0) return bad(l.id, "a key past its range");
                if (!page(child, p, ext)) return bad(child, "not readable");
            }
            return bad(l.id, "too deep");
        }
        // Written by this commit: keys in order when written (else now), then how the page
        // fits its parent's range, and what it links.
        PageBuf& buf = it->second;
        if (!buf.ordered) {
            bool buckets = false;
            if (const char* fault = keysFault(p, ext, buckets)) return bad(l.id, fault);
            buf.ordered = true;
            buf.buckets = buckets;
        }
        std::string_view first, last, v;
        uint32_t f = 0;
        pgid child = 0;
        if (n > 0) {
            const bool read =
                leaf ? leafElement(p, ext, 0, f, first, v) && leafElement(p, ext, n - 1, f, last, v)
                     : branchElement(p, ext, n - 1, last, child) &&
                           branchElement(p, ext, 0, first, child);
            if (!read) return bad(l.id, "an element outside the page");
            if (l.lo && first != *l.lo) return bad(l.id, "its first key is not its branch key");
            if (l.hi && compareKeys(last, *l.hi) >= 0) {
                return bad(l.id, "a key past its parent's range");
            }
        }
        if (!leaf) {
            // Each child is pushed once the next key, the end of its range, is known.
            std::string_view from;
            for (size_t i = 0; i < n; ++i) {
                std::string_view k;
                pgid next;
                if (!branchElement(p, ext, i, k, next))
                    return bad(l.id, "an element outside the page");
                if (i > 0) todo.push_back({child, from, k, l.depth + 1, l.nesting});
                // Children kept from the last state are read next from the mapping, each a
                // page apart: asked for now, they arrive together rather than one by one.
                if (const uint64_t at = next * static_cast<uint64_t>(pageSize_);
                    at + 128 <= static_cast<uint64_t>(db_->datasz_)) {
                    __builtin_prefetch(db_->data_ + at);
                    __builtin_prefetch(db_->data_ + at + 64);
                }
                child = next;
                from = k;
            }
            todo.push_back({child, from, l.hi, l.depth + 1, l.nesting});
            return true;
        }
        if (!buf.buckets) return true;
        for (size_t i = 0; i < n; ++i) {
            std::string_view k;
            if (!leafElement(p, ext, i, f, k, v)) return bad(l.id, "an element outside the page");
            if (!(f & bucketLeafFlag) || v.size() < bucketHeaderSize) continue;
            if (const pgid root = ld64(v.data()); root != 0) {
                todo.push_back({root, std::nullopt, std::nullopt, 0, l.nesting + 1});
            }
        }
        return true;
    };
    while (!todo.empty()) {
        const Link l = todo.back();
        todo.pop_back();
        if (!visit(l)) {
            // Refused for the rest of the handle's life: the tree in memory is not to be
            // trusted.
            Error e = corruptf("the commit would link a damaged page (%s); nothing was written",
                               why.c_str());
            db_->damage_ = e;
            db_->freelistVerified_ = false;
            return e;
        }
    }
    return Error();
}

}  // namespace vorn
