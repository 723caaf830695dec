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

}  // namespace

Error Tx::checkLinks() {
    const freelist& fl = *db_->freelist_;
    std::vector<Link> todo{{meta_.root.root, std::nullopt, std::nullopt, 0, 0}};
    std::string why;
    auto bad = [&](pgid id, const char* what) {
        why = "page " + std::to_string(static_cast<ull>(id)) + ": " + what;
        return false;
    };
    // Keys of one page in order and inside [lo, hi); the first one equal to lo when the
    // parent names the page by it. In order, only the last key can pass hi.
    auto keysFit = [&](pgid id, std::string_view k, size_t i, size_t n, std::string_view& prev,
                       const Link& l) {
        if (k.empty()) return bad(id, "an element with an empty key");
        if (i == 0) {
            if (l.lo && k != *l.lo) return bad(id, "its first key is not its branch key");
        } else if (compareKeys(prev, k) >= 0) {
            return bad(id, "keys out of order");
        }
        if (i + 1 == n && l.hi && compareKeys(k, *l.hi) >= 0) {
            return bad(id, "a key past its parent's range");
        }
        prev = k;
        return true;
    };
    // The page's ids, overflow included, neither freed nor linked twice.
    auto linkable = [&](pgid id, uint32_t overflow) {
        for (uint64_t i = 0; i <= overflow; ++i) {
            if (fl.cache.count(id + i)) return bad(id + i, "linked while on the free list");
        }
        return true;
    };
    // An inline bucket's page: keys in order, nothing else of it is linked.
    auto inlineFits = [&](pgid holder, std::string_view v) {
        if (v.size() < bucketHeaderSize + pageHeaderSize) return bad(holder, "a short bucket");
        const char* ip = v.data() + bucketHeaderSize;
        const size_t ext = v.size() - bucketHeaderSize;
        if (pageFlags(ip) != leafPageFlag) return bad(holder, "an inline bucket of another kind");
        std::string_view prev;
        const Link none{0, std::nullopt, std::nullopt, 0, 0};
        for (size_t i = 0, n = pageCount(ip); i < n; ++i) {
            uint32_t f;
            std::string_view k, val;
            if (!leafElement(ip, ext, i, f, k, val)) return bad(holder, "a broken inline bucket");
            if (!keysFit(holder, k, i, n, prev, none)) return false;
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
        std::string_view prev;
        if (!leaf) {
            // Each child is pushed once the next key, the end of its range, is known.
            pgid child = 0;
            std::string_view from;
            for (size_t i = 0; i < n; ++i) {
                std::string_view k;
                pgid next;
                if (!branchElement(p, ext, i, k, next))
                    return bad(l.id, "an element outside the page");
                if (!keysFit(l.id, k, i, n, prev, l)) return false;
                if (i > 0) todo.push_back({child, from, k, l.depth + 1, l.nesting});
                child = next;
                from = k;
            }
            todo.push_back({child, from, l.hi, l.depth + 1, l.nesting});
            return true;
        }
        for (size_t i = 0; i < n; ++i) {
            std::string_view k, v;
            uint32_t f = 0;
            if (!leafElement(p, ext, i, f, k, v)) return bad(l.id, "an element outside the page");
            if (!keysFit(l.id, k, i, n, prev, l)) return false;
            if (!(f & bucketLeafFlag)) continue;
            if (v.size() < bucketHeaderSize) return bad(l.id, "a short bucket");
            if (const pgid root = ld64(v.data()); root != 0) {
                todo.push_back({root, std::nullopt, std::nullopt, 0, l.nesting + 1});
            } else if (!inlineFits(l.id, v)) {
                return false;
            }
        }
        return true;
    };
    while (!todo.empty()) {
        const Link l = todo.back();
        todo.pop_back();
        if (!visit(l)) {
            return corruptf("the commit would link a damaged page (%s); nothing was written",
                            why.c_str());
        }
    }
    return Error();
}

}  // namespace vorn
