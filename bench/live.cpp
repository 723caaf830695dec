// A writer process committing small transactions (one put each, synced and NoSync) as
// fast as it can on a big file, alone and beside a live browser on a 200x50 memory
// terminal that moves and searches meanwhile: the writer's commit rate both ways, each
// key of the reader, the time from a commit's return to the redraw that shows it, and
// the share of batches read again. Then `vornctl --live dump` of a smaller file beside a
// writer committing 100 transactions a second.
//
//   bench_live [--dir D] [--pairs N] [--from FILE] [--seconds S] [--dump-pairs M]
//              [--vornctl PATH]
//
// The big file (live-N.db in D, default the temporary folder) is copied from FILE when
// given (a file of bench_scale: bucket "big" of keys key-%012d), else made; it is changed
// by the run.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "screens/browser.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
    o.NoSync = true;
    auto opened = vorn::Open(path, 0600, &o);
    check(opened.err, "open");
    const std::string value(100, 'v');
    for (long from = 0; from < n; from += 500'000) {
        check(opened.value->Update([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket("big");
            if (!b) b = tx.CreateBucket("big").value;
            b->FillPercent = 1.0;
            for (long i = from; i < std::min(n, from + 500'000); ++i)
                if (vorn::Error e = b->Put(key(i), value)) return e;
            return {};
        }),
              "fill");
    }
    check(opened.value->Close(), "close");
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Shared with the writer process.
struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> commits{0};
    static constexpr size_t kSlots = 1 << 16;
    std::atomic<int64_t> committedAt[kSlots];  // by txid % kSlots
    std::atomic<uint64_t> slotTx[kSlots];      // whose time committedAt holds
};

// Commits one put per transaction until told to stop (or, with perSecond, at that rate).
[[noreturn]] void writer(Shared& sh, const std::string& path, long pairs, bool sync,
                         int perSecond) {
    vorn::Options o;
    o.NoSync = !sync;
    auto opened = vorn::Open(path, 0600, &o);
    if (opened.err) ::_exit(2);
    std::mt19937_64 rnd(42);
    const std::string value(100, 'w');
    auto next = Clock::now();
    while (!sh.stop.load()) {
        uint64_t id = 0;
        vorn::Error e = opened.value->Update([&](vorn::Tx& tx) -> vorn::Error {
            id = tx.ID();
            return tx.Bucket("big")->Put(
                key(static_cast<long>(rnd() % static_cast<uint64_t>(pairs))), value);
        });
        if (e) {
            sh.failed = true;
            break;
        }
        sh.committedAt[id % Shared::kSlots].store(nowNs());
        sh.slotTx[id % Shared::kSlots].store(id);
        sh.commits.fetch_add(1);
        if (perSecond > 0) {
            next += std::chrono::microseconds(1'000'000 / perSecond);
            std::this_thread::sleep_until(next);
        }
    }
    (void)opened.value->Close();
    ::_exit(0);
}

term::Event keyEvent(term::Key k, char32_t c = 0) {
    term::Event e;
    e.type = term::EventType::Key;
    e.key = k;
    e.ch = c;
    return e;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct ReaderFigures {
    std::vector<double> keyMs, workMs, showMs, searchMs;
    vorn::DB::LiveCounts counts;
};

// The browser on a live handle for the given time, as the main loop runs it.
// The bucket is counted and opened before start() sets the writer going: beside a writer
// at tens of thousands of commits a second no count of it would stand.
ReaderFigures reader(Shared& sh, const std::string& path, std::chrono::seconds runFor,
                     const std::function<void()>& start) {
    ReaderFigures f;
    vorn::Options o;
    o.Live = true;
    auto db = vorn::Open(path, 0600, &o);
    check(db.err, "open live");
    term::MemoryTerminal t{200, 50};
    AppState app;
    app.db = db.value.get();
    app.live = app.readOnly = true;
    app.currentFilename = "live.db";
    app.memVorn = std::make_unique<TreeWindow>(*app.db);
    app.memVorn->reload();
    (void)app.memVorn->finishCount({"big"}, {});
    app.memVorn->setExpanded({"big"}, true);
    BrowserScreen screen(t, app);
    const Style style = defaultStyle();
    auto redraw = [&] {
        t.clear(style.defaultFg, style.defaultBg);
        screen.drawScreen(style);
    };
    redraw();
    start();
    const auto base = db.value->GetLiveCounts();
    uint64_t shownTx = app.memVorn->stateTx();
    // States drawn whose commit time the writer has not stored yet (it stores it once its
    // commit returned, which may come after the redraw: that counts as no delay).
    std::vector<std::pair<uint64_t, int64_t>> waiting;
    auto resolve = [&] {
        for (auto it = waiting.begin(); it != waiting.end();) {
            const size_t slot = it->first % Shared::kSlots;
            if (sh.slotTx[slot].load() != it->first) {
                ++it;
                continue;
            }
            const int64_t at = sh.committedAt[slot].load();
            f.showMs.push_back(std::max<double>(0, static_cast<double>(it->second - at) / 1e6));
            it = waiting.erase(it);
        }
    };
    auto noteShown = [&] {
        const uint64_t tx = app.memVorn->stateTx();
        if (tx > shownTx) {
            waiting.emplace_back(tx, nowNs());
            shownTx = tx;
        }
        resolve();
    };
    const term::Event cycle[] = {keyEvent(0, U'j'),       keyEvent(0, U'j'), keyEvent(0, U'j'),
                                 keyEvent(term::KeyPgdn), keyEvent(0, U'k'), keyEvent(0, U'k'),
                                 keyEvent(term::KeyPgup), keyEvent(0, U'j')};
    const auto end = Clock::now() + runFor;
    auto nextKey = Clock::now();
    auto nextSearch = Clock::now() + 1s;
    size_t k = 0;
    long searches = 0;
    while (Clock::now() < end) {
        if (Clock::now() >= nextSearch) {
            // A search for a key a little further on: typed, then run to its end.
            const auto t0 = Clock::now();
            screen.handleKeyEvent(keyEvent(0, U'/'));
            for (char c : key(1000 + 997 * (searches++ % 50)))
                screen.handleKeyEvent(keyEvent(0, static_cast<char32_t>(c)));
            screen.handleKeyEvent(keyEvent(term::KeyEnter));
            redraw();
            while (screen.busy() && Clock::now() < end) {
                screen.work();
                redraw();
            }
            f.searchMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            noteShown();
            nextSearch = Clock::now() + 1s;
        }
        if (Clock::now() >= nextKey) {
            const auto t0 = Clock::now();
            screen.handleKeyEvent(cycle[k++ % std::size(cycle)]);
            redraw();
            f.keyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            noteShown();
            nextKey += 30ms;
            continue;
        }
        if (screen.busy()) {
            const auto t0 = Clock::now();
            screen.work();
            (void)screen.idle();
            redraw();
            f.workMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            noteShown();
            continue;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(screen.idleWait(), nextKey - Clock::now()));
        if (screen.idle()) {
            redraw();
            noteShown();
        }
    }
    std::this_thread::sleep_for(20ms);
    resolve();
    const auto c = db.value->GetLiveCounts();
    f.counts = {c.batches - base.batches, c.moved - base.moved};
    app.memVorn.reset();
    return f;
}

struct Run {
    double rate = 0;
    ReaderFigures r;
};

Run runOnce(const std::string& path, long pairs, bool sync, bool withReader,
            std::chrono::seconds secs) {
    void* mem =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) std::exit(1);
    Shared* sh = new (mem) Shared();
    pid_t child = -1;
    uint64_t c0 = 0;
    Clock::time_point t0;
    auto start = [&] {
        child = ::fork();
        if (child == 0) writer(*sh, path, pairs, sync, 0);
        while (sh->commits.load() == 0 && !sh->failed.load()) std::this_thread::sleep_for(1ms);
        c0 = sh->commits.load();
        t0 = Clock::now();
    };
    Run r;
    if (withReader) {
        r.r = reader(*sh, path, secs, start);
    } else {
        start();
        std::this_thread::sleep_for(secs);
    }
    const uint64_t c1 = sh->commits.load();
    r.rate =
        static_cast<double>(c1 - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
    sh->stop = true;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (sh->failed.load()) std::fprintf(stderr, "the writer failed a commit\n");
    ::munmap(mem, sizeof(Shared));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string dir = std::filesystem::temp_directory_path().string(), from, vornctl;
    long pairs = 10'000'000, dumpPairs = 1'000'000;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--dir")
            dir = v;
        else if (a == "--pairs")
            pairs = std::stol(v);
        else if (a == "--from")
            from = v;
        else if (a == "--seconds")
            seconds = std::stoi(v);
        else if (a == "--dump-pairs")
            dumpPairs = std::stol(v);
        else if (a == "--vornctl")
            vornctl = v;
    }
    if (vornctl.empty())
        vornctl = (std::filesystem::path(argv[0]).parent_path() / ".." / "vornctl").string();
    const std::string path = dir + "/live-" + std::to_string(pairs) + ".db";
    std::filesystem::remove(path);
    const auto m0 = Clock::now();
    if (!from.empty()) {
        std::filesystem::copy_file(from, path);
    } else {
        makeFile(path, pairs);
    }
    std::printf("file: %ld pairs, %.1f MB, ready in %.1f s\n", pairs,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6,
                std::chrono::duration<double>(Clock::now() - m0).count());
    const auto secs = std::chrono::seconds(seconds);
    for (bool sync : {true, false}) {
        // Alone and beside, three times in turn: the disk is shared, its syncs vary.
        std::printf("\n%s commits, %d s each:\n", sync ? "synced" : "NoSync", seconds);
        Run beside;
        for (int round = 0; round < 3; ++round) {
            const Run alone = runOnce(path, pairs, sync, false, secs);
            beside = runOnce(path, pairs, sync, true, secs);
            std::printf("  writer alone %.0f tx/s, beside the live reader %.0f tx/s (%.3fx)\n",
                        alone.rate, beside.rate, beside.rate / alone.rate);
        }
        const ReaderFigures& r = beside.r;
        std::printf("  the last round's reader:\n");
        std::printf("  reader keys: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    r.keyMs.size(), pct(r.keyMs, 0.5), pct(r.keyMs, 0.99), pct(r.keyMs, 1.0));
        std::printf("  count steps between keys: %zu, median %.2f ms, max %.2f ms\n",
                    r.workMs.size(), pct(r.workMs, 0.5), pct(r.workMs, 1.0));
        std::printf("  searches: %zu, median %.1f ms, max %.1f ms\n", r.searchMs.size(),
                    pct(r.searchMs, 0.5), pct(r.searchMs, 1.0));
        std::printf(
            "  commit to the redraw showing it: %zu seen, median %.1f ms, p99 %.1f ms, max %.1f "
            "ms\n",
            r.showMs.size(), pct(r.showMs, 0.5), pct(r.showMs, 0.99), pct(r.showMs, 1.0));
        std::printf("  batches read again: %llu of %llu (%.2f%%)\n",
                    static_cast<unsigned long long>(r.counts.moved),
                    static_cast<unsigned long long>(r.counts.batches),
                    r.counts.batches ? 100.0 * static_cast<double>(r.counts.moved) /
                                           static_cast<double>(r.counts.batches)
                                     : 0.0);
    }
    std::filesystem::remove(path);

    // vornctl --live dump beside a writer committing 100 tx/s.
    const std::string dumpPath = dir + "/live-dump-" + std::to_string(dumpPairs) + ".db";
    std::filesystem::remove(dumpPath);
    makeFile(dumpPath, dumpPairs);
    void* mem =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Shared* sh = new (mem) Shared();
    const pid_t child = ::fork();
    if (child == 0) writer(*sh, dumpPath, dumpPairs, true, 100);
    std::printf("\nvornctl --live dump of %ld pairs beside 100 tx/s:\n", dumpPairs);
    for (const char* retries : {"3", "20"}) {
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            const std::string cmd = vornctl + " --live --retries " + retries + " dump " + dumpPath +
                                    " > /dev/null 2>/tmp/bench_live_dump.err";
            const int st = std::system(cmd.c_str());
            std::printf("  --retries %s: status %d in %.2f s\n", retries, WEXITSTATUS(st),
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    sh->stop = true;
    ::waitpid(child, nullptr, 0);
    std::printf("  the writer committed %llu tx meanwhile%s\n",
                static_cast<unsigned long long>(sh->commits.load()),
                sh->failed.load() ? ", and failed one" : "");
    std::filesystem::remove(dumpPath);
    return 0;
}
