// The cached list of visible rows and the cursor moves over it.
#include <atomic>

#include "model/internal.h"
#include "model/model.h"

using vornmodel_detail::currentGeneration;
using vornmodel_detail::findByName;

namespace {
// Stamps are unique across models, so a bucket never mistakes a stale place for a
// current one.
std::atomic<uint64_t> nextStamp{1};
}  // namespace

void VornDB::revalidate() {
    const uint64_t g = currentGeneration();
    if (builtGen_ == g) return;
    rows_.clear();
    stamp_ = nextStamp.fetch_add(1, std::memory_order_relaxed);
    for (auto& b : buckets) appendVisible(b, 1);
    builtGen_ = g;
}

void VornDB::appendVisible(VornBucket& b, int depth) {
    b.visStamp_ = stamp_;
    b.visIndex_ = rows_.size();
    rows_.push_back({&b, nullptr, depth});
    if (b.expanded_) {
        for (auto& c : b.buckets) appendVisible(c, depth + 1);
        b.visPairsStart_ = rows_.size();
        for (auto& p : b.pairs) rows_.push_back({nullptr, &p, depth + 1});
    }
    b.visEnd_ = rows_.size();
}

size_t VornDB::visibleCount() {
    revalidate();
    return rows_.size();
}

VisibleItem VornDB::visibleAt(size_t i) {
    revalidate();
    return rows_.at(i);
}

Path VornDB::pathAt(size_t i) {
    const VisibleItem it = visibleAt(i);
    return it.bucket ? it.bucket->GetPath() : it.pair->GetPath();
}

size_t VornDB::indexOfPath(const Path& path) {
    if (path.empty()) return npos;
    revalidate();
    VornBucket* b = findByName(buckets, path[0]);
    if (!b) return npos;
    for (size_t i = 1; i < path.size(); ++i) {
        if (!b->expanded_) return npos;
        if (VornBucket* c = findByName(b->buckets, path[i])) {
            b = c;
            continue;
        }
        if (i + 1 != path.size()) return npos;
        VornPair* p = findByName(b->pairs, path[i]);
        if (!p) return npos;
        return b->visPairsStart_ + static_cast<size_t>(p - b->pairs.data());
    }
    return b->visIndex_;
}

size_t VornDB::cursorSpot(const Path& path) {
    revalidate();
    if (rows_.empty()) return 0;
    if (path.empty()) return rows_.size() - 1;
    VornBucket* b = findByName(buckets, path[0]);
    if (!b) return 0;
    for (size_t i = 1; i < path.size(); ++i) {
        // Only this row agrees below here when the next name is not shown.
        if (!b->expanded_) return b->visIndex_;
        if (VornBucket* c = findByName(b->buckets, path[i])) {
            b = c;
            continue;
        }
        VornPair* p = findByName(b->pairs, path[i]);
        if (!p) return b->visIndex_;
        return b->visPairsStart_ + static_cast<size_t>(p - b->pairs.data());
    }
    return b->visEnd_ - 1;
}

vorn::Result<std::vector<Path>> VornDB::buildVisiblePathSlice() {
    std::vector<Path> out;
    const size_t n = visibleCount();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(pathAt(i));
    return {std::move(out), {}};
}

Path VornDB::getNextVisiblePath(const Path& path) {
    revalidate();
    if (path.empty()) return rows_.empty() ? Path{} : pathAt(0);
    const size_t i = indexOfPath(path);
    if (i == npos || i + 1 >= rows_.size()) return {};
    return pathAt(i + 1);
}

Path VornDB::getPrevVisiblePath(const Path& path) {
    revalidate();
    if (path.empty()) return rows_.empty() ? Path{} : pathAt(rows_.size() - 1);
    const size_t i = indexOfPath(path);
    if (i == npos) return {};
    if (i > 0) return pathAt(i - 1);
    // The first row: the row before the first later row that begins with path, which
    // exists only when path is an expanded bucket with a shown child.
    const VisibleItem& first = rows_[0];
    if (first.bucket && first.bucket->visEnd_ > 1) return pathAt(0);
    return {};
}
