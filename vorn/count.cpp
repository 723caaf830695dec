// Counting a bucket's members from its pages, in steps.
#include <algorithm>
#include <string>

#include "vorn/bucket.h"
#include "vorn/db.h"
#include "vorn/internal/node.h"
#include "vorn/internal/page.h"
#include "vorn/tx.h"

namespace vorn {

namespace {
// Deeper than any tree the engine writes: a cycle in a damaged file.
constexpr size_t maxDepth = 64;

using ull = unsigned long long;

Error damaged(pgid id, const char* what) {
    return corruptf("page %llu: %s", static_cast<ull>(id), what);
}
}  // namespace

Error CountStep(Bucket& b, BucketCount& c, size_t maxPages) {
    if (c.done) return {};
    if (!c.started) {
        c = BucketCount{};
        c.started = true;
        c.stack.emplace_back(b.bucket_.root, 0);
    }
    size_t budget = maxPages;
    // A page reached twice (a cycle in a damaged file) would make the walk endless: no
    // sound tree has more pages than the file.
    const uint64_t filePages =
        b.tx()->db() ? static_cast<uint64_t>(b.tx()->Size()) /
                           static_cast<uint64_t>(std::max(1, b.tx()->db()->PageSize()))
                     : 0;
    while (!c.stack.empty()) {
        auto& [id, next] = c.stack.back();
        if (next == 0 && ++c.pagesSeen > filePages + 1)
            return damaged(id, "reached twice (a cycle?)");
        const char* p = nullptr;
        size_t ext = 0;
        node* n = nullptr;
        if (!b.pageNode(id, p, ext, n)) {
            // The transaction recorded what it met.
            if (Error e = b.tx()->Err()) return e;
            return damaged(id, "cannot be read");
        }
        if (n) {
            // A node of a writable transaction: its elements are in memory.
            if (n->isLeaf) {
                for (const inode& in : n->inodes) {
                    if (in.flags & bucketLeafFlag) {
                        ++c.buckets;
                        c.bucketNames.emplace_back(in.key);
                    } else {
                        ++c.pairs;
                    }
                }
                c.stack.pop_back();
            } else if (next < n->inodes.size()) {
                const pgid child = n->inodes[next++].pgid;
                if (c.stack.size() >= maxDepth) return damaged(id, "tree too deep (a cycle?)");
                c.stack.emplace_back(child, 0);
            } else {
                c.stack.pop_back();
            }
            continue;
        }
        const uint16_t flags = pageFlags(p);
        if (!isTreePage(flags))
            return damaged(id, ("invalid page type " + pageType(flags)).c_str());
        const size_t count = pageCount(p);
        if (pageHeaderSize + 16 * count > ext) return damaged(id, "element count beyond the page");
        if (flags & leafPageFlag) {
            ++c.pagesRead;
            for (size_t i = 0; i < count; ++i) {
                const char* e = p + pageHeaderSize + leafPageElementSize * i;
                if (ld32(e) & bucketLeafFlag) {
                    uint32_t f = 0;
                    std::string_view k, v;
                    if (!leafElement(p, ext, i, f, k, v))
                        return damaged(id, "element beyond the page");
                    ++c.buckets;
                    c.bucketNames.emplace_back(k);
                } else {
                    ++c.pairs;
                }
            }
            c.stack.pop_back();
            if (maxPages && --budget == 0 && !c.stack.empty()) return {};
            continue;
        }
        if (b.bucket_.root == 0) return damaged(b.where_, "inline bucket page is not a leaf");
        if (next < count) {
            std::string_view k;
            pgid child = 0;
            if (!branchElement(p, ext, next, k, child))
                return damaged(id, "element beyond the page");
            ++next;
            if (c.stack.size() >= maxDepth) return damaged(id, "tree too deep (a cycle?)");
            c.stack.emplace_back(child, 0);
        } else {
            c.stack.pop_back();
        }
    }
    c.done = true;
    return {};
}

}  // namespace vorn
