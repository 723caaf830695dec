// Engine throughput: bulk loads in ascending and shuffled key order with durable commits,
// point reads in order and at random, a full scan, many one-put commits, and bulk deletes.
//
// N pairs (8-byte big-endian keys, 100-byte values; default 1,000,000) come from
// --n=<count> or the environment variable VORN_BENCH_N. Files go to a fresh folder under
// VORN_BENCH_DIR (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace {

// Number of pairs. main sets it before a benchmark runs, and it must not change afterwards: keys()
// and loadedFile() keep what they built from its value at their first call.
int64_t gN = 1000000;
// Writes per commit in load() and in the delete benchmark, where one batch spans twice as many
// keys because every other one is skipped.
constexpr int64_t kBatch = 10000;
constexpr size_t kValueSize = 100;
// Set by main once the fresh folder exists; every file made here lives in it and goes away with
// it.
std::filesystem::path gDir;

// The highest byte comes first, so comparing keys byte by byte gives the order of their numbers.
// The loop fills from the back: 258 puts 2 in k[7], then 1 in k[6], and leaves zeros before them.
std::string bigEndianKey(uint64_t i) {
    std::string k(8, '\0');
    for (int b = 7; b >= 0; --b) {
        k[static_cast<size_t>(b)] = static_cast<char>(i & 0xff);
        i >>= 8;
    }
    return k;
}

// Built from gN on the first call and shared from then on. Callers fetch it ahead of their timed
// loops so that building the strings is not measured.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> ks = [] {
        std::vector<std::string> v;
        v.reserve(static_cast<size_t>(gN));
        for (int64_t i = 0; i < gN; ++i) v.push_back(bigEndianKey(static_cast<uint64_t>(i)));
        return v;
    }();
    return ks;
}

// Returns the indexes 0 to gN-1, each once, for use with keys(). Shuffling the indexes leaves the
// shared key list in ascending order.
std::vector<size_t> order(bool shuffled) {
    std::vector<size_t> o(static_cast<size_t>(gN));
    for (size_t i = 0; i < o.size(); ++i) o[i] = i;
    // The fixed seed repeats the same shuffle on each call for a given gN, so shuffled puts and
    // random reads follow the same sequence.
    if (shuffled) std::shuffle(o.begin(), o.end(), std::mt19937_64(12345));
    return o;
}

const std::string& valueBytes() {
    static const std::string v(kValueSize, 'v');
    return v;
}

// Removes the file left by an earlier iteration under the same name, so each load starts empty. An
// open error marks the benchmark as skipped but still returns, so callers test the pointer before
// using it.
std::unique_ptr<vorn::DB> openFresh(const std::string& name, benchmark::State& state) {
    std::string path = (gDir / name).string();
    std::filesystem::remove(path);
    auto r = vorn::Open(path, 0600);
    if (r.err) state.SkipWithError(std::string(r.err.message()).c_str());
    return std::move(r.value);
}

// Only marks the benchmark as failed; the caller must still leave by itself, hence the "return
// fail(...)" form.
void fail(benchmark::State& state, const vorn::Error& e) {
    state.SkipWithError(std::string(e.message()).c_str());
}

// Loads every key in the given order, kBatch puts per durable commit.
vorn::Error load(vorn::DB& db, const std::vector<size_t>& o) {
    const auto& ks = keys();
    // One transaction per step: 25,000 indexes make commits of 10,000, 10,000 and 5,000 puts.
    for (size_t start = 0; start < o.size(); start += kBatch) {
        vorn::Error e = db.Update([&](vorn::Tx& tx) -> vorn::Error {
            // Looked up again in each transaction; only the first batch of a fresh file has to
            // create it.
            vorn::Bucket* b = tx.Bucket("bench");
            if (b == nullptr) {
                auto r = tx.CreateBucket("bench");
                if (r.err) return r.err;
                b = r.value;
            }
            size_t end = std::min(o.size(), start + static_cast<size_t>(kBatch));
            for (size_t i = start; i < end; ++i) {
                if (vorn::Error pe = b->Put(ks[o[i]], valueBytes())) return pe;
            }
            return vorn::Error();
        });
        if (e) return e;
    }
    return vorn::Error();
}

using Clock = std::chrono::steady_clock;

