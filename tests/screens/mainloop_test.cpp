#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/mainloop.h"
#include "term/memory.h"
#include "wendle/util.h"

namespace {

// A screen that writes its name and the terminal width on row 0, records the keys it is
// given and answers the index scripted for a character or key code (else its own).
class FakeScreen : public Screen {
  public:
    FakeScreen(term::MemoryTerminal& t, std::string name, int self)
        : t_(t), name_(std::move(name)), self_(self) {}

    void drawScreen(const Style& style) override {
        ++draws;
        wendle::DrawStringAtPoint(t_, name_ + " " + std::to_string(t_.width()), 0, 0,
                                  style.defaultFg, style.defaultBg);
    }
    int handleKeyEvent(const term::Event& ev) override {
        keys.push_back(ev);
        activeWhenHandled.push_back(t_.active());
        for (auto [code, index] : answers) {
            if ((ev.ch != 0 ? ev.ch : ev.key) == code) return index;
        }
        return self_;
    }
    void performLayout() override { ++layouts; }

    std::vector<std::pair<char32_t, int>> answers;
    std::vector<term::Event> keys;
    std::vector<bool> activeWhenHandled;
    int draws = 0;
    int layouts = 0;

  private:
    term::MemoryTerminal& t_;
    std::string name_;
    int self_;
};

struct Loop : ::testing::Test {
    term::MemoryTerminal t{40, 10};
    FakeScreen browser{t, "browser", BrowserScreenIndex};
    FakeScreen about{t, "about", AboutScreenIndex};
    std::vector<bool> activeWhenSuspended;

    void SetUp() override {
        std::string err;
        ASSERT_TRUE(t.init(&err));
        browser.answers = {{U'?', AboutScreenIndex}, {U'q', ExitScreenIndex}, {U'Q', 7}};
        about.answers = {{U'b', BrowserScreenIndex}};
    }
    void run() {
        Screen* const screens[] = {&browser, &about};
        runScreens(t, screens, defaultStyle(),
                   [this] { activeWhenSuspended.push_back(t.active()); });
    }
};

TEST_F(Loop, RedrawsOnEveryKeyAndResizeAndSwitchesByTheAnsweredIndex) {
    t.pushChar(U'x');     // browser: stays, redrawn
    t.pushResize(30, 8);  // redrawn at the new size
    t.pushChar(U'?');     // to the about screen
    t.pushChar(U'z');     // about: stays
    t.pushChar(U'b');     // back to the browser
    t.pushChar(U'q');     // leaves
    run();

    EXPECT_EQ(browser.keys.size(), 3u);  // x, ?, q
    EXPECT_EQ(about.keys.size(), 2u);    // z, b
    EXPECT_EQ(browser.draws, 4);         // first draw, x, resize, b
    EXPECT_EQ(about.draws, 2);           // ?, z
    EXPECT_EQ(browser.layouts, browser.draws);
    EXPECT_EQ(t.flushCount(), 6);
    EXPECT_EQ(t.row(0).substr(0, 10), "browser 30");
}

TEST_F(Loop, AnyIndexOfTwoOrMoreEnds) {
    t.pushChar(U'Q');  // answers 7
    t.pushChar(U'q');  // must never be read
    run();
    EXPECT_EQ(browser.keys.size(), 1u);
    EXPECT_EQ(t.flushCount(), 1);
}

TEST_F(Loop, OtherEventsAreIgnored) {
    t.pushEvent({term::EventType::Error});
    t.pushEvent({term::EventType::Interrupt});
    t.pushEvent({term::EventType::None});
    t.pushChar(U'q');
    run();
    EXPECT_EQ(browser.keys.size(), 1u);
    EXPECT_EQ(t.flushCount(), 1);
}

TEST_F(Loop, MouseEventsGoToTheScreenAndARedrawFollows) {
    t.pushMouse(3, 4, term::MouseAction::WheelDown);
    t.pushChar(U'q');
    run();
    ASSERT_EQ(browser.keys.size(), 2u);
    EXPECT_EQ(browser.keys[0].type, term::EventType::Mouse);
    EXPECT_EQ(browser.keys[0].y, 4);
    EXPECT_EQ(t.flushCount(), 2);
}

TEST_F(Loop, ATerminalThatOnlyAnswersErrorsEndsTheLoopInsteadOfSpinning) {
    // A few errors between keys are ignored; an unbroken run of them means the input is gone.
    for (int i = 0; i < 50; ++i) t.pushEvent({term::EventType::Error});
    t.pushChar(U'x');
    for (int i = 0; i < 1000; ++i) t.pushEvent({term::EventType::Error});
    t.pushChar(U'q');
    run();
    ASSERT_EQ(browser.keys.size(), 1u);
    EXPECT_EQ(browser.keys[0].ch, U'x');
}

TEST_F(Loop, CtrlZGivesTheTerminalBackSuspendsTakesItOverAndHandsTheKeyOn) {
    t.pushChar(U'?');
    t.pushKey(term::KeyCtrlZ);  // on the about screen: also returns to the browser
    t.pushChar(U'q');
    const int initsBefore = t.initCount();
    about.answers.push_back({term::KeyCtrlZ, BrowserScreenIndex});
    run();

    ASSERT_EQ(activeWhenSuspended.size(), 1u);
    EXPECT_FALSE(activeWhenSuspended[0]);  // restored before stopping
    EXPECT_EQ(t.initCount(), initsBefore + 1);
    ASSERT_EQ(about.keys.size(), 1u);
    EXPECT_EQ(about.keys[0].key, term::KeyCtrlZ);
    EXPECT_TRUE(about.activeWhenHandled[0]);  // taken over again first
    EXPECT_EQ(about.draws, 1);
    EXPECT_EQ(browser.draws, 2);  // first draw, and the redraw after the suspend
}

TEST(MainLoop, BrowserAndAboutScreensOfAFileThatFailedToOpen) {
    term::MemoryTerminal t(100, 30);
    AppState app;  // no database, no model
    app.currentFilename = "broken.db";
    t.pushChar(U'?');
    t.pushChar(U'q');  // on the about screen: back to the browser
    t.pushChar(U'q');  // leaves
    mainLoop(t, app, defaultStyle());
    // First draw, about, browser again: the first "q" did not end the loop, so "?" had
    // shown the about screen.
    EXPECT_EQ(t.flushCount(), 3);
    EXPECT_NE(t.text().find("Invalid DB. Press 'q' to quit, '?' for help"), std::string::npos);
    EXPECT_EQ(t.text().find("Press any key to return to browser"), std::string::npos);
}

}  // namespace
