// A browser screen on a memory terminal with a hand-built model and a clock the test
// moves.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "screens/browser.h"
#include "term/memory.h"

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

struct Browser {
    term::MemoryTerminal t;
    AppState app;
    std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
    std::unique_ptr<BrowserScreen> screen;
    Style style = testStyle();

    // model may be null: the invalid-database state.
    Browser(int w, int h, std::unique_ptr<VornDB> model, vorn::DB* db = nullptr) : t(w, h) {
        app.db = db;
        app.memVorn = std::move(model);
        app.currentFilename = "test.db";
        screen = std::make_unique<BrowserScreen>(t, app, [this] { return clock; });
    }

    VornDB& model() { return *app.memVorn; }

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
