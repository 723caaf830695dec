// The about screen: the program's name in large letters and the list of keys.
#pragma once

#include <array>
#include <string_view>

#include "screens/screen.h"

// Seven lines each; the narrow one is for terminals under 100 columns.
extern const std::array<std::string_view, 7> wideBanner;    // 99 columns
extern const std::array<std::string_view, 7> narrowBanner;  // 70 columns

extern const std::array<Command, 8> aboutLeftCommands;
extern const std::array<Command, 8> aboutRightCommands;

class AboutScreen : public Screen {
  public:
    explicit AboutScreen(term::Terminal& t) : t_(t) {}

    void drawScreen(const Style& style) override;
    // Any key goes back to the browser.
    int handleKeyEvent(const term::Event& event) override;
    void performLayout() override {}

  private:
    term::Terminal& t_;
};
