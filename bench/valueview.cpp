// The value view on a 100 MiB value: a search through it in the steps the main loop runs
// between keys (how fast, how long a key waits), a key answered while it runs, line numbers
// at its end, and the scrolling keys on long lines of wide characters.
//
//   bench_valueview [--dir DIR] [--runs R]
//
// The file (a 100 MiB value of short text lines, and a 32 MiB value of CJK lines of 1 MiB
// each) is made once in DIR (VORN_BENCH_DIR, else the temporary folder) and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/value.h"
#include "screens/valueview.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void die(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::exit(1);
}

constexpr size_t kBig = size_t{100} << 20;

std::string textValue() {
    std::string v;
    v.reserve(kBig + 100);
    for (long line = 0; v.size() < kBig - 64; ++line) {
        v += "line " + std::to_string(line) + " of the large value, with some text\n";
    }
    v.resize(kBig - 16, '.');
    v += "\nNeedle at end\n";
    return v;
}

std::string cjkValue() {
    std::string v;
    const std::string chunk = "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0 e\u0301 \t";
    while (v.size() < (size_t{32} << 20)) {
        std::string line;
        while (line.size() < (size_t{1} << 20)) line += chunk;
        v += line + "\n";
    }
    return v;
}

void build(const std::string& path) {
    const std::string tmp = path + ".part";
    std::filesystem::remove(tmp);
    vorn::Options o;
    o.NoSync = true;
    auto r = vorn::Open(tmp, 0600, &o);
    if (r.err) die("open", std::string(r.err.message()));
    vorn::Error e = r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("blobs");
        if (b.err) return b.err;
        if (vorn::Error pe = b.value->Put("text", textValue())) return pe;
        return b.value->Put("cjk", cjkValue());
    });
    if (e) die("fill", std::string(e.message()));
    if (vorn::Error ce = r.value->Close()) die("close", std::string(ce.message()));
    std::filesystem::rename(tmp, path);
}

term::Event chr(char32_t c) {
    return term::Event{.type = term::EventType::Key, .ch = c};
}
term::Event key(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}

struct Bench {
    vorn::DB& db;
    term::MemoryTerminal t{120, 40};
    Style style = defaultStyle();
    std::unique_ptr<ValueView> view;

    void open(const std::string& key) {
        const Path path{"blobs", key};
        vorn::DB* d = &db;
        view = std::make_unique<ValueView>(
            t, "blobs \u2192 " + key,
            [d, path](const std::function<void(std::string_view)>& fn) {
                return readPairValue(*d, path, fn);
            },
            [](const std::string&, bool) { return vorn::Error(); });
    }
    void draw() {
        t.clear(style.defaultFg, style.defaultBg);
        view->draw(style);
    }
    double keyMs(const term::Event& ev) {
        const auto s = Clock::now();
        view->handleKeyEvent(ev);
        draw();
        return ms(Clock::now() - s);
    }