// Times the measured work by hand as well, so ops/s and ns/op are plain numbers.
struct Timer {
    Clock::duration total{};
};
// Adds its lifetime to the Timer when its scope ends, early returns included, so the place of the
// enclosing brace decides what is counted. The Timer must outlive it.
struct Span {
    Timer& t;
    Clock::time_point t0 = Clock::now();
    ~Span() { t.total += Clock::now() - t0; }
};

// ops is the total over all iterations, as the Timer's sum is. 1,000,000 ops in 2,000,000,000 ns
// give 500,000 ops/s and 2,000 ns/op.
void setRates(benchmark::State& state, int64_t ops, const Timer& t) {
    const double ns =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.total).count());
    state.counters["ops/s"] = static_cast<double>(ops) / (ns * 1e-9);
    state.counters["ns/op"] = ns / static_cast<double>(ops);
}

// Loads every key into a fresh file, in ascending or shuffled order.
void putAll(benchmark::State& state, bool shuffled, const char* file) {
    auto o = order(shuffled);
    // Called only to fill the key cache now; otherwise the first load would build it inside the
    // timed part.
    keys();
    Timer t;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = openFresh(file, state);
        if (!db) return;
        state.ResumeTiming();
        {
            // The inner block ends the span before Close, so the hand-kept time covers the puts
            // and their commits alone.
            Span span{t};
            if (auto e = load(*db, o)) return fail(state, e);
        }
        state.PauseTiming();
        if (db->Close()) std::abort();
        state.ResumeTiming();
    }
    setRates(state, gN * state.iterations(), t);
}

void BM_PutAscending(benchmark::State& state) {
    putAll(state, false, "put-ascending.vorn");
}

void BM_PutShuffled(benchmark::State& state) {
    putAll(state, true, "put-shuffled.vorn");
}

// A loaded file shared by the read benchmarks, made once.
const std::string& loadedFile() {
    // The initializer runs once, on the first call, and closes the file before handing out its
    // path, so the readers can open it and the delete benchmark can copy it.
    static const std::string path = [] {
        std::string p = (gDir / "loaded.vorn").string();
        std::filesystem::remove(p);
        auto r = vorn::Open(p, 0600);
        // The open error is tested first, so load() runs only on an opened database.
        if (r.err || load(*r.value, order(false))) std::abort();
        if (r.value->Close()) std::abort();
        return p;
    }();
    return path;
}

// Loading, ordering and opening come before the loop and stay untimed. One handle and one View per
// iteration serve all gN lookups.
void getAll(benchmark::State& state, bool shuffled) {
    const std::string& path = loadedFile();
    auto o = order(shuffled);
    const auto& ks = keys();
    auto r = vorn::Open(path, 0600);
    if (r.err) return fail(state, r.err);
    Timer t;
    for (auto _ : state) {
        int64_t found = 0;
        Span span{t};
        vorn::Error e = r.value->View([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket("bench");
            if (b == nullptr) return vorn::errorf("bucket missing");
            // Adds 1 when the value has the expected length. Only the size is looked at here, not
            // the value's bytes.
            for (size_t i : o) found += b->Get(ks[i]).size() == kValueSize;
            return vorn::Error();
        });
        if (e) return fail(state, e);
        // Without this check, lookups that quickly find nothing would pass as high throughput.
        if (found != gN) return state.SkipWithError("a key was not found");
        benchmark::DoNotOptimize(found);
    }
    setRates(state, gN * state.iterations(), t);
    if (r.value->Close()) std::abort();
}

void BM_GetSequential(benchmark::State& state) {
    getAll(state, false);
}
void BM_GetRandom(benchmark::State& state) {
    getAll(state, true);
}

void BM_ForEachScan(benchmark::State& state) {
    auto r = vorn::Open(loadedFile(), 0600);
    if (r.err) return fail(state, r.err);
    Timer t;
    for (auto _ : state) {
        int64_t n = 0;
        Span span{t};
        vorn::Error e = r.value->View([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket("bench");
            if (b == nullptr) return vorn::errorf("bucket missing");
            return b->ForEach([&](vorn::Bytes k, vorn::Bytes v) {
                // Each key has 8 bytes, so every pair adds 1 and a full scan ends at gN.
                n += static_cast<int64_t>(k.size() + v.size() > 0);
                return vorn::Error();
            });
        });
        if (e) return fail(state, e);
        if (n != gN) return state.SkipWithError("the scan missed keys");
    }
    setRates(state, gN * state.iterations(), t);
    if (r.value->Close()) std::abort();
}

