// A value view on the in-memory terminal over a value held in the test.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screens/valueview.h"
#include "term/memory.h"

namespace {

inline term::Event key(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}
inline term::Event chr(char32_t c) {
    return term::Event{.type = term::EventType::Key, .ch = c};
}

struct Fixture {
    Fixture(int w, int h, std::string v) : t(w, h), value(std::move(v)) {}

    // Call this before screen, press or type, since view is null until then. The callbacks capture
    // this, so the fixture must stay where it is while the view lives.
    ValueView& open() {
        view = std::make_unique<ValueView>(
            t, title,
            [this](const std::function<void(std::string_view)>& fn) {
                ++reads;
                fn(value);
                return vorn::Error();
            },
            [this](const std::string& file, bool overwrite) {
                writes.push_back(file + (overwrite ? " overwrite" : " new"));
                // Only "taken" without overwrite is refused, after it was recorded: answering y
                // leaves "taken new", then "taken overwrite" in writes.
                return !overwrite && file == "taken" ? ValueView::fileExists : vorn::Error();
            });
        return *view;
    }
    std::string screen() {
        // Cells the view leaves undrawn would otherwise keep the last screen's text.
        t.clear(term::ColorWhite, term::ColorBlack);
        view->draw(defaultStyle());
        return t.text();
    }
    // A key that leaves the view returns false and fails here; tests of leaving call
    // handleKeyEvent themselves.
    void press(const term::Event& ev) { EXPECT_TRUE(view->handleKeyEvent(ev)); }
    void type(std::string_view s) {
        // One key per byte, so ASCII only.
        for (char c : s) press(chr(static_cast<unsigned char>(c)));
    }

    term::MemoryTerminal t;
    std::string value;
    std::string title = "bucket \u2192 key";
    std::unique_ptr<ValueView> view;
    int reads = 0;
    std::vector<std::string> writes;
};

}  // namespace
