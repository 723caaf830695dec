/*
 * Keeps one page walk alive across many short read transactions and hands out its figures. The
 * walk object outlives the transaction it was made from, so a step first compares transaction ids
 * and starts afresh when they differ. Failures come from two places, a transaction that would not
 * begin and damage recorded in the walk, and error() reports the first before the second.
 */
#include "model/space.h"

#include "vorn/vorn.h"

std::optional<uint64_t> SpaceSizes::currentID() {
    auto tx = db_.Begin(false);
    if (tx.err) {
        beginError_ = std::string(tx.err.message());
        return std::nullopt;
    }
    const uint64_t id = tx.value->ID();
    (void)tx.value->Rollback();  // a read-only transaction: nothing to lose
    return id;
}

void SpaceSizes::refresh() {
    auto tx = db_.Begin(false);
    if (tx.err) {
        beginError_ = std::string(tx.err.message());
        return;
    }
    beginError_.clear();
    if (!walk_ || walk_->ID() != tx.value->ID())
        walk_ = std::make_unique<vorn::SpaceWalk>(*tx.value);
    (void)tx.value->Rollback();
}

void SpaceSizes::step(std::chrono::microseconds budget) {
    if (!walk_) refresh();
    // Also covers a refresh that could not begin: walk_ is still null and running() is false.
    if (!running()) return;
    auto tx = db_.Begin(false);
    if (tx.err) {
        beginError_ = std::string(tx.err.message());
        return;
    }
    if (tx.value->ID() != walk_->ID()) walk_ = std::make_unique<vorn::SpaceWalk>(*tx.value);
    const auto start = std::chrono::steady_clock::now();
    while (running()) {
        (void)walk_->Step(*tx.value, pagesPerStep_);  // an error stays in the walk: error()
        // Tested after the work, so even a zero budget gets one Step done.
        if (std::chrono::steady_clock::now() - start >= budget) break;
    }
    (void)tx.value->Rollback();
}

std::string SpaceSizes::error() const {
    if (!beginError_.empty()) return beginError_;
    if (walk_ && walk_->Err()) return std::string(walk_->Err().message());
    return {};
}

size_t SpaceSizes::find(const Path& path) const {
    if (!walk_) return vorn::SpaceWalk::npos;
    return walk_->Find(path);
}

void SpaceSizes::prefer(const Path& path) {
    if (!walk_) return;
    // The deepest bucket of path met so far.
    for (size_t n = path.size() + 1; n-- > 0;) {
        // For a/b, n takes 2, 1 and 0: a/b itself, then a, then the empty span, the top level.
        const size_t at = walk_->Find(std::span<const std::string>(path.data(), n));
        if (at != vorn::SpaceWalk::npos) {
            walk_->Prefer(at);
            return;
        }
    }
}

std::optional<uint64_t> SpaceSizes::bucketBytes(const Path& path) {
    if (!walk_) return std::nullopt;
    const size_t at = walk_->Find(path);
    // These checks need no transaction, so currentID() opens one only for a bucket already sized.
    if (at == vorn::SpaceWalk::npos || !walk_->Buckets()[at].done) return std::nullopt;
    // Sizes of a state the file has left say nothing of the bucket now.
    if (currentID() != walk_->ID()) return std::nullopt;
    return walk_->Buckets()[at].bytes;
}

vorn::Result<vorn::SpaceFile> SpaceSizes::fileFigures(vorn::DB& db) {
    auto tx = db.Begin(false);
    if (tx.err) return {{}, tx.err};
    vorn::SpaceWalk w(*tx.value);
    (void)tx.value->Rollback();
    if (w.Err()) return {{}, w.Err()};
    return {w.File(), {}};
}
