// Counting a bucket's members from its pages, in steps.
#include <algorithm>
#include <string>
#include <vector>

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
    if (b.tx_->db_) b.tx_->closeHoles();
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
                    c.noteKeySize(in.key.size(), false);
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
            // Whether the keys' lengths differ, from the elements themselves (no key is read
            // for a pair), in a loop of its own that the compiler can keep tight.
            const uint32_t firstSize = count > 0 ? ld32(p + pageHeaderSize + 8) : 0;
            uint32_t differ = 0;
            for (size_t i = 0; i < count; ++i) {
                differ |= ld32(p + pageHeaderSize + leafPageElementSize * i + 8) ^ firstSize;
            }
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
            if (count > 0) c.noteKeySize(firstSize, differ != 0);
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

// The pairs of the whole bucket in one walk, for callers that need no steps.
Result<uint64_t> Bucket::Count() {
    if (!tx_->db_) return {0, ErrTxClosed};
    tx_->closeHoles();
    struct level {
        pgid id;
        int depth;
    };
    std::vector<level> todo{{bucket_.root, 0}};
    // A sound tree reaches each page or node once: more visits than the file has pages
    // and the transaction nodes is a loop, which a depth limit alone would let run for an
    // exponential time.
    uint64_t visits = 0;
    const uint64_t maxVisits = tx_->meta_.pgid + 1 + tx_->nodes_->size();
    uint64_t pairs = 0;
    auto damage = [this](pgid id, const char* what) -> Result<uint64_t> {
        // An inline bucket's page has no id of its own: name the page holding its value.
        if (bucket_.root == 0) id = where_;
        Error e = corruptf("page %llu: %s", static_cast<ull>(id), what);
        tx_->recordDamage(e);
        return {0, e};
    };
    while (!todo.empty()) {
        const level at = todo.back();
        todo.pop_back();
        if (at.depth >= 64 || ++visits > maxVisits) {
            return damage(at.id, "the tree is deeper than any valid tree (a cycle?)");
        }
        const char* p;
        size_t ext;
        node* n;
        if (!pageNode(at.id, p, ext, n)) return {0, tx_->err_};
        if (n) {
            if (n->isLeaf) {
                for (const inode& in : n->inodes) pairs += (in.flags & bucketLeafFlag) == 0;
            } else {
                for (const inode& in : n->inodes) todo.push_back({in.pgid, at.depth + 1});
            }
            continue;
        }
        const uint16_t flags = pageFlags(p);
        if (!isTreePage(flags)) return damage(at.id, "invalid page type");
        const size_t count = pageCount(p);
        if (pageHeaderSize + size_t{16} * count > ext) {
            return damage(at.id, "element count beyond the page");
        }
        // Only a bucket's root leaf may be empty in a written tree.
        if (count == 0 && (at.depth > 0 || !(flags & leafPageFlag))) {
            return damage(at.id, "empty page inside the tree");
        }
        const char* elems = p + pageHeaderSize;
        if (flags & leafPageFlag) {
            for (size_t i = 0; i < count; ++i)
                pairs += (ld32(elems + 16 * i) & bucketLeafFlag) == 0;
            continue;
        }
        if (bucket_.root == 0) return damage(at.id, "inline bucket page is not a leaf");
        for (size_t i = 0; i < count; ++i) todo.push_back({ld64(elems + 16 * i + 8), at.depth + 1});
    }
    return {pairs, Error()};
}

Result<Bucket::PageFigures> Bucket::Pages() {
    PageFigures f;
    if (!tx_->db_) return {f, ErrTxClosed};
    tx_->closeHoles();
    if (bucket_.root == 0) return {f, Error()};  // inline: its page lives in its value
    struct level {
        pgid id;
        uint64_t depth;
    };
    std::vector<level> todo{{bucket_.root, 1}};
    // As in Count: more visits than the file has pages is a loop in a damaged file.
    uint64_t visits = 0;
    const uint64_t maxVisits = tx_->meta_.pgid + 1;
    const auto P = static_cast<uint64_t>(tx_->pageSize_);
    auto damage = [this, &f](pgid id, const char* what) -> Result<PageFigures> {
        Error e = corruptf("page %llu: %s", static_cast<ull>(id), what);
        tx_->recordDamage(e);
        return {f, e};
    };
    while (!todo.empty()) {
        const level at = todo.back();
        todo.pop_back();
        if (at.depth > 64 || ++visits > maxVisits) {
            return damage(at.id, "the tree is deeper than any valid tree (a cycle?)");
        }
        const char* p;
        size_t ext;
        node* n;
        if (!pageNode(at.id, p, ext, n)) return {f, tx_->err_};
        if (n) continue;  // a node of a writable transaction has no page yet
        const uint16_t flags = pageFlags(p);
        if (!isTreePage(flags)) return damage(at.id, "invalid page type");
        const size_t count = pageCount(p);
        if (pageHeaderSize + size_t{16} * count > ext) {
            return damage(at.id, "element count beyond the page");
        }
        f.depth = std::max(f.depth, at.depth);
        f.overflow += pageOverflow(p);
        f.pagedBytes += (uint64_t{pageOverflow(p)} + 1) * P;
        f.usedBytes += pageHeaderSize + 16 * uint64_t{count};
        const bool leaf = (flags & leafPageFlag) != 0;
        for (size_t i = 0; i < count; ++i) {
            std::string_view k, v;
            if (leaf) {
                uint32_t ef = 0;
                if (!leafElement(p, ext, i, ef, k, v))
                    return damage(at.id, "element beyond the page");
            } else {
                pgid child = 0;
                if (!branchElement(p, ext, i, k, child))
                    return damage(at.id, "element beyond the page");
                todo.push_back({child, at.depth + 1});
            }
            f.usedBytes += k.size() + v.size();
        }
        ++(leaf ? f.leaf : f.branch);
    }
    return {f, Error()};
}

}  // namespace vorn
