// The files of the windowed-model benchmark (bench_scale), shared with bench_space:
// 16-byte keys, 100-byte values in one bucket "big", which also holds three small nested
// buckets, beside a small bucket that comes first. Made once, in sorted batches.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vorn/vorn.h"

namespace {

std::string key(long i) {
    char k[17];
    std::snprintf(k, sizeof k, "key-%012ld", i);
    return k;
}

void check(const vorn::Error& e, const char* what) {
    if (e) {
        std::fprintf(stderr, "%s: %s\n", what, std::string(e.message()).c_str());
        std::exit(1);
    }
}

void makeFile(const std::string& path, long n) {
    vorn::Options o;
    o.NoSync = true;  // synced once at the end
    auto opened = vorn::Open(path + ".part", 0600, &o);
    check(opened.err, "open");
    vorn::DB& db = *opened.value;
    const std::string value(100, 'v');
    constexpr long batch = 500'000;
    for (long from = 0; from < n; from += batch) {
        check(db.Update([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket("big");
            if (!b) {
                auto r = tx.CreateBucket("big");
                if (r.err) return r.err;
                b = r.value;
            }
            b->FillPercent = 1.0;  // sorted appends
            for (long i = from; i < std::min(n, from + batch); ++i) {
                if (vorn::Error e = b->Put(key(i), value)) return e;
            }
            return {};
        }),
              "fill");
        std::fprintf(stderr, "\r  making %s: %ld pairs", path.c_str(), std::min(n, from + batch));
    }
    check(db.Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = tx.Bucket("big");
        for (const char* nest : {"nest-a", "nest-b", "nest-c"}) {
            auto r = b->CreateBucket(nest);
            if (r.err) return r.err;
            for (int i = 0; i < 10; ++i) {
                if (vorn::Error e = r.value->Put(key(i), "small")) return e;
            }
        }
        auto s = tx.CreateBucket("a-small");
        if (s.err) return s.err;
        for (int i = 0; i < 10; ++i) {
            if (vorn::Error e = s.value->Put(key(i), "small")) return e;
        }
        return {};
    }),
          "nest");
    check(db.Close(), "close");
    ::sync();
    std::filesystem::rename(path + ".part", path);
    std::fprintf(stderr, "\n");
}

}  // namespace
