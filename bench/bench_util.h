// What the screen benchmarks share: a clock in milliseconds, a stop on an engine error,
// and the one large bucket they are measured on.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "vorn/vorn.h"

namespace benchutil {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] inline void die(const char* what, const vorn::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what, std::string(e.message()).c_str());
    std::exit(1);
}

// n pairs of 100-byte values in bucket "big", keyed by keyOf(0 … n-1) in ascending order,
// a million to a transaction. fullPages: the bucket's pages filled whole, as ascending
// keys allow; progress: a count on standard error.
inline void fillBigBucket(vorn::DB& db, long n, const std::function<std::string(long)>& keyOf,
                          bool fullPages, bool progress) {
    const std::string val(100, 'v');
    constexpr long batch = 1'000'000;
    for (long start = 0; start < n; start += batch) {
        vorn::Error e = db.Update([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket("big");
            if (!b) {
                auto c = tx.CreateBucket("big");
                if (c.err) return c.err;
                b = c.value;
            }
            if (fullPages) b->FillPercent = 1.0;
            for (long i = start; i < std::min(n, start + batch); ++i) {
                if (vorn::Error pe = b->Put(keyOf(i), val)) return pe;
            }
            return {};
        });
        if (e) die("fill", e);
        if (progress) std::fprintf(stderr, "\r%ld pairs", std::min(n, start + batch));
    }
    if (progress) std::fprintf(stderr, "\n");
}

}  // namespace benchutil
