// A browser screen on a real database file, for the dialog tests.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "browser_fixture.h"
#include "temp_dir.h"
#include "vorn/vorn.h"

namespace browser_test {

using ::testutil::TempDir;

inline std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A database file with
//   a: pairs a1 = v1, a2 = v2; nested n: pair x = 1; nested n/deep (empty)
//   z: pair z1 = w
// opened in a browser, with the cursor where the test puts it.
struct DbBrowser {
    TempDir dir;
    std::unique_ptr<vorn::DB> db;
    std::unique_ptr<Browser> b;

    explicit DbBrowser(int w = 80, int h = 24, bool filled = true) {
        auto opened = vorn::Open(dir.file("test.db"), 0600, nullptr);
        if (opened.err) throw std::runtime_error(std::string(opened.err.message()));
        db = std::move(opened.value);
        if (filled) {
            check(insertBucket(*db, {}, "a"));
            check(insertPair(*db, {"a"}, "a1", "v1"));
            check(insertPair(*db, {"a"}, "a2", "v2"));
            check(insertBucket(*db, {"a"}, "n"));
            check(insertPair(*db, {"a", "n"}, "x", "1"));
            check(insertBucket(*db, {"a", "n"}, "deep"));
            check(insertBucket(*db, {}, "z"));
            check(insertPair(*db, {"z"}, "z1", "w"));
        }
        b = std::make_unique<Browser>(w, h, refreshDatabase(*db).model, db.get());
    }
    ~DbBrowser() {
        b.reset();
        if (db) (void)db->Close();
    }
    static void check(const vorn::Error& e) {
        if (e) throw std::runtime_error(std::string(e.message()));
    }

    // What the file holds now, read afresh.
    std::unique_ptr<VornDB> file() { return refreshDatabase(*db).model; }
    bool exists(const Path& p) { return !file()->getGenericFromPath(p).err; }
    std::string value(const Path& p) {
        auto r = readPairValue(*db, p);
        return r.err ? "<" + std::string(r.err.message()) + ">" : r.value;
    }
    // Every path and value of the file, for "nothing changed" checks.
    std::string dump() {
        std::unique_ptr<VornDB> m = file();
        std::string out;
        for (auto& top : m->buckets) top.setExpanded(true);
        std::function<void(VornBucket&)> open = [&](VornBucket& bk) {
            bk.setExpanded(true);
            for (auto& c : bk.buckets) open(c);
        };
        for (auto& top : m->buckets) open(top);
        for (size_t i = 0; i < m->visibleCount(); ++i) {
            const VisibleItem it = m->visibleAt(i);
            out += joinPath(m->pathAt(i), "/");
            if (it.pair) out += "=" + it.pair->val;
            out += "\n";
        }
        // Pairs beside the top-level buckets, which a model has no place for.
        (void)db->View([&](vorn::Tx& tx) {
            return tx.ForEach([&](vorn::Bytes k, vorn::Bucket* bk) {
                if (bk == nullptr) out += "top:" + k.str() + "=" + tx.Get(k.view()).str() + "\n";
                return vorn::Error();
            });
        });
        return out;
    }

    Browser& operator*() { return *b; }
    Browser* operator->() { return b.get(); }
    void expand(const Path& p) { b->model().setExpanded(p, true); }
    bool expanded(const Path& p) { return b->model().expanded(p); }
    void at(Path p) { b->screen->setCurrentPath(std::move(p)); }
    const std::string& title() const { return b->screen->inputModal()->title; }
};

inline std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// A message as the 80-column footer shows it: a longer one cut to 79 columns and "…",
// however deep the scratch folder that a path in it names (ASCII messages).
inline std::string footer(const std::string& message) {
    if (message.size() <= 80) return trim(message);
    return message.substr(0, 79) + "\u2026";
}

}  // namespace browser_test
