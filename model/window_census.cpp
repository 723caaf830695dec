// What the counts already made tell without reading the file: a subtree's totals, the
// lengths of a bucket's keys.
#include "model/window.h"

namespace {

Path child(Path p, std::string_view name) {
    p.emplace_back(name);
    return p;
}

}  // namespace

// Walks the subtree with a stack of paths still to add up. One bucket missing from census_ or not
// done drops the whole sum, so no partial total gets out. A bucket with 2 pairs and one nested
// bucket of 3 pairs gives 1 bucket and 5 pairs.
TreeCounts TreeWindow::subtreeCounts(const Path& bucket) const {
    TreeCounts out;
    std::vector<Path> todo{bucket};
    while (!todo.empty()) {
        const Path p = std::move(todo.back());
        todo.pop_back();
        const auto it = census_.find(p);
        if (it == census_.end() || !it->second.count.done) return {};
        out.buckets += it->second.count.buckets;
        out.pairs += it->second.count.pairs;
        for (const std::string& n : it->second.count.bucketNames) todo.push_back(child(p, n));
    }
    out.known = true;
    return out;
}

bool TreeWindow::allKeysOfSize(const Path& bucket, size_t n) const {
    const auto it = census_.find(bucket);
    if (it == census_.end() || !it->second.count.done) return false;
    const vorn::BucketCount& c = it->second.count;
    // The sum test makes an empty bucket answer false, whatever keySize() gives for it.
    return c.pairs + c.buckets > 0 && c.keySize() == static_cast<long long>(n);
}
