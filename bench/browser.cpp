// Key handling and redraw of the browser on a bucket of a million pairs, expanded, on a
// 200x50 terminal: the cost a user feels per key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "screens/browser.h"
#include "term/memory.h"

namespace {

constexpr int kPairs = 1'000'000;

std::unique_ptr<VornDB> bigModel() {
    auto m = std::make_unique<VornDB>();
    VornBucket& b = m->addBucket("big");
    b.pairs.reserve(kPairs);
    const std::string value(100, 'v');
    char key[17];
    for (int i = 0; i < kPairs; ++i) {
        std::snprintf(key, sizeof key, "key-%012d", i);  // 16 bytes, in byte order
        b.addPair(key, value);
    }
    b.setExpanded(true);
    return m;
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

    Fixture() {
        app.memVorn = bigModel();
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
    f.app.memVorn->buckets[0].setExpanded(true);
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
        f.app.memVorn->buckets[0].setExpanded(true);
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

// Not a target, for comparison: expanding rebuilds the list of a million rows.
void BM_ExpandAndRedraw(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.app.memVorn->buckets[0].setExpanded(false);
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
