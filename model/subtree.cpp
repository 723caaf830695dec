/*
 * Counts a subtree depth first on an explicit stack. The stack keeps paths and partial counts, not
 * bucket pointers, which belong to a single transaction, so the top level's bucket is opened again
 * by path. A level finishes its own count, then its nested buckets are pushed one at a time, and
 * its figures join the totals when it is popped.
 */
#include "model/subtree.h"

#include "vorn/vorn.h"

namespace {

// Pages a count reads before it looks at the clock.
constexpr size_t kPagesPerStep = 64;

vorn::Bucket* open(vorn::Tx& tx, const Path& p) {
    if (p.empty()) return nullptr;
    vorn::Bucket* b = tx.Bucket(p[0]);
    for (size_t i = 1; b != nullptr && i < p.size(); ++i) b = b->SubBucket(p[i]);
    return b;
}

}  // namespace

SubtreeCount::SubtreeCount(vorn::DB& db, Path bucket) : db_(db) {
    stack_.push_back(Level{std::move(bucket), {}, 0});
}

bool SubtreeCount::step(std::chrono::microseconds budget) {
    if (done_ || failed_) return true;
    const auto until = std::chrono::steady_clock::now() + budget;
    vorn::Error err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
        bool first = true;
        while (!stack_.empty() && (first || std::chrono::steady_clock::now() < until)) {
            first = false;
            Level& l = stack_.back();
            if (!l.count.done) {
                vorn::Bucket* b = open(tx, l.path);
                if (b == nullptr) {
                    // Set here because tx.Err() may be empty when the bucket is merely missing.
                    failed_ = true;
                    return tx.Err();
                }
                if (vorn::Error e = vorn::CountStep(*b, l.count, kPagesPerStep)) return e;
                continue;
            }
            if (l.next < l.count.bucketNames.size()) {
                Path child = l.path;
                // next advances before the push, which may reallocate stack_ and leave l dangling.
                child.push_back(l.count.bucketNames[l.next++]);
                stack_.push_back(Level{std::move(child), {}, 0});
                continue;
            }
            buckets_ += l.count.buckets;
            pairs_ += l.count.pairs;
            stack_.pop_back();
        }
        return {};
    });
    if (err) failed_ = true;
    if (!failed_ && stack_.empty()) done_ = true;
    return done_ || failed_;
}
