// The about screen: the program's name and version, and every key of every mode from
// the key table.
#pragma once

#include <array>
#include <string_view>

#include "screens/screen.h"

// Seven lines each; the narrow one is for terminals under 100 columns.
extern const std::array<std::string_view, 7> wideBanner;    // 99 columns
extern const std::array<std::string_view, 7> narrowBanner;  // 70 columns

class AboutScreen : public Screen {
  public:
    explicit AboutScreen(term::Terminal& t) : t_(t) {}

    void drawScreen(const Style& style) override;
    // Any key goes back to the browser; when the key list is longer than the screen,
    // j, k, the arrows and the page keys scroll it instead.
    int handleKeyEvent(const term::Event& event) override;
    void performLayout() override {}

  private:
    term::Terminal& t_;
    int first_ = 0;  // first line of the key list shown
    int pageRows_ = 1;
    bool scrollable_ = false;
};
