// Seeded storms of random keys at the browser on a real file: every key the program knows,
// a redraw after each, under the sanitizers; afterwards the file is consistent and holds
// exactly what the browser shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_builder.h"
#include "screens/about.h"
#include "screens/browser.h"
#include "screens/shown_model.h"
#include "storm_util.h"
#include "term/memory.h"

namespace {

using storm::TempDir;

term::Event keyEvent(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}
term::Event charEvent(char32_t c) {
    return term::Event{
        .type = term::EventType::Key, .key = c == U' ' ? term::KeySpace : term::Key{0}, .ch = c};
}

// Keys and how often each comes, out of the sum of the weights. Navigation is common,
// keys that commit a change rarer, so that a few thousand items survive a long storm.
struct Choice {
    term::Event ev;
    int weight;
};

std::vector<Choice> keyTable() {
    std::vector<Choice> t;
    auto k = [&](term::Key key, int w) { t.push_back({keyEvent(key), w}); };
    auto c = [&](char32_t ch, int w) { t.push_back({charEvent(ch), w}); };
    for (char32_t ch : {U'j', U'k'}) c(ch, 40);
    for (char32_t ch : {U'h', U'l'}) c(ch, 25);
    for (term::Key key : {term::KeyArrowDown, term::KeyArrowUp}) k(key, 30);
    for (term::Key key : {term::KeyArrowLeft, term::KeyArrowRight}) k(key, 20);
    c(U'g', 6);
    c(U'G', 6);
    k(term::KeyCtrlF, 10);
    k(term::KeyCtrlB, 10);
    k(term::KeyCtrlR, 3);
    k(term::KeyEnter, 12);
    k(term::KeyEsc, 5);
    c(U'q', 1);
    c(U'?', 2);
    for (char32_t ch : {U'e', U'r', U'b', U'B', U'p', U'P'}) c(ch, 3);
    c(U'D', 1);
    c(U'y', 3);
    c(U'n', 4);
    c(U'x', 3);
    c(U'X', 3);
    k(term::KeyBackspace, 4);
    k(term::KeyBackspace2, 4);
    k(term::KeyCtrlU, 2);
    k(term::KeyTab, 3);
    k(term::KeySpace, 3);
    // Text for the dialogs; no '/', so that an export stays inside the scratch folder.
    const std::u32string text = U"abcxyzAZ019-_.,:;'\"\\!~é€\U0001F600\u00ad";
    for (char32_t ch : text) c(ch, 2);
    return t;
}

// A file of a few thousand items: buckets nested three deep, keys with control bytes,
// invalid UTF-8 and escape sequences, long values.
void fill(vorn::DB& db) {
    vorn::Error e = db.Update([](vorn::Tx& tx) {
        for (int top = 0; top < 6; ++top) {
            auto b = tx.CreateBucket("bucket-" + std::to_string(top));
            if (b.err) return b.err;
            for (int i = 0; i < 300; ++i) {
                std::string v = "value " + std::to_string(i * 7919);
                if (i % 37 == 0) v.assign(static_cast<size_t>(500 + i), 'L');
                if (vorn::Error pe = b.value->Put("key-" + std::to_string(100000 + i), v))
                    return pe;
            }
            if (vorn::Error pe =
                    b.value->Put(std::string("\x1b[2J\x07ctl\x00", 9), "\x1b]0;t\x07")) {
                return pe;
            }
            if (vorn::Error pe = b.value->Put("\xff\xfe bad utf8", "\xc3\x28")) return pe;
            for (int n = 0; n < 4; ++n) {
                auto sub = b.value->CreateBucket("nested-" + std::to_string(n));
                if (sub.err) return sub.err;
                for (int i = 0; i < 80; ++i) {
                    if (vorn::Error pe = sub.value->Put("n" + std::to_string(i), "w")) return pe;
                }
                auto deep = sub.value->CreateBucket("deep");
                if (deep.err) return deep.err;
                if (vorn::Error pe = deep.value->Put("leaf", "bottom")) return pe;
            }
        }
        return vorn::Error();
    });
    if (e) throw std::runtime_error(std::string(e.message()));
}

// Changes the working folder for the test's lifetime: exports typed into the dialogs are
// relative names.
class InFolder {
  public:
    explicit InFolder(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(p);
    }
    ~InFolder() { std::filesystem::current_path(old_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    std::filesystem::path old_;
};

// 200,000 events take minutes under the sanitizers: the default is a bounded
// share of them, VORN_SOAK (make soak) runs them all, VORN_STORM_EVENTS=N any number.
long eventCount() {
    if (const char* n = std::getenv("VORN_STORM_EVENTS")) return std::atol(n);
    if (std::getenv("VORN_SOAK") != nullptr) return 200000;
    return 30000;
}

struct StormResult {
    long events = 0;
    long sessions = 0;
    size_t itemsAtEnd = 0;
    int64_t transactions = 0;
};

std::unique_ptr<vorn::DB> openFile(const std::string& path, bool strict = false) {
    vorn::Options o;
    o.StrictMode = strict;
    auto opened = vorn::Open(path, 0600, &o);
    if (opened.err) throw std::runtime_error(std::string(opened.err.message()));
    return std::move(opened.value);
}

// Gives a leaf page of bucket-3 flags of no page kind: that bucket reads in part.
void damageLeaf(const std::string& path) {
    namespace tu = ::testutil;
    std::string img = tu::readFile(path);
    const tu::Layout lay = tu::readLayout(img, static_cast<uint32_t>(tu::osPageSize()));
    const tu::PageInfo* leaf = lay.find([](const tu::PageInfo& p) {
        return p.bucket == "/bucket-3" && (p.flags & tu::kLeaf) && p.depth > 0;
    });
    if (leaf == nullptr) throw std::runtime_error("no leaf page to damage");
    tu::setU(img, lay.offset(leaf->id) + tu::pageoff::flags, 2, 0x40);
    tu::writeFile(path, img);
}

// With damaged, the storm runs on a file with a broken leaf page, as vornview runs (no
// strict mode: its check would stop at the old damage); the edits then must not add to it.
StormResult runStorm(uint32_t seed, long events, bool damaged = false) {
    TempDir dir;
    InFolder in(dir.path());
    const std::string path = dir.file("storm.db");
    std::unique_ptr<vorn::DB> handle = openFile(path);
    fill(*handle);
    EXPECT_FALSE(handle->Close());
    if (damaged) damageLeaf(path);
    // A sound file is checked after every commit of the storm; a damaged one would fail it.
    handle = openFile(path, !damaged);
    vorn::DB& db = *handle;
    const std::string checkBefore = storm::checkFile(db);
    EXPECT_EQ(checkBefore.empty(), !damaged) << checkBefore;

    AppState app;
    app.db = &db;
    app.currentFilename = "storm.db";
    LoadResult loaded = refreshDatabase(db, nullptr);
    EXPECT_EQ(loaded.problem.empty(), !damaged) << loaded.problem;
    app.memVorn = std::make_unique<TreeWindow>(db);
    app.memVorn->reload();
    app.loadProblem = app.memVorn->problem();

    std::mt19937 rng(seed);
    const std::vector<Choice> table = keyTable();
    std::vector<int> weights;
    for (const Choice& c : table) weights.push_back(c.weight);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    const int sizes[][2] = {{80, 24}, {120, 40}, {40, 10}, {200, 60}, {12, 4}, {1, 1}, {81, 25}};
    std::uniform_int_distribution<size_t> pickSize(0, std::size(sizes) - 1);

    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(1));
    const Style style = defaultStyle();
    StormResult r;
    while (r.events < events) {
        // A fresh terminal and screens, as when the browser is left and shown again.
        const auto& sz = sizes[r.sessions == 0 ? 0 : pickSize(rng)];
        term::MemoryTerminal t(sz[0], sz[1]);
        BrowserScreen browser(t, app, [&now] { return now; });
        AboutScreen about(t);
        Screen* const screens[] = {&browser, &about};
        Screen* shown = &browser;
        ++r.sessions;
        layoutAndDrawScreen(t, *shown, style);
        // A session also ends after a while, to vary the terminal's size.
        for (long n = 0; n < 20000 && r.events < events; ++n, ++r.events) {
            const term::Event& ev = table[pick(rng)].ev;
            now += std::chrono::milliseconds(rng() % 1500);
            const int next = shown->handleKeyEvent(ev);
            if (next >= ExitScreenIndex) {
                ++r.events;
                break;
            }
            if (next >= 0 && static_cast<size_t>(next) < std::size(screens)) shown = screens[next];
            layoutAndDrawScreen(t, *shown, style);
            if (::testing::Test::HasFatalFailure()) return r;
        }
    }

    // The browser's model after a reload is what the file holds, and the file is sound.
    term::MemoryTerminal t(80, 24);
    BrowserScreen browser(t, app, [&now] { return now; });
    browser.refreshDatabase();
    layoutAndDrawScreen(t, browser, style);
    storm::Tree inFile;
    const vorn::Error readErr = storm::readFileTree(db, inFile);
    if (damaged) {
        // Told once a read meets it: a walk over every bucket does.
        std::string problem;
        (void)browser_test::shownModel(*app.memVorn, &problem);
        EXPECT_NE(problem, "");
        std::istringstream after(storm::checkFile(db));
        for (std::string line; std::getline(after, line);) {
            EXPECT_NE(checkBefore.find(line + "\n"), std::string::npos) << "new: " << line;
        }
    } else {
        EXPECT_EQ(app.loadProblem, "");
        EXPECT_EQ(storm::checkFile(db), "");
        EXPECT_FALSE(readErr);
        std::vector<std::pair<std::string, std::string>> topPairs;
        storm::Tree shownTree = storm::modelTree(
            *browser_test::shownModel(*app.memVorn, nullptr, 10'000'000, &topPairs));
        for (const auto& [k, v] : topPairs) shownTree[Path{k}] = v;
        EXPECT_EQ(storm::firstDifference(inFile, shownTree), "");
        EXPECT_EQ(inFile.size(), shownTree.size());
    }
    r.itemsAtEnd = inFile.size();
    r.transactions = db.GetStats().TxN;
    EXPECT_FALSE(db.Close());
    return r;
}

TEST(KeyStorm, BrowserSurvivesRandomKeysAndShowsTheFile) {
    const long events = eventCount();
    const uint32_t seed = std::getenv("VORN_STORM_SEED")
                              ? static_cast<uint32_t>(std::atol(std::getenv("VORN_STORM_SEED")))
                              : 20261222u;
    const auto start = std::chrono::steady_clock::now();
    StormResult r = runStorm(seed, events);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "storm seed %u: %ld events in %ld sessions, %lld transactions, %zu items at the end, %.1f "
        "s\n",
        seed, r.events, r.sessions, static_cast<long long>(r.transactions), r.itemsAtEnd, secs);
    EXPECT_EQ(r.events, events);
}

}  // namespace

namespace {

TEST(KeyStorm, DamagedFileSurvivesRandomKeysWithoutFurtherDamage) {
    const long events = std::max(1L, eventCount() / 3);
    StormResult r = runStorm(1222u, events, true);
    std::printf("damaged storm: %ld events, %lld transactions\n", r.events,
                static_cast<long long>(r.transactions));
    EXPECT_EQ(r.events, events);
}

}  // namespace
