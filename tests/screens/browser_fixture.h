// A browser screen on a memory terminal with a hand-built tree (written to a scratch
// file the screen reads) and a clock the test moves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "screens/browser.h"
#include "screens/shown_model.h"
#include "temp_dir.h"
#include "term/memory.h"
#include "vorn/vorn.h"

namespace browser_test {

// Distinct colours, so a test can tell which one a cell was drawn in.
inline Style testStyle() {
    return Style{.defaultBg = 10,
                 .defaultFg = 11,
                 .titleFg = 12,
                 .titleBg = 13,
                 .cursorFg = 14,
                 .cursorBg = 15};
}

inline term::Event key(term::Key k) {
    term::Event e;
    e.type = term::EventType::Key;
    e.key = k;
    return e;
}

inline term::Event ch(char32_t c) {
    term::Event e;
    e.type = term::EventType::Key;
    e.ch = c;
    return e;
}

// Writes a hand-built tree into db in one transaction.
inline void writeTree(vorn::DB& db, const VornDB& m) {
    std::function<vorn::Error(vorn::Bucket&, const VornBucket&)> fill =
        [&](vorn::Bucket& dst, const VornBucket& src) -> vorn::Error {
        for (const auto& p : src.pairs) {
            if (vorn::Error e = dst.Put(p.key, p.val)) return e;
        }
        for (const auto& c : src.buckets) {
            auto nb = dst.CreateBucket(c.name);
            if (nb.err) return nb.err;
            if (vorn::Error e = fill(*nb.value, c)) return e;
        }
        return {};
    };
    vorn::Error err = db.Update([&](vorn::Tx& tx) -> vorn::Error {
        for (const auto& top : m.buckets) {
            auto nb = tx.CreateBucket(top.name);
            if (nb.err) return nb.err;
            if (vorn::Error e = fill(*nb.value, top)) return e;
        }
        return {};
    });
    if (err) throw std::runtime_error(std::string(err.message()));
}

// The expanded flags of a hand-built tree, set in the window by path.
inline void copyExpanded(TreeWindow& w, const VornDB& m) {
    std::function<void(const VornBucket&, Path)> walk = [&](const VornBucket& b, Path p) {
        p.push_back(b.name);
        if (b.expanded()) w.setExpanded(p, true);
        for (const auto& c : b.buckets) walk(c, p);
    };
    for (const auto& top : m.buckets) walk(top, {});
}

struct Browser {
    // Declared first, so gone last: the file a hand-built tree was written to.
    std::unique_ptr<testutil::TempDir> dir;
    std::unique_ptr<vorn::DB> ownDb;
    term::MemoryTerminal t;
    AppState app;
    std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
    std::unique_ptr<BrowserScreen> screen;
    Style style = testStyle();

    // model may be null: the invalid-database state. Without db, model is written to a
    // file of the browser's own; with db, model is what db holds (its expanded flags are
    // taken over).
    Browser(int w, int h, std::unique_ptr<VornDB> model, vorn::DB* db = nullptr) : t(w, h) {
        if (model && db == nullptr) {
            dir = std::make_unique<testutil::TempDir>("browser");
            auto opened = vorn::Open(dir->file("tree.db"), 0600, nullptr);
            if (opened.err) throw std::runtime_error(std::string(opened.err.message()));
            ownDb = std::move(opened.value);
            writeTree(*ownDb, *model);
            db = ownDb.get();
        }
        app.db = db;
        if (model) {
            app.memVorn = std::make_unique<TreeWindow>(*db);
            app.memVorn->reload();
            copyExpanded(*app.memVorn, *model);
            app.loadProblem = app.memVorn->problem();
        }
        app.currentFilename = "test.db";
        screen = std::make_unique<BrowserScreen>(t, app, [this] { return clock; });
    }
    ~Browser() {
        screen.reset();
        app.memVorn.reset();
        if (ownDb) (void)ownDb->Close();
    }

    TreeWindow& model() { return *app.memVorn; }

    // One full redraw, as the main loop does it.
    void draw() {
        t.clear(style.defaultFg, style.defaultBg);
        screen->drawScreen(style);
    }
    int press(const term::Event& e) {
        int r = screen->handleKeyEvent(e);
        draw();
        return r;
    }
    int press(char32_t c) { return press(ch(c)); }
    int pressKey(term::Key k) { return press(key(k)); }
    // Types ASCII text as the terminal delivers it: a blank comes as the space key.
    void type(std::string_view s) {
        for (char c : s) {
            if (c == ' ') {
                pressKey(term::KeySpace);
            } else {
                press(static_cast<char32_t>(static_cast<unsigned char>(c)));
            }
        }
    }

    std::string row(int y) const { return t.row(y); }
    // Row y without trailing blanks.
    std::string trimmed(int y) const {
        std::string r = t.row(y);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }
    // Row y from column x on, trailing blanks cut.
    std::string from(int y, int x) const {
        std::string r;
        for (int i = x; i < t.width(); ++i) {
            char32_t c = t.cell(i, y).ch;
            r += c < 0x80 ? static_cast<char>(c) : '?';
        }
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }
    bool cursorRow(int y) const { return t.cell(0, y).bg == style.cursorBg; }
    const Path& path() const { return screen->currentPath(); }
};

}  // namespace browser_test
