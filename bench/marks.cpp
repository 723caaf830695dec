// Marks and undo on a large bucket: every pair of a bucket of PAIRS pairs marked with *,
// counted for the confirmation, deleted in one transaction (with the sync) while kept for
// undo, and that delete undone; the memory held (RssAnon) after each step. Also the
// footer's row walk from the first pair to the last, in the browser's steps.
//
//   bench_marks [--n PAIRS] [--dir DIR]
//
// The file is made afresh in DIR (VORN_BENCH_DIR, else the temporary folder) each run,
// since the benchmark changes it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "model/marks.h"
#include "model/window.h"
#include "vorn/vorn.h"

namespace {

using benchutil::Clock;
using benchutil::die;
using benchutil::ms;

std::string keyOf(long i) {
    char k[17];
    std::snprintf(k, sizeof k, "key-%012ld", i);
    return std::string(k, 16);
}

long rssAnonKiB() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    long n = 1'000'000;
    std::string dir = std::getenv("VORN_BENCH_DIR") ? std::getenv("VORN_BENCH_DIR")
                                                    : std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--n") n = std::atol(argv[i + 1]);
        if (a == "--dir") dir = argv[i + 1];
    }
    const std::string path = dir + "/bench_marks.vorn";
    std::filesystem::remove(path);
    auto r = vorn::Open(path, 0600);
    if (r.err) die("open", r.err);
    vorn::DB& db = *r.value;
    const std::string val(100, 'v');
    if (vorn::Error e = db.Update([&](vorn::Tx& tx) -> vorn::Error {
            auto c = tx.CreateBucket("big");
            if (c.err) return c.err;
            c.value->FillPercent = 1.0;
            for (long i = 0; i < n; ++i) {
                if (vorn::Error pe = c.value->Put(keyOf(i), val)) return pe;
            }
            return {};
        })) {
        die("fill", e);
    }
    std::printf("bucket of %ld pairs of 16-byte keys and 100-byte values, file %.0f MB\n", n,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    std::printf("RssAnon at start: %ld KiB\n", rssAnonKiB());

    TreeWindow w(db);
    w.reload();
    const Path big{"big"};
    auto t0 = Clock::now();
    if (!w.finishCount(big, {})) return 1;
    std::printf("count of the bucket (for *): %.1f ms\n", ms(Clock::now() - t0));

    // The footer's place: from the first pair to the last in the browser's steps.
    w.setStepBudget(std::chrono::milliseconds(15));
    t0 = Clock::now();
    double worst = 0;
    std::optional<uint64_t> at;
    for (const Path p : {Path{"big", keyOf(0)}, Path{"big", keyOf(n - 1)}}) {
        auto s = Clock::now();
        at = w.position(p);
        worst = std::max(worst, ms(Clock::now() - s));
        while (!at && w.positionPending()) {
            s = Clock::now();
            w.positionStep();
            worst = std::max(worst, ms(Clock::now() - s));
            at = w.position(p);
        }
    }
    std::printf(
        "row of the last pair walked from the first: %.1f ms (longest step %.1f ms), "
        "row %llu\n",
        ms(Clock::now() - t0), worst, static_cast<unsigned long long>(*at + 1));

    t0 = Clock::now();
    w.marks().toggleAll(big);
    const uint64_t marked = w.markCount();
    std::printf("* on the bucket: %.3f ms, %llu marked; RssAnon %ld KiB\n", ms(Clock::now() - t0),
                static_cast<unsigned long long>(marked), rssAnonKiB());

    t0 = Clock::now();
    const auto counted = countMarked(db, w.marks());
    if (counted.err) die("count", counted.err);
    const bool fits = w.undoFits({big});
    std::printf("confirmation (counts and the undo-memory check): %.1f ms, %llu pairs, fits %s\n",
                ms(Clock::now() - t0), static_cast<unsigned long long>(counted.value.pairs),
                fits ? "yes" : "no");

    t0 = Clock::now();
    w.recordNext("delete of the marked items", {big});
    if (vorn::Error e = w.edit({}, {}, [&] { return deleteMarked(db, w.marks()); }))
        die("delete", e);
    std::printf(
        "marked delete in one transaction, kept for undo, with the sync: %.1f ms; kept "
        "%s; RssAnon %ld KiB\n",
        ms(Clock::now() - t0), w.lastEditKept() ? "yes" : "no", rssAnonKiB());
    w.marks().clear();

    t0 = Clock::now();
    auto u = w.undo();
    if (u.err) die("undo", u.err);
    std::printf("undo of it (one transaction, with the sync): %.1f ms; RssAnon %ld KiB\n",
                ms(Clock::now() - t0), rssAnonKiB());
    if (!w.finishCount(big, {}) || w.counts(big).pairs != static_cast<uint64_t>(n)) {
        std::fprintf(stderr, "undo did not bring the pairs back\n");
        return 1;
    }
    if (vorn::Error e = db.Close()) die("close", e);
    std::filesystem::remove(path);
    return 0;
}