void BM_SmallCommits(benchmark::State& state) {
    constexpr int kCommits = 2000;
    const auto& ks = keys();
    Timer t;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = openFresh("small-commits.vorn", state);
        if (!db) return;
        // The bucket gets a transaction of its own before the loop, so each counted commit holds
        // just one put and can use the bucket without a null check.
        if (auto e = db->Update([](vorn::Tx& tx) { return tx.CreateBucket("bench").err; })) {
            return fail(state, e);
        }
        state.ResumeTiming();
        Span span{t};
        for (int i = 0; i < kCommits; ++i) {
            vorn::Error e = db->Update([&](vorn::Tx& tx) -> vorn::Error {
                // The remainder keeps the index in range when there are fewer keys than commits:
                // with 500 pairs each key is put four times.
                return tx.Bucket("bench")->Put(ks[static_cast<size_t>(i) % ks.size()],
                                               valueBytes());
            });
            if (e) return fail(state, e);
        }
        state.PauseTiming();
        if (db->Close()) std::abort();
        state.ResumeTiming();
    }
    setRates(state, kCommits * state.iterations(), t);
}

// Works on a copy, because the deletes would spoil the loaded file for the read benchmarks. It
// removes the keys with even indexes.
void BM_DeleteEveryOther(benchmark::State& state) {
    const auto& ks = keys();
    const std::string copy = (gDir / "delete.vorn").string();
    Timer t;
    for (auto _ : state) {
        state.PauseTiming();
        // Overwriting lets a further iteration start again from the full file.
        std::filesystem::copy_file(loadedFile(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        auto r = vorn::Open(copy, 0600);
        if (r.err) return fail(state, r.err);
        state.ResumeTiming();
        Span span{t};
        // Two batches of keys hold one batch of deletes: 1,000,000 pairs take 50 commits of 10,000
        // deletes. The step is even, so i stays even across batches.
        for (int64_t start = 0; start < gN; start += 2 * kBatch) {
            vorn::Error e = r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
                vorn::Bucket* b = tx.Bucket("bench");
                int64_t end = std::min(gN, start + 2 * kBatch);
                for (int64_t i = start; i < end; i += 2) {
                    if (vorn::Error de = b->Delete(ks[static_cast<size_t>(i)])) return de;
                }
                return vorn::Error();
            });
            if (e) return fail(state, e);
        }
        state.PauseTiming();
        if (r.value->Close()) std::abort();
        state.ResumeTiming();
    }
    // Rounds up for an odd count: 5 pairs lose indexes 0, 2 and 4, which is 3 deletes.
    setRates(state, (gN + 1) / 2 * state.iterations(), t);
}

}  // namespace

// Iteration counts are fixed because one pass already covers the whole data set. Real time is
// reported since waiting for the disk does not show in CPU time.
BENCHMARK(BM_PutAscending)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PutShuffled)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetSequential)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetRandom)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForEachScan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallCommits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteEveryOther)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Read before the arguments, so --n= wins over the environment.
    if (const char* n = std::getenv("VORN_BENCH_N")) gN = std::atoll(n);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the list because the benchmark library does not know this flag; the program
        // name and the other arguments pass through.
        if (std::strncmp(argv[i], "--n=", 4) == 0) {
            gN = std::atoll(argv[i] + 4);
        } else {
            rest.push_back(argv[i]);
        }
    }
    // atoll gives 0 for text that is not a number, so such input falls back to the default, as do
    // zero and negative counts.
    if (gN <= 0) gN = 1000000;
    const char* base = std::getenv("VORN_BENCH_DIR");
    std::string tmpl =
        ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
         "vorn-bench-XXXXXX")
            .string();
    // Creates the folder and writes its final name over the X's in tmpl, so gDir can be set only
    // after this call.
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    gDir = tmpl;
    int rc = static_cast<int>(rest.size());
    benchmark::Initialize(&rc, rest.data());
    benchmark::AddCustomContext("pairs", std::to_string(gN));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gDir);
    return 0;
}
