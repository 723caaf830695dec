// Work a screen has left (a count in steps) runs between keys: while no key waits, one
// step and a redraw at a time; a waiting key always goes first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/mainloop.h"
#include "term/memory.h"

namespace {

class BusyScreen : public Screen {
  public:
    explicit BusyScreen(term::MemoryTerminal& t) : t_(t) {}
    void drawScreen(const Style&) override { ++draws; }
    int handleKeyEvent(const term::Event& ev) override {
        log += "key:" + std::string(1, static_cast<char>(ev.ch)) + " ";
        if (ev.ch == U'w') left = 3;
        return ev.ch == U'q' ? ExitScreenIndex : BrowserScreenIndex;
    }
    void performLayout() override {}
    bool busy() override { return left > 0; }
    void work() override {
        log += "work ";
        // The last step lets the user press q.
        if (--left == 0) t_.pushChar(U'q');
    }

    std::string log;
    int left = 0;
    int draws = 0;

  private:
    term::MemoryTerminal& t_;
};

TEST(IdleWork, RunsBetweenKeysAndYieldsToAWaitingKey) {
    term::MemoryTerminal t(40, 10);
    BusyScreen s(t);
    Screen* const screens[] = {&s};
    t.pushChar(U'w');
    runScreens(t, screens, defaultStyle(), {});
    EXPECT_EQ(s.log, "key:w work work work key:q ");
    EXPECT_EQ(s.draws, 1 + 1 + 3);  // the first draw, after w, after each step

    // A key already waiting is handled before any step.
    BusyScreen s2(t);
    Screen* const screens2[] = {&s2};
    t.pushChar(U'w');
    t.pushChar(U'x');
    t.pushChar(U'q');
    runScreens(t, screens2, defaultStyle(), {});
    EXPECT_EQ(s2.log, "key:w key:x key:q ");
}

}  // namespace
