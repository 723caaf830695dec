// Where the bytes go, on the files of bench_scale: the space screen's first rows, each key
// while it sizes, the whole file sized in the screen's steps and by the engine's walk alone
// (warm, and cold after the file's pages are dropped from the page cache, beside a plain
// sequential read of the file), and the peak anonymous memory. The screen is the in-memory
// terminal, 200x50; each size runs in a process of its own.
//
//   bench_space [--dir D] [SIZE...]     default: /work/benchdata, 1000000 10000000
//
// The files (scale-SIZE.db in D) are bench_scale's, made here when missing.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

long statusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    const std::string want = std::string(field) + ":";
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    }
    return -1;
}

// Drops the file's pages from the page cache (no root needed, other files untouched).
void dropCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// MB/s of one sequential read of the whole file, cold.
double sequentialRead(const std::string& path) {
    dropCache(path);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<char> buf(size_t{4} << 20);
    const auto t0 = Clock::now();
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        total += static_cast<uint64_t>(n);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    return static_cast<double>(total) / 1e6 / s;
}

term::Event keyEvent(term::Key k, char32_t c = 0) {
    term::Event e;
    e.type = term::EventType::Key;
    e.key = k;
    e.ch = c;
    return e;
}

// The engine's walk of the whole file in one read-only transaction, as vornctl du runs it.
double engineWalk(vorn::DB& db, uint64_t& treeBytes) {
    const auto t0 = Clock::now();
    check(db.View([&](vorn::Tx& tx) -> vorn::Error {
        vorn::SpaceWalk w(tx);
        if (vorn::Error e = w.Step(tx, 0)) return e;
        treeBytes = w.File().treeBytes;
        return {};
    }),
          "walk");
    return ms(Clock::now() - t0);
}

void measure(const std::string& path, long n, bool cold) {
    if (cold) dropCache(path);
    auto opened = vorn::Open(path, 0600, nullptr);
    check(opened.err, "open");
    vorn::DB& db = *opened.value;
    term::MemoryTerminal t(200, 50);
    AppState app;
    app.db = &db;
    app.currentFilename = path;
    app.memVorn = std::make_unique<TreeWindow>(db);
    app.memVorn->reload();
    BrowserScreen screen(t, app);
    const Style style = defaultStyle();
    long peakKb = 0;
    auto redraw = [&] {
        t.clear(style.defaultFg, style.defaultBg);
        screen.drawScreen(style);
        peakKb = std::max(peakKb, statusKb("RssAnon"));
    };
    redraw();

    // S from the top bucket ("a-small"), h to the whole file: the first rows are those of
    // the top level, drawn after the first step of sizing, as the main loop does it.
    const auto s0 = Clock::now();
    screen.handleKeyEvent(keyEvent(0, U'S'));
    redraw();
    screen.handleKeyEvent(keyEvent(0, U'h'));
    redraw();
    if (screen.busy()) screen.work();
    redraw();
    const double firstRows = ms(Clock::now() - s0);
    if (t.text().find("big/") == std::string::npos) {
        std::fprintf(stderr, "the first rows lack the big bucket\n%s\n", t.text().c_str());
        std::exit(1);
    }
    // Keys while it sizes: each waits at most for the step under way, then is handled and
    // the screen redrawn.
    const term::Event keys[] = {keyEvent(0, U'j'), keyEvent(0, U'o'), keyEvent(0, U'k'),
                                keyEvent(term::KeyEnd), keyEvent(term::KeyHome)};
    double worstKey = 0, worstStep = 0;
    int steps = 0;
    const auto w0 = Clock::now();
    size_t k = 0;
    while (screen.busy()) {
        const auto st = Clock::now();
        screen.work();
        redraw();
        const double step = ms(Clock::now() - st);
        worstStep = std::max(worstStep, step);
        if (++steps % 2 == 0) {
            const auto kt = Clock::now();
            screen.handleKeyEvent(keys[k++ % std::size(keys)]);
            redraw();
            worstKey = std::max(worstKey, step + ms(Clock::now() - kt));
        }
    }
    const double sized = ms(Clock::now() - w0);
    const std::string foot = t.row(49);
    if (foot.find("order:") == std::string::npos) {
        std::fprintf(stderr, "sizing did not end: %s\n", foot.c_str());
        std::exit(1);
    }
    std::printf("pairs %ld  file %.0f MB  %s\n", n,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6,
                cold ? "cold" : "warm");
    std::printf("  S, h: first rows of the top level   %8.2f ms\n", firstRows);
    std::printf(
        "  whole file sized in the screen      %8.1f ms (%d steps, longest %.2f ms with redraw)\n",
        sized, steps, worstStep);
    std::printf("  worst key while sizing              %8.2f ms (step under way, key, redraw)\n",
                worstKey);
    std::printf("  peak RssAnon                        %8.1f MB\n",
                static_cast<double>(peakKb) / 1024);
    check(db.Close(), "close");
}

// The engine's walk alone, in a process of its own (the screen's walk left the pages in
// its mapping, where the page cache cannot drop them).
void measureWalk(const std::string& path, bool cold) {
    if (cold) dropCache(path);
    vorn::Options o;
    o.ReadOnly = true;
    auto opened = vorn::Open(path, 0600, &o);
    check(opened.err, "open");
    uint64_t treeBytes = 0;
    const double walk = engineWalk(*opened.value, treeBytes);
    std::printf(
        "  engine walk alone (du's), %s      %8.1f ms (%.0f MB of tree pages, %.0f MB/s, peak "
        "RssAnon %.1f MB)\n",
        cold ? "cold" : "warm", walk, static_cast<double>(treeBytes) / 1e6,
        static_cast<double>(treeBytes) / 1e6 / (walk / 1000),
        static_cast<double>(statusKb("RssAnon")) / 1024);
    check(opened.value->Close(), "close");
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
        for (bool cold : {false, true}) {
            if (!cold) (void)inChild([&] { (void)sequentialRead(path); });  // warm the cache
            if (!inChild([&] { measure(path, n, cold); })) return 1;
            if (!inChild([&] { measureWalk(path, cold); })) return 1;
        }
        std::printf("  sequential read, cold               %8.0f MB/s\n", sequentialRead(path));
    }
    return 0;
}