    struct Run {
        double total = 0;    // Enter to the match on screen
        double longest = 0;  // the longest a key could wait: one step and its redraw
        int steps = 0;
    };
    // Types the search and runs it as the main loop does: a step, a redraw, a look for keys.
    Run search(const std::string& typed, bool forward) {
        if (!typed.empty()) {
            view->handleKeyEvent(chr(U'/'));
            for (char c : typed) view->handleKeyEvent(chr(static_cast<unsigned char>(c)));
        }
        Run r;
        const auto start = Clock::now();
        double first =
            typed.empty() ? keyMs(chr(forward ? U'n' : U'N')) : keyMs(key(term::KeyEnter));
        r.longest = first;
        while (view->busy()) {
            const auto s = Clock::now();
            view->work();
            draw();
            r.longest = std::max(r.longest, ms(Clock::now() - s));
            ++r.steps;
        }
        r.total = ms(Clock::now() - start);
        return r;
    }
};

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = std::getenv("VORN_BENCH_DIR") ? std::getenv("VORN_BENCH_DIR")
                                                    : std::filesystem::temp_directory_path();
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string path = dir + "/bench_valueview.vorn";
    if (!std::filesystem::exists(path)) build(path);
    auto r = vorn::Open(path, 0600);
    if (r.err) die("open", std::string(r.err.message()));
    Bench b{*r.value};
    const double mib = static_cast<double>(kBig) / (1 << 20);

    auto t0 = Clock::now();
    b.open("text");
    b.draw();
    std::printf("100 MiB text value: open and first draw %.1f ms\n", ms(Clock::now() - t0));

    // From the top to the line at the very end: the whole value is read. With the view's
    // own step of 30 ms, then with steps of 2 ms, as on a slower machine or a larger value.
    for (const int slice : {30, 2}) {
        b.view->setSearchSlice(std::chrono::milliseconds(slice));
        std::printf("steps of %d ms:\n", slice);
        for (const char* typed : {"needle at", "Needle at"}) {
            std::vector<double> total, longest;
            int steps = 0;
            for (int i = 0; i < runs; ++i) {
                b.view->handleKeyEvent(chr(U'g'));
                const Bench::Run run = b.search(typed, true);
                if (b.view->message() != "" ||
                    b.t.row(38).find("Needle at end") == std::string::npos) {
                    die("search", "did not end on its match: " + b.view->message());
                }
                total.push_back(run.total);
                longest.push_back(run.longest);
                steps = run.steps;
            }
            const double t = median(total);
            std::printf(
                "/%s (%s) through 100 MiB: %.0f ms, %.0f MB/s (%.0f MiB/s), %d steps, "
                "longest step with its redraw %.1f ms\n",
                typed, typed[0] == 'N' ? "exact case" : "any case", t, kBig / t / 1e3,
                mib / t * 1e3, steps, median(longest));
        }
    }
    // Backwards from the match at the end round to it: N with one match reads it all.
    {
        std::vector<double> total;
        for (int i = 0; i < runs; ++i) total.push_back(b.search("", false).total);
        const double t = median(total);
        std::printf("N (any case) round the whole 100 MiB: %.0f ms, %.0f MB/s\n", t,
                    kBig / t / 1e3);
    }
    // A key while the search runs (in steps of 2 ms): it is answered between two steps.
    {
        b.view->handleKeyEvent(chr(U'g'));
        b.view->handleKeyEvent(chr(U'/'));
        for (char c : std::string("not in the value"))
            b.view->handleKeyEvent(chr(static_cast<unsigned char>(c)));
        b.keyMs(key(term::KeyEnter));
        b.view->work();
        const double j = b.keyMs(chr(U'j'));
        const bool still = b.view->searching();
        const double esc = b.keyMs(key(term::KeyEsc));
        b.view->setSearchSlice(std::chrono::milliseconds(30));
        std::printf(
            "while a search runs: j answered in %.2f ms (search still running: %s), Esc in %.2f "
            "ms\n",
            j, still ? "yes" : "no", esc);
    }
    // Line numbers at the end of the value: the count of line feeds behind them.
    {
        b.view->handleKeyEvent(chr(U'G'));
        const auto s = Clock::now();
        b.keyMs(chr(U'#'));
        int steps = 0;
        while (b.view->busy()) {
            b.view->work();
            b.draw();
            ++steps;
        }
        std::printf("# at the end of 100 MiB: %.1f ms to the numbers (%d steps); then k %.3f ms\n",
                    ms(Clock::now() - s), steps, b.keyMs(chr(U'k')));
        b.keyMs(chr(U'#'));
    }

    // Keys on lines of a MiB of wide characters, marks and tabs.
    b.open("cjk");
    b.draw();
    auto keys = [&](const char* what) {
        std::vector<double> G, k, pgup, g, j, pgdn;
        for (int i = 0; i < runs; ++i) {
            G.push_back(b.keyMs(chr(U'G')));
            k.push_back(b.keyMs(chr(U'k')));
            pgup.push_back(b.keyMs(key(term::KeyPgup)));
            g.push_back(b.keyMs(chr(U'g')));
            j.push_back(b.keyMs(chr(U'j')));
            pgdn.push_back(b.keyMs(key(term::KeyPgdn)));
        }
        std::printf(
            "32 MiB of CJK lines (%s): G %.2f, k %.2f, PageUp %.2f, g %.2f, j %.2f, "
            "PageDown %.2f ms (median, redraw included)\n",
            what, median(G), median(k), median(pgup), median(g), median(j), median(pgdn));
    };
    keys("word wrap");
    b.view->handleKeyEvent(chr(U'W'));
    keys("character wrap");
    b.view->handleKeyEvent(chr(U'#'));
    keys("character wrap, line numbers");
    // A screen full of matches: every byte of a value of one letter matches "a".
    {
        const std::string dense(size_t{8} << 20, 'A');
        b.view = std::make_unique<ValueView>(
            b.t, "dense",
            [&dense](const std::function<void(std::string_view)>& fn) {
                fn(dense);
                return vorn::Error();
            },
            [](const std::string&, bool) { return vorn::Error(); });
        b.draw();
        const Bench::Run run = b.search("a", true);
        std::vector<double> j, pgdn;
        for (int i = 0; i < runs; ++i) {
            j.push_back(b.keyMs(chr(U'j')));
            pgdn.push_back(b.keyMs(key(term::KeyPgdn)));
        }
        std::printf(
            "a screen where every cell is a match: / %.2f ms, then j %.2f, PageDown %.2f ms\n",
            run.total, median(j), median(pgdn));
    }
    (void)r.value->Close();
    return 0;
}
