// Tab completion in the go-to prompt on a bucket of ten million names: completeName alone
// for prefixes of every length (from one that ten million names share to a whole name),
// and the Tab key in the browser with the redraw that follows, on a 200x50 memory
// terminal.
//
//   bench_complete [--n NAMES] [--dir DIR]
//
// The file (NAMES pairs of 13-byte keys and 8-byte values in the bucket "names", beside a
// small bucket) is made once in DIR (VORN_BENCH_DIR, else the temporary folder) and
// reused by later runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "model/complete.h"
#include "screens/browser.h"
#include "screens/screen.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string nameOf(long i) {
    char k[16];
    std::snprintf(k, sizeof k, "user-%08ld", i);
    return k;
}

void check(const vorn::Error& e, const char* what) {
    if (!e) return;
    std::fprintf(stderr, "%s: %s\n", what, std::string(e.message()).c_str());
    std::exit(1);
}

void build(const std::string& path, long n) {
    const std::string part = path + ".part";
    std::filesystem::remove(part);
    vorn::Options o;
    o.NoSync = true;
    auto r = vorn::Open(part, 0600, &o);
    check(r.err, "open");
    constexpr long batch = 1'000'000;
    for (long start = 0; start < n; start += batch) {
        check(r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket("names");
            if (b == nullptr) {
                auto c = tx.CreateBucket("names");
                if (c.err) return c.err;
                b = c.value;
            }
            b->FillPercent = 1.0;  // ascending keys: full pages
            for (long i = start; i < std::min(n, start + batch); ++i) {
                if (vorn::Error e = b->Put(nameOf(i), "12345678")) return e;
            }
            return {};
        }),
              "fill");
        std::fprintf(stderr, "\r%ld names", std::min(n, start + batch));
    }
    check(r.value->Update([](vorn::Tx& tx) -> vorn::Error { return tx.CreateBucket("other").err; }),
          "other");
    check(r.value->Close(), "close");
    std::filesystem::rename(part, path);
    std::fprintf(stderr, "\n");
}

struct Stats {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return Stats{v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

term::Event keyEvent(term::Key k, char32_t c = 0) {
    return term::Event{.type = term::EventType::Key, .key = k, .ch = c};
}

}  // namespace

int main(int argc, char** argv) {
    long n = 10'000'000;
    const char* env = std::getenv("VORN_BENCH_DIR");
    std::string dir = env != nullptr ? env : std::filesystem::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--n") n = std::atol(argv[i + 1]);
        if (a == "--dir") dir = argv[i + 1];
    }
    const std::string path = dir + "/complete-" + std::to_string(n) + ".db";
    if (!std::filesystem::exists(path)) build(path, n);
    auto opened = vorn::Open(path, 0600, nullptr);
    check(opened.err, "open");
    std::printf("bucket of %ld names, file %.0f MB\n", n,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);

    // Prefixes of every length of random names: "u" is shared by all of them, "user-0"
    // by up to 10,000,000, a whole name by one.
    std::mt19937_64 rng(28);
    std::uniform_int_distribution<long> pick(0, n - 1);
    constexpr size_t kListLimit = 100;  // what a 200-column row can show
    std::vector<double> all;
    std::printf("%-8s %10s %10s %10s\n", "prefix", "median ms", "p99 ms", "max ms");
    for (size_t len = 1; len <= 13; ++len) {
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const std::string prefix = nameOf(pick(rng)).substr(0, len);
            const auto t0 = Clock::now();
            const Completion c = completeName(*opened.value, {"names"}, prefix, kListLimit);
            times.push_back(ms(Clock::now() - t0));
            if (c.err || c.names.empty() || !c.common.starts_with(prefix)) {
                std::fprintf(stderr, "no completion for %s\n", prefix.c_str());
                return 1;
            }
        }
        all.insert(all.end(), times.begin(), times.end());
        const Stats s = stats(times);
        std::printf("%-8zu %10.3f %10.3f %10.3f\n", len, s.median, s.p99, s.max);
    }
    const Stats s = stats(all);
    std::printf("%-8s %10.3f %10.3f %10.3f\n", "all", s.median, s.p99, s.max);

    // Cold: the file's pages dropped from the page cache before each completion (only
    // this file's, and no root needed: the file is closed meanwhile, so none is mapped).
    std::vector<double> cold;
    for (int i = 0; i < 20; ++i) {
        check(opened.value->Close(), "close");
        opened.value.reset();
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        opened = vorn::Open(path, 0600, nullptr);
        check(opened.err, "open");
        const std::string prefix = nameOf(pick(rng)).substr(0, 1 + static_cast<size_t>(i % 12));
        const auto t0 = Clock::now();
        const Completion c = completeName(*opened.value, {"names"}, prefix, kListLimit);
        cold.push_back(ms(Clock::now() - t0));
        if (c.err || c.names.empty()) return 1;
    }
    const Stats sc = stats(cold);
    std::printf("%-8s %10.3f %10.3f %10.3f\n", "cold", sc.median, sc.p99, sc.max);

    // The Tab key as the user meets it: the key and the redraw after it.
    vorn::DB& db = *opened.value;
    term::MemoryTerminal t{200, 50};
    AppState app;
    app.db = &db;
    app.currentFilename = path;
    app.memVorn = std::make_unique<TreeWindow>(db);
    app.memVorn->reload();
    BrowserScreen screen(t, app);
    const Style style = defaultStyle();
    auto redraw = [&] {
        t.clear(style.defaultFg, style.defaultBg);
        screen.drawScreen(style);
    };
    redraw();
    std::vector<double> keys;
    int listed = 0;
    for (int i = 0; i < 200; ++i) {
        screen.handleKeyEvent(keyEvent(0, U':'));
        for (char c : "names/" + nameOf(pick(rng)).substr(0, 1 + static_cast<size_t>(i % 12))) {
            screen.handleKeyEvent(keyEvent(0, static_cast<char32_t>(c)));
        }
        redraw();
        for (int tab = 0; tab < 2; ++tab) {
            const auto t0 = Clock::now();
            screen.handleKeyEvent(keyEvent(term::KeyTab));
            redraw();
            keys.push_back(ms(Clock::now() - t0));
        }
        // The second Tab lists the names on the row above the prompt.
        if (t.row(t.height() - 2).find("user-") != std::string::npos) ++listed;
        screen.handleKeyEvent(keyEvent(term::KeyEsc));
    }
    if (listed == 0) {
        std::fprintf(stderr, "Tab never listed a name\n");
        return 1;
    }
    const Stats k = stats(keys);
    std::printf(
        "Tab and redraw, 200x50: median %.3f ms, p99 %.3f ms, max %.3f ms (%d of 200 "
        "listed)\n",
        k.median, k.p99, k.max, listed);
    check(db.Close(), "close");
    return 0;
}
