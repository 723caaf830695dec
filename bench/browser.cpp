// Key handling and redraw of the browser on a file with a bucket of a million pairs,
// expanded, on a 200x50 terminal: the cost a user feels per key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "screens/browser.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace {

constexpr int kPairs = 1'000'000;

// A scratch file with the bucket, written in one transaction in key order.
std::unique_ptr<vorn::DB> bigFile(const std::string& path) {
    std::filesystem::remove(path);
    auto opened = vorn::Open(path, 0600, nullptr);
    if (opened.err) std::abort();
    const std::string value(100, 'v');
    vorn::Error e = opened.value->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        b.value->FillPercent = 1.0;
        char key[17];
        for (int i = 0; i < kPairs; ++i) {
            std::snprintf(key, sizeof key, "key-%012d", i);  // 16 bytes, in byte order
            if (vorn::Error pe = b.value->Put(key, value)) return pe;
        }
        return {};
    });
    if (e) std::abort();
    return std::move(opened.value);
}

term::Event keyEvent(term::Key k, char32_t c = 0) {
    term::Event e;
    e.type = term::EventType::Key;
    e.key = k;
    e.ch = c;
    return e;
}

struct Fixture {
    term::MemoryTerminal t{200, 50};
    AppState app;
    std::unique_ptr<BrowserScreen> screen;
    Style style = defaultStyle();

    std::string path = (std::filesystem::temp_directory_path() / "bench_browser.db").string();
    std::unique_ptr<vorn::DB> db = bigFile(path);

    Fixture() {
        app.db = db.get();
        app.memVorn = std::make_unique<TreeWindow>(*db);
        app.memVorn->reload();
        app.memVorn->setExpanded({"big"}, true);
        app.currentFilename = "big.db";
        screen = std::make_unique<BrowserScreen>(t, app);
        redraw();
    }
    void redraw() {
        t.clear(style.defaultFg, style.defaultBg);
        screen->drawScreen(style);
    }
    void press(const term::Event& e) {
        screen->handleKeyEvent(e);
        redraw();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Cursor somewhere in the middle of the bucket, the bucket expanded.
void middle(Fixture& f) {
    f.app.memVorn->setExpanded({"big"}, true);
    f.screen->setCurrentPath({"big", "key-000000500000"});
    f.redraw();
}

void BM_DownAndRedraw(benchmark::State& state) {
    Fixture& f = fixture();
    middle(f);
    int moves = 0;
    for (auto _ : state) {
        f.press(keyEvent(0, U'j'));
        if (++moves == 100'000) {
            state.PauseTiming();
            middle(f);
            moves = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_DownAndRedraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_LastAndRedraw(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        middle(f);
        state.ResumeTiming();
        f.press(keyEvent(0, U'G'));
    }
}
BENCHMARK(BM_LastAndRedraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_JumpDownAndRedraw(benchmark::State& state) {
    Fixture& f = fixture();
    middle(f);
    for (auto _ : state) {
        f.press(keyEvent(term::KeyCtrlF));
        state.PauseTiming();
        middle(f);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JumpDownAndRedraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_CollapseAndRedraw(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.app.memVorn->setExpanded({"big"}, true);
        f.screen->setCurrentPath({"big"});
        f.redraw();  // the expanded list is built before the key, as in use
        state.ResumeTiming();
        f.press(keyEvent(term::KeyEnter));
    }
}
BENCHMARK(BM_CollapseAndRedraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Expanding reads the rows on screen; the bucket's nested buckets are known from its count.
void BM_ExpandAndRedraw(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.app.memVorn->setExpanded({"big"}, false);
        f.screen->setCurrentPath({"big"});
        f.redraw();
        state.ResumeTiming();
        f.press(keyEvent(term::KeyEnter));
    }
}
BENCHMARK(BM_ExpandAndRedraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
