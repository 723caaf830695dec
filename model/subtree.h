// Every bucket and pair below a bucket, counted in steps of bounded time, each in a
// read-only transaction of its own, so that a question about the whole subtree can be
// asked at once and told the answer when it is known. Holds only the buckets on the path
// being walked, each with the names of its nested buckets.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "model/model.h"
#include "vorn/bucket.h"

class SubtreeCount {
  public:
    SubtreeCount(vorn::DB& db, Path bucket);

    // Counts on for about budget (at least one page); true once finished or failed.
    bool step(std::chrono::microseconds budget);
    bool done() const { return done_; }
    // A damaged page, or the bucket went: no total.
    bool failed() const { return failed_; }
    uint64_t buckets() const { return buckets_; }
    uint64_t pairs() const { return pairs_; }

  private:
    struct Level {
        Path path;
        vorn::BucketCount count;
        size_t next = 0;  // the nested bucket to go into next
    };
    vorn::DB& db_;
    std::vector<Level> stack_;
    uint64_t buckets_ = 0;
    uint64_t pairs_ = 0;
    bool done_ = false;
    bool failed_ = false;
};
