// Finding and reading in a large file: a search for a key near the end, a jump to a key in
// the middle, and the value view of a 100 MiB value opened and scrolled to its end.
//
//   bench_find [--n PAIRS] [--dir DIR]
//
// The file (PAIRS pairs of 16-byte keys and 100-byte values in one bucket, a few small
// nested buckets, and one 100 MiB value) is made once in DIR (VORN_BENCH_DIR, else the
// temporary folder) and reused by later runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model/search.h"
#include "model/value.h"
#include "screens/valueview.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace {

using benchutil::Clock;
using benchutil::die;
using benchutil::ms;

// Zero padding makes byte order match number order: 42 becomes key-000000000042. The 16-byte
// length holds for 0 up to 999,999,999,999; the buffer's 17th byte is for the terminator.
std::string keyOf(long i) {
    char k[17];
    std::snprintf(k, sizeof k, "key-%012ld", i);
    return std::string(k, 16);
}

void build(const std::string& path, long n) {
    const std::string tmp = path + ".part";
    std::filesystem::remove(tmp);
    vorn::Options o;
    o.NoSync = true;
    auto r = vorn::Open(tmp, 0600, &o);
    if (r.err) die("open", r.err);
    benchutil::fillBigBucket(*r.value, n, keyOf, true, true);
    vorn::Error e = r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
        for (const char* name : {"alpha", "omega"}) {
            auto c = tx.CreateBucket(name);
            if (c.err) return c.err;
            for (int i = 0; i < 10; ++i) {
                if (vorn::Error pe = c.value->Put("k" + std::to_string(i), "small")) return pe;
            }
        }
        auto blobs = tx.CreateBucket("blobs");
        if (blobs.err) return blobs.err;
        std::string big;
        big.reserve(size_t{100} << 20);
        for (long line = 0; big.size() < (size_t{100} << 20); ++line) {
            big += "line " + std::to_string(line) + " of the large value, with some text\n";
        }
        return blobs.value->Put("large", big);
    });
    if (e) die("blobs", e);
    if (vorn::Error ce = r.value->Close()) die("close", ce);
    std::filesystem::rename(tmp, path);
}

