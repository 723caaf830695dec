// The browser on files of millions of pairs: open to first draw, keys with their redraw
// at the start, middle and end of the big bucket, expanding and collapsing it, a value
// edit up to its redraw (the one-time check before the first write apart, the commit's
// sync apart), and the peak anonymous memory. The screen is the in-memory terminal,
// 200x50; each size runs in a process of its own.
//
//   bench_scale [--dir D] [SIZE...]     default: /work/benchdata, 1000000 10000000
//
// Files are made once (scale-SIZE.db in D) and reused: 16-byte keys, 100-byte values in
// one bucket "big", which also holds three small nested buckets, beside a small bucket that comes
// first.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scale_file.h"
#include "screens/browser.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

long rssAnonKb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    }
    return -1;
}

term::Event keyEvent(term::Key k, char32_t c = 0) {
    term::Event e;
    e.type = term::EventType::Key;
    e.key = k;
    e.ch = c;
    return e;
}

struct Run {
    term::MemoryTerminal t{200, 50};
    AppState app;
    std::unique_ptr<BrowserScreen> screen;
    Style style = defaultStyle();
    long peakKb = 0;

    void redraw() {
        t.clear(style.defaultFg, style.defaultBg);
        screen->drawScreen(style);
        peakKb = std::max(peakKb, rssAnonKb());
    }
    // One key as the main loop handles it: the key, then the whole redraw.
    double press(const term::Event& e) {
        const auto t0 = Clock::now();
        screen->handleKeyEvent(e);
        redraw();
        return ms(Clock::now() - t0);
    }
    double press(char32_t c) { return press(keyEvent(0, c)); }
    void at(Path p) {
        screen->setCurrentPath(std::move(p));
        redraw();
    }
    // The median of a few presses of the same key from the same place.
    double keyAt(const Path& from, const term::Event& e, int times = 5) {
        std::vector<double> v;
        for (int i = 0; i < times; ++i) {
            at(from);
            v.push_back(press(e));
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void type(const std::string& s) {
        for (char c : s) press(static_cast<char32_t>(c));
    }
    // e, a new value and Enter: the time from Enter to the redraw.
    double edit(const std::string& v) {
        press(U'e');
        press(keyEvent(term::KeyCtrlU));
        type(v);
        return press(keyEvent(term::KeyEnter));
    }
};

void measure(const std::string& path, long n) {
    Run r;
    const auto t0 = Clock::now();
    // The time the commits spend in their syncs, measured where they happen.
    static double syncMs = 0;
    vorn::Options o;
    o.WrapOps = [](vorn::FileOps& ops) {
        auto real = ops.fdatasync;
        ops.fdatasync = [real] {
            const auto s = Clock::now();
            vorn::Error e = real();
            syncMs += std::chrono::duration<double, std::milli>(Clock::now() - s).count();
            return e;
        };
    };
    auto opened = vorn::Open(path, 0600, &o);
    check(opened.err, "open");
    vorn::DB& db = *opened.value;
    r.app.db = &db;
    r.app.currentFilename = path;
    r.app.memVorn = std::make_unique<TreeWindow>(db);
    r.app.memVorn->reload();
    r.app.loadProblem = r.app.memVorn->problem();
    r.screen = std::make_unique<BrowserScreen>(r.t, r.app);
    r.redraw();
    const double firstDraw = ms(Clock::now() - t0);
    if (r.t.text().find("+ big") == std::string::npos) {
        std::fprintf(stderr, "first screen lacks the big bucket\n");
        std::exit(1);
    }

    // Onto the big bucket: its members are counted in steps between keys, as the main
    // loop does, the first step with the key.
    const double ontoBig = r.press(U'j');
    const auto c0 = Clock::now();
    int steps = 0;
    double longestStep = 0;
    while (r.screen->busy()) {
        const auto s0 = Clock::now();
        r.screen->work();
        r.redraw();
        longestStep = std::max(longestStep, ms(Clock::now() - s0));
        ++steps;
    }
    const double counted = ms(Clock::now() - c0);
    if (r.t.text().find("Pairs: " + std::to_string(n)) == std::string::npos) {
        std::fprintf(stderr, "the count does not show\n");
        std::exit(1);
    }

    std::printf("pairs %ld  file %.0f MB\n", n,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    std::printf("  open to first draw          %8.2f ms\n", firstDraw);
    std::printf("  j onto big, first count step %7.2f ms\n", ontoBig);
    std::printf("  rest of the count, in steps %8.2f ms (%d steps, longest %.2f ms with redraw)\n",
                counted, steps, longestStep);

    const Path big{"big"};
    const double expand = r.keyAt(big, keyEvent(term::KeyEnter), 1);  // opens it
    const double collapse = r.keyAt(big, keyEvent(term::KeyEnter), 1);
    r.at(big);
    const double expand2 = r.press(keyEvent(term::KeyEnter));
    std::printf("  expand / collapse big       %8.2f / %.2f ms (expand again %.2f ms)\n", expand,
                collapse, expand2);

    const Path start{"big", key(0)};
    const Path middle{"big", key(n / 2)};
    const Path end{"big", key(n - 1)};
    struct K {
        const char* name;
        term::Event e;
    };
    const K keys[] = {{"j", keyEvent(0, U'j')},
                      {"k", keyEvent(0, U'k')},
                      {"G", keyEvent(0, U'G')},
                      {"g", keyEvent(0, U'g')},
                      {"Ctrl-F", keyEvent(term::KeyCtrlF)},
                      {"Ctrl-B", keyEvent(term::KeyCtrlB)}};
    std::printf("  key + redraw (ms)            start   middle      end\n");
    for (const K& k : keys) {
        std::printf("    %-8s                 %8.3f %8.3f %8.3f\n", k.name, r.keyAt(start, k.e),
                    r.keyAt(middle, k.e), r.keyAt(end, k.e));
    }

    // The first edit pays the check before the first write; the second is the edit alone.
    r.at(middle);
    const double first = r.edit("first");
    const double second = r.edit("second");
    syncMs = 0;
    const double third = r.edit("third");
    const double syncs = syncMs;
    if (r.t.text().find(key(n / 2) + ": third") == std::string::npos) {
        std::fprintf(stderr, "the edit does not show\n");
        std::exit(1);
    }
    std::printf("  first edit (with the check) %8.2f ms\n", first);
    std::printf("  one-time check              %8.2f ms (first edit less the second)\n",
                first - second);
    std::printf(
        "  edit, Enter to redraw       %8.2f ms (without its syncs %.2f ms, syncs %.2f ms)\n",
        third, third - syncs, syncs);
    // Opening the big bucket before it was counted: the count is finished first.
    r.app.memVorn->reload();
    r.app.memVorn->setExpanded({"big"}, false);
    r.at({"big"});
    const double uncounted = r.press(keyEvent(term::KeyEnter));
    std::printf("  expand big not yet counted  %8.2f ms (after a reload)\n", uncounted);
    std::printf("  peak RssAnon                %8.1f MB\n", static_cast<double>(r.peakKb) / 1024);
    r.screen.reset();
    r.app.memVorn.reset();
    check(db.Close(), "close");
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/work/benchdata";
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            sizes.push_back(std::atol(a.c_str()));
        }
    }
    if (sizes.empty()) sizes = {1'000'000, 10'000'000};
    std::filesystem::create_directories(dir);
    for (long n : sizes) {
        const std::string path = dir + "/scale-" + std::to_string(n) + ".db";
        // Each step in a process of its own, so the measured one's memory is its own.
        auto inChild = [](const std::function<void()>& fn) {
            std::fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                fn();
                std::fflush(stdout);
                _exit(0);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        if (!std::filesystem::exists(path) && !inChild([&] { makeFile(path, n); })) return 1;
        if (!inChild([&] { measure(path, n); })) return 1;
    }
    return 0;
}
