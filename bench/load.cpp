// Loading a file of a million pairs into the model, against the engine's bare scan.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/model.h"
#include "vorn/vorn.h"

namespace {

constexpr int kPairs = 1'000'000;
constexpr size_t kKey = 16, kVal = 100;

std::string keyOf(int i) {
    char k[kKey + 1];
    std::snprintf(k, sizeof k, "key-%012d", i);
    return std::string(k, kKey);
}

size_t scan(vorn::DB& db);

// One file for the whole run, built on first use.
vorn::DB& database() {
    static std::unique_ptr<vorn::DB> db = [] {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("bench_load_" + std::to_string(getpid()) + ".db"))
                                     .string();
        std::filesystem::remove(path);
        vorn::Options o;
        o.NoSync = true;
        auto r = vorn::Open(path, 0600, &o);
        if (r.err) {
            std::fprintf(stderr, "open: %s\n", std::string(r.err.message()).c_str());
            std::exit(1);
        }
        const std::string val(kVal, 'v');
        for (int start = 0; start < kPairs; start += 100'000) {
            vorn::Error e = r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
                vorn::Bucket* b = tx.Bucket("big");
                if (!b) {
                    auto c = tx.CreateBucket("big");
                    if (c.err) return c.err;
                    b = c.value;
                }
                for (int i = start; i < start + 100'000; ++i) {
                    if (vorn::Error pe = b->Put(keyOf(i), val)) return pe;
                }
                return {};
            });
            if (e) {
                std::fprintf(stderr, "fill: %s\n", std::string(e.message()).c_str());
                std::exit(1);
            }
        }
        std::filesystem::remove(path);  // the open handle keeps it until the end
        (void)scan(*r.value);
        return std::move(r.value);
    }();
    return *db;
}

// Heap bytes in use by the process (small blocks and mmap-ed large ones).
double heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
}

// Resident bytes of the process.
double resident() {
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Walks the whole file once, so every run sees its pages mapped in.
size_t scan(vorn::DB& db) {
    size_t bytes = 0;
    vorn::Error e = db.View([&](vorn::Tx& tx) -> vorn::Error {
        return tx.ForEach([&](vorn::Bytes, vorn::Bucket* b) -> vorn::Error {
            return b->ForEach([&](vorn::Bytes k, vorn::Bytes v) -> vorn::Error {
                bytes += k.size() + v.size();
                return {};
            });
        });
    });
    if (e) {
        std::fprintf(stderr, "scan: %s\n", std::string(e.message()).c_str());
        std::exit(1);
    }
    return bytes;
}

void BM_BareForEach(benchmark::State& state) {
    vorn::DB& db = database();
    for (auto _ : state) benchmark::DoNotOptimize(scan(db));
}
BENCHMARK(BM_BareForEach)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_Load(benchmark::State& state) {
    vorn::DB& db = database();
    // Resident before any model exists; later loads reuse the memory of the one before.
    static const double baseline = resident();
    double grown = 0, rss = 0;
    for (auto _ : state) {
        // mallinfo walks the heap's bins: keep it out of the timed part.
        state.PauseTiming();
        const double before = heapInUse();
        state.ResumeTiming();
        LoadResult r = refreshDatabase(db);
        benchmark::DoNotOptimize(r.model.get());
        state.PauseTiming();
        grown = std::max(grown, heapInUse() - before + static_cast<double>(r.model->arenaBytes()));
        rss = std::max(rss, resident() - baseline);
        if (!r.problem.empty()) state.SkipWithError(r.problem.c_str());
        r.model.reset();
        state.ResumeTiming();
    }
    // The model's budget: twice its keys and values plus 100 bytes an item.
    state.counters["model_MB"] = grown / 1e6;
    state.counters["resident_MB"] = rss / 1e6;
    state.counters["budget_MB"] = (2.0 * kPairs * (kKey + kVal) + 100.0 * kPairs) / 1e6;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_UpdateValueAndReload(benchmark::State& state) {
    vorn::DB& db = database();
    LoadResult cur = refreshDatabase(db);
    (void)cur.model->toggleOpenBucket({"big"});
    int n = 0;
    for (auto _ : state) {
        vorn::Error e = updatePairValue(db, {"big", keyOf(n++ % kPairs)}, "changed");
        if (e) state.SkipWithError(std::string(e.message()).c_str());
        LoadResult next = refreshDatabase(db, cur.model.get());
        benchmark::DoNotOptimize(next.model->visibleCount());
        state.PauseTiming();
        cur = std::move(next);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpdateValueAndReload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Rows after collapsing and expanding the million-pair bucket.
void BM_ToggleAndCount(benchmark::State& state) {
    vorn::DB& db = database();
    LoadResult cur = refreshDatabase(db);
    for (auto _ : state) {
        (void)cur.model->toggleOpenBucket({"big"});
        benchmark::DoNotOptimize(cur.model->visibleCount());
    }
}
BENCHMARK(BM_ToggleAndCount)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
