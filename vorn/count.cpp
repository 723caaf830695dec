// Counting a bucket's pairs: a walk over its pages that reads only element counts and
// flags, never a key or value.
#include <vector>

#include "vorn/bucket.h"
#include "vorn/internal/node.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

Result<uint64_t> Bucket::Count() {
    if (!tx_->db_) return {0, ErrTxClosed};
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
    auto damaged = [this](pgid id, const char* what) -> Result<uint64_t> {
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
            return damaged(at.id, "the tree is deeper than any valid tree (a cycle?)");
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
        if (!isTreePage(flags)) return damaged(at.id, "invalid page type");
        const size_t count = pageCount(p);
        if (pageHeaderSize + size_t{16} * count > ext) {
            return damaged(at.id, "element count beyond the page");
        }
        // Only a bucket's root leaf may be empty in a written tree.
        if (count == 0 && (at.depth > 0 || !(flags & leafPageFlag))) {
            return damaged(at.id, "empty page inside the tree");
        }
        const char* elems = p + pageHeaderSize;
        if (flags & leafPageFlag) {
            for (size_t i = 0; i < count; ++i)
                pairs += (ld32(elems + 16 * i) & bucketLeafFlag) == 0;
            continue;
        }
        if (bucket_.root == 0) return damaged(at.id, "inline bucket page is not a leaf");
        for (size_t i = 0; i < count; ++i) todo.push_back({ld64(elems + 16 * i + 8), at.depth + 1});
    }
    return {pairs, Error()};
}

}  // namespace vorn
