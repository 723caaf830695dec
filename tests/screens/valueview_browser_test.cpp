// The value view inside the browser: its search runs as the browser's idle work, and
// Ctrl-C goes back to the tree, not out of the file.
#include <gtest/gtest.h>

#include <string>

#include "db_browser.h"
#include "screens/valueview.h"

using namespace browser_test;

namespace {

TEST(ValueViewInTheBrowser, SearchStepsBetweenKeysAndCtrlCGoesBack) {
    DbBrowser d(60, 12);
    std::string big;
    while (big.size() < (size_t{12} << 20)) big += "a line of text without the word sought\n";
    big += "the needle\n";
    DbBrowser::check(insertPair(*d.db, {"z"}, "big", big));
    d->screen->refreshDatabase();
    d.expand({"z"});
    d.at({"z", "big"});
    d->press(U'v');
    ASSERT_EQ(d->screen->mode(), modeValueView);
    ValueView* view = d->screen->valueView();
    view->setSearchSlice(std::chrono::nanoseconds(0));
    d->press(U'/');
    d->type("needle");
    d->pressKey(term::KeyEnter);
    // The browser is busy while the view's search runs, and the main loop's work is the
    // view's.
    ASSERT_TRUE(d->screen->busy());
    int steps = 0;
    while (d->screen->busy()) {
        d->screen->work();
        d->draw();
        ++steps;
    }
    EXPECT_GT(steps, 1);
    EXPECT_EQ(d->trimmed(10), "the needle");
    // The wheel scrolls the value, three rows a notch.
    d->press(U'g');
    d->press(term::Event{
        .type = term::EventType::Mouse, .x = 5, .y = 5, .mouse = term::MouseAction::WheelDown});
    EXPECT_EQ(view->top(), 3 * 39u);
    EXPECT_EQ(d->pressKey(term::KeyCtrlC), BrowserScreenIndex);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_EQ(d->path(), (Path{"z", "big"}));
}

}  // namespace