// Sorts the run times and takes the middle one, so a few slow runs do not move the result; 101
// runs give index 50. runs must be at least 1, as an empty list has no middle.
template <class F>
double medianMs(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto s = Clock::now();
        f();
        t.push_back(ms(Clock::now() - s));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long n = 10'000'000;
    std::string dir = std::getenv("VORN_BENCH_DIR") ? std::getenv("VORN_BENCH_DIR")
                                                    : std::filesystem::temp_directory_path();
    // Takes arguments as name and value pairs. An unknown name is passed over with its value, and
    // a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--n") n = std::atol(argv[i + 1]);
        if (a == "--dir") dir = argv[i + 1];
    }
    // The pair count is part of the name, so runs with different sizes each keep their own file.
    const std::string path = dir + "/bench_find_" + std::to_string(n) + ".vorn";
    if (!std::filesystem::exists(path)) build(path, n);
    auto r = vorn::Open(path, 0600);
    if (r.err) die("open", r.err);
    vorn::DB& db = *r.value;
    std::printf("file %s: %.0f MB, %ld pairs\n", path.c_str(),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, n);

    // Search from the top for a key near the end of the big bucket, in steps of a budget
    // that keeps each step short.
    for (uint64_t budget : {uint64_t{50'000}, uint64_t{500'000}}) {
        // The tenth key from the end, key-000009999990 for the default size. Each budget gets a
        // new Searcher, so both searches start from the top.
        auto q = SearchQuery::parse(keyOf(n - 10));
        Searcher s(db, *q, {}, true);
        double worst = 0;
        auto start = Clock::now();
        Searcher::Status st;
        do {
            auto t0 = Clock::now();
            // A step that returns Running has not finished the search, so the loop calls again on
            // the same Searcher. The longest single call shows how long a caller would be held up.
            st = s.step(budget);
            worst = std::max(worst, ms(Clock::now() - t0));
        } while (st == Searcher::Status::Running);
        const double total = ms(Clock::now() - start);
        if (st != Searcher::Status::Found || s.match().back() != keyOf(n - 10)) {
            std::fprintf(stderr, "search did not find its key\n");
            return 1;
        }
        // Items per millisecond divided by 1,000 are millions per second: 10,000,000 items in
        // 2,000 ms print as 5.0.
        std::printf(
            "search, budget %lu: %.0f ms, %lu items, %.1f M items/s, longest step %.1f ms\n",
            static_cast<unsigned long>(budget), total, static_cast<unsigned long>(s.itemsSeen()),
            static_cast<double>(s.itemsSeen()) / total / 1e3, worst);
    }

    // A jump to a missing key in the middle: a seek.
    JumpTarget jt;
    // The added "!" makes a key that sorts just after key n/2 and before the next one. With
    // 10,000,000 pairs the jump must miss and land on key-000005000001, which the check below
    // tests on the last run's result.
    const double jump = medianMs(101, [&] { jt = resolveJump(db, {"big", keyOf(n / 2) + "!"}); });
    if (jt.err || jt.exact || jt.path.back() != keyOf(n / 2 + 1)) {
        std::fprintf(stderr, "jump landed wrong\n");
        return 1;
    }
    std::printf("jump to the middle: %.3f ms\n", jump);

    // The value view of the 100 MiB value on a 120x40 screen.
    term::MemoryTerminal t(120, 40);
    const Path blob{"blobs", "large"};
    auto source = [&](const std::function<void(std::string_view)>& fn) {
        return readPairValue(db, blob, fn);
    };
    // Empty until the view is made below; draw() dereferences it, so it must not be called
    // earlier.
    std::unique_ptr<ValueView> view;
    const Style style = defaultStyle();
    auto draw = [&] {
        t.clear(style.defaultFg, style.defaultBg);
        view->draw(style);
    };
    // Started before the view is constructed, so the figure includes the opening as well as the
    // first drawing.
    auto t0 = Clock::now();
    view = std::make_unique<ValueView>(t, "blobs \u2192 large", source,
                                       [](const std::string&, bool) { return vorn::Error(); });
    draw();
    std::printf("value view: open and first draw %.1f ms\n", ms(Clock::now() - t0));
    // The view is not reset between the 21 presses, so each one carries on from where the last
    // left it.
    auto keyMs = [&](term::Event ev) {
        return medianMs(21, [&] {
            view->handleKeyEvent(ev);
            draw();
        });
    };
    const term::Event G{.type = term::EventType::Key, .ch = U'G'};
    const term::Event k{.type = term::EventType::Key, .ch = U'k'};
    const term::Event j{.type = term::EventType::Key, .ch = U'j'};
    const term::Event pgup{.type = term::EventType::Key, .key = term::KeyPgup};
    const term::Event g{.type = term::EventType::Key, .ch = U'g'};
    const term::Event pgdn{.type = term::EventType::Key, .key = term::KeyPgdn};
    std::printf(
        "value view keys (median ms, redraw included): G %.3f, k %.3f, PageUp %.3f, "
        "g %.3f, j %.3f, PageDown %.3f\n",
        keyMs(G), keyMs(k), keyMs(pgup), keyMs(g), keyMs(j), keyMs(pgdn));
    // The timed keys leave the view at some other place, so it goes to the end again before the
    // screen is checked.
    view->handleKeyEvent(G);
    draw();
    // rfind with position 0 can match only at the start of the row, which makes this a prefix
    // test.
    if (t.row(38).rfind("line ", 0) != 0) {
        std::fprintf(stderr, "the last screen is not the value's end: %s\n", t.row(38).c_str());
        return 1;
    }
    (void)db.Close();
    return 0;
}
