// Arbitrary bytes as a database file: reading, checking and one small commit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "model/model.h"
#include "screens/browser.h"
#include "storm/storm_util.h"
#include "targets.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace fuzz {
namespace {

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz rule broken: %s\n", what.c_str());
    std::abort();
}

// One scratch file per process, rewritten for each input and removed when the process ends.
const std::string& scratchPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("vorn-fuzz-" + std::to_string(getpid()) + ".db"))
            .string();
    // Registered after path is made, so it runs before path is destroyed.
    static const bool removeAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removeAtExit;
    return path;
}

std::string writeScratch(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) broken("cannot write the scratch file " + path);
    return path;
}

// Bounds the walk for files whose nesting the engine would let run on; deep sound files
// are far shallower than this.
constexpr int kMaxNesting = 1200;

// Every byte of a view handed out, so that a view past the mapping is met here.
size_t touch(vorn::Bytes b) {
    size_t sum = 0;
    for (char c : b.view()) sum += static_cast<unsigned char>(c);
    return sum;
}

// Reads every pair of b and its nested buckets, by ForEach and by a cursor, and checks
// that both see the same number of elements when neither met damage.
void walkBucket(vorn::Bucket& b, int depth, size_t& items) {
    if (depth > kMaxNesting) return;
    size_t byForEach = 0, pairs = 0;
    vorn::Error fe = b.ForEach([&](vorn::Bytes k, vorn::Bytes v) {
        ++byForEach;
        pairs += !v.isNull();
        items += touch(k) + touch(v);
        if (v.isNull()) {
            vorn::Bucket* sub = b.SubBucket(k.view());
            if (sub != nullptr) walkBucket(*sub, depth + 1, items);
        }
        return vorn::Error();
    });
    size_t byCursor = 0;
    vorn::Cursor c = b.Cursor();
    std::string firstKey;
    for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) {
        if (byCursor == 0) firstKey = kv.first.str();
        ++byCursor;
        if (byCursor > byForEach + 1) break;  // a walk that would not end
    }
    if (!fe && !c.Err() && !b.tx()->Err() && byCursor != byForEach) {
        broken("ForEach saw " + std::to_string(byForEach) + " elements, the cursor " +
               std::to_string(byCursor));
    }
    // Counting reads the pages another way: on any file it ends, and agrees when sound.
    auto counted = b.Count();
    if (!fe && !counted.err && !b.tx()->Err() && counted.value != pairs) {
        broken("ForEach saw " + std::to_string(pairs) + " pairs, Count " +
               std::to_string(counted.value));
    }
    (void)c.Seek(firstKey);
    (void)c.Seek(std::string(1, '\xff'));
}

// Draws the browser on the file as the program would, all buckets open, with the cursor
// on a few rows: whatever the keys and values hold, drawing them must not fail.
void drawBrowser(vorn::DB& db, LoadResult lr) {
    term::MemoryTerminal t(60, 12);
    AppState app;
    app.db = &db;
    app.memVorn = std::make_unique<TreeWindow>(db);
    app.memVorn->reload();
    // Every bucket of the loaded tree open, as it was.
    std::function<void(const VornBucket&, Path)> open = [&](const VornBucket& b, Path p) {
        p.push_back(b.name);
        if (b.expanded()) app.memVorn->setExpanded(p, true);
        for (const auto& c : b.buckets) open(c, p);
    };
    for (const auto& top : lr.model->buckets) open(top, {});
    app.loadProblem = lr.problem;
    BrowserScreen b(t, app, [] { return std::chrono::steady_clock::time_point{}; });
    const Style style = defaultStyle();
    layoutAndDrawScreen(t, b, style);
    const term::Event keys[] = {
        {.type = term::EventType::Key, .ch = U'j'},
        {.type = term::EventType::Key, .ch = U'j'},
        {.type = term::EventType::Key, .key = term::KeyCtrlF},
        {.type = term::EventType::Key, .ch = U'G'},
        {.type = term::EventType::Key, .ch = U'k'},
    };
    for (const term::Event& e : keys) {
        (void)b.handleKeyEvent(e);
        layoutAndDrawScreen(t, b, style);
    }
}

struct ReadOutcome {
    bool clean = false;  // no load problem, no damage error, an empty check
    size_t items = 0;    // a sum of every byte read, so that nothing is optimised away
};

