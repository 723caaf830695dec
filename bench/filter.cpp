// The filter on a large bucket: how soon the first screen of matches is there when the
// first match is 50,000 items in, how long each step of the walk takes (the longest a
// key waits while filtering), and the walk's rate over the whole file, for a text that
// matches a few items and one that matches none.
//
//   bench_filter [--n PAIRS] [--dir DIR]
//
// The file (PAIRS pairs of 16-byte keys and 100-byte values in one bucket, every
// 100,000th key with "needle" in it from the 50,000th on) is made once in DIR
// (VORN_BENCH_DIR, else the temporary folder) and reused by later runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "model/filter.h"
#include "vorn/vorn.h"

namespace {

using benchutil::Clock;
using benchutil::die;
using benchutil::ms;

// Keys in the order of i; those of matches end in "needle".
std::string keyOf(long i) {
    char k[17];
    std::snprintf(k, sizeof k, "k%09ld%s", i, i % 100'000 == 50'000 ? "needle" : "......");
    return std::string(k, 16);
}

void build(const std::string& path, long n) {
    const std::string tmp = path + ".part";
    std::filesystem::remove(tmp);
    vorn::Options o;
    o.NoSync = true;
    auto r = vorn::Open(tmp, 0600, &o);
    if (r.err) die("open", r.err);
    benchutil::fillBigBucket(*r.value, n, keyOf, false, false);
    if (vorn::Error ce = r.value->Close()) die("close", ce);
    std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
    long n = 10'000'000;
    std::string dir = std::getenv("VORN_BENCH_DIR") ? std::getenv("VORN_BENCH_DIR")
                                                    : std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--n") n = std::atol(argv[i + 1]);
        if (a == "--dir") dir = argv[i + 1];
    }
    const std::string path = dir + "/bench_filter2_" + std::to_string(n) + ".vorn";
    if (!std::filesystem::exists(path)) build(path, n);
    vorn::Options o;
    o.ReadOnly = true;
    auto r = vorn::Open(path, 0600, &o);
    if (r.err) die("open", r.err);
    std::printf("file %s: %.0f MB, %ld pairs\n", path.c_str(),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, n);
    for (const char* text : {"needle", "no-such-text"}) {
        for (int run = 0; run < 2; ++run) {  // the second with the page cache warm
            TreeFilter f(*r.value, *SearchQuery::parse(text), text);
            const auto start = Clock::now();
            double first = -1, worst = 0;
            uint64_t steps = 0;
            while (!f.done()) {
                const auto s = Clock::now();
                f.step(100'000);
                ++steps;
                worst = std::max(worst, ms(Clock::now() - s));
                // A screen of rows: the bucket and the first matches.
                if (first < 0 && f.size() >= 2) first = ms(Clock::now() - start);
            }
            const double total = ms(Clock::now() - start);
            std::printf(
                "%-13s %s: %llu matches; first screen %s ms; whole walk %.0f ms "
                "(%.1f M items/s); %llu steps, longest %.1f ms\n",
                text, run ? "warm" : "cold?", static_cast<unsigned long long>(f.matches()),
                first < 0 ? "-" : std::to_string(first).c_str(), total,
                static_cast<double>(n) / total / 1e3, static_cast<unsigned long long>(steps),
                worst);
        }
    }
    return 0;
}