ReadOutcome readAll(vorn::DB& db) {
    ReadOutcome out;
    LoadResult lr = refreshDatabase(db, nullptr);
    if (!lr.model) broken("refreshDatabase gave no model");
    // Open everything and visit every row, as the browser would when drawing.
    std::function<void(VornBucket&, int)> open = [&](VornBucket& b, int depth) {
        if (depth > kMaxNesting) return;
        b.setExpanded(true);
        for (auto& sub : b.buckets) open(sub, depth + 1);
    };
    for (auto& top : lr.model->buckets) open(top, 0);
    for (size_t i = 0, n = lr.model->visibleCount(); i < n; ++i) {
        VisibleItem it = lr.model->visibleAt(i);
        if ((it.bucket == nullptr) == (it.pair == nullptr)) broken("a row is not one item");
    }
    bool checked = false;
    vorn::Error ve = db.View([&](vorn::Tx& tx) {
        vorn::Error te = tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) {
            out.items += touch(name);
            if (b != nullptr) walkBucket(*b, 1, out.items);
            return vorn::Error();
        });
        checked = tx.Check().empty();
        return te;
    });
    out.clean = lr.problem.empty() && !ve && checked;
    // A file read without any damage shows in the model exactly as it is.
    if (out.clean) {
        storm::Tree inFile;
        if (storm::readFileTree(db, inFile)) broken("a clean file fails a second read");
        const std::string diff = storm::firstDifference(inFile, storm::modelTree(*lr.model));
        if (!diff.empty()) broken("the model differs from the file: " + diff);
    }
    drawBrowser(db, std::move(lr));
    return out;
}

vorn::Result<std::unique_ptr<vorn::DB>> openScratch(const uint8_t* data, size_t size) {
    const std::string path = writeScratch(data, size);
    vorn::Options o{};
    o.Timeout = std::chrono::seconds(1);
    return vorn::Open(path, 0600, &o);
}

}  // namespace

int openRead(const uint8_t* data, size_t size) {
    auto opened = openScratch(data, size);
    if (opened.err) return 0;
    (void)readAll(*opened.value);
    // Sized a page at a time, each step in a transaction of its own: whatever the file
    // holds, the walk ends, in an error or done.
    vorn::DB& db = *opened.value;
    std::unique_ptr<vorn::SpaceWalk> w;
    for (int steps = 0;; ++steps) {
        auto tx = db.Begin(false);
        if (tx.err) break;
        if (!w) w = std::make_unique<vorn::SpaceWalk>(*tx.value);
        const vorn::Error se = w->Step(*tx.value, 1);
        (void)tx.value->Rollback();
        if (se || w->Done()) break;
        if (steps > 1'000'000) broken("sizing does not end");
    }
    (void)opened.value->Close();
    return 0;
}

int openWrite(const uint8_t* data, size_t size) {
    auto opened = openScratch(data, size);
    if (opened.err) return 0;
    vorn::DB& db = *opened.value;
    const ReadOutcome before = readAll(db);

    vorn::Error ue = db.Update([](vorn::Tx& tx) {
        // Delete the first element of the first top-level bucket (a pair or a bucket).
        std::string firstTop;
        (void)tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) {
            if (b != nullptr && firstTop.empty()) firstTop = name.str();
            return vorn::Error();
        });
        if (!firstTop.empty()) {
            if (vorn::Bucket* b = tx.Bucket(firstTop)) {
                vorn::Cursor c = b->Cursor();
                auto kv = c.First();
                if (!kv.first.isNull() && !kv.first.empty()) {
                    const std::string k = kv.first.str();
                    vorn::Error de = kv.second.isNull() ? b->DeleteBucket(k) : b->Delete(k);
                    if (de && de != vorn::ErrIncompatibleValue) return de;
                }
            }
        }
        auto made = tx.CreateBucket("fuzz-new");
        vorn::Bucket* nb = made.value;
        if (made.err == vorn::ErrBucketExists)
            nb = tx.Bucket("fuzz-new");
        else if (made.err)
            return made.err;
        if (nb == nullptr) return vorn::errorf("fuzz-new is not a bucket");
        if (vorn::Error e = nb->Put("k", "v")) return e;
        auto sub = nb->CreateBucket("sub");
        if (sub.err && sub.err != vorn::ErrBucketExists) return sub.err;
        return vorn::Error();
    });
    if (before.clean && ue) broken("a clean file refused the commit: " + std::string(ue.message()));

    (void)readAll(db);
    (void)db.Close();
    // What reached the file, through a fresh handle.
    vorn::Options o{};
    o.Timeout = std::chrono::seconds(1);
    auto reopened = vorn::Open(scratchPath(), 0600, &o);
    if (reopened.err) {
        if (before.clean)
            broken("a clean file fails to open after a commit: " +
                   std::string(reopened.err.message()));
        return 0;
    }
    vorn::DB& db2 = *reopened.value;
    const ReadOutcome after = readAll(db2);
    if (before.clean) {
        if (!after.clean) broken("a clean file is damaged after a commit");
        std::string v;
        vorn::Error ve = db2.View([&](vorn::Tx& tx) {
            vorn::Bucket* b = tx.Bucket("fuzz-new");
            if (b != nullptr) v = b->Get("k").str();
            return vorn::Error();
        });
        if (ve || v != "v") broken("the committed pair is not there");
    }
    (void)db2.Close();
    return 0;
}

}  // namespace fuzz
