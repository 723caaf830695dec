#include "screens/about.h"

#include <algorithm>
#include <string>
#include <vector>

#include "screens/keys.h"
#include "wendle/util.h"

// clang-format off
const std::array<std::string_view, 7> wideBanner = {
    "  _           _                                    _           _    __                             ",
    " | |         | |                                  | |         | |  |__|                            ",
    " | |_       _| |   _______    ______    _______   | |_       _| |   __    _______    __       __   ",
    " |_  |_   _|  _|  |   _   |  |   ___|  |   _   |  |_  |_   _|  _|  |  |  |   _   |  |  |  _  |  |  ",
    "   |_  |_|  _|    |  | |  |  |  |      |  | |  |    |_  |_|  _|    |  |  |  |_|  |  |  | | | |  |  ",
    "     |_   _|      |  |_|  |  |  |      |  | |  |      |_   _|      |  |  |   ____|  |  |_| |_|  |  ",
    "       |_|        |_______|  |__|      |__| |__|        |_|        |__|  |_______|  |___________|  ",
};

// Centring measures the first string alone, so all seven must have the same length, trailing
// blanks included.
const std::array<std::string_view, 7> narrowBanner = {
    " _       _                          _       _   _                     ",
    "| |     | |                        | |     | | |_|                    ",
    "| |     | |  _____   ____   _____  | |     | |  _   _____   _       _ ",
    "| |_   _| | |  _  | |  __| |  _  | | |_   _| | | | |  _  | | |  _  | |",
    "|_  |_|  _| | | | | | |    | | | | |_  |_|  _| | | | |_| | | | | | | |",
    "  |_   _|   | |_| | | |    | | | |   |_   _|   | | |  ___| | |_| |_| |",
    "    |_|     |_____| |_|    |_| |_|     |_|     |_| |_____| |_________|",
};
// clang-format on

namespace {

constexpr int keyColumn = 19;  // width of the keys before their help
// Includes a gap of 2 cells: help starts at cell 19, so help longer than 28 cells runs into the
// gap.
constexpr int columnWidth = 49;

// One line of the key list: a mode's title, a key and its help, or a blank.
struct HelpLine {
    // These are views, not copies: the key table's text must outlive the lines.
    std::string_view title;
    std::string_view keys;
    std::string_view help;
};

// The key table as lines, mode by mode; rows without keys of their own are told with the
// row before them.
std::vector<HelpLine> helpLines() {
    std::vector<HelpLine> out;
    bool first = true;
    KeyMode mode{};
    for (const KeyBinding& b : keyTable()) {
        // The first flag is needed because the value-initialized mode may equal that of the first
        // row, which would then get no title. A mode whose rows were split up in the table would
        // be titled twice.
        if (first || b.mode != mode) {
            if (!first) out.push_back({});
            out.push_back({modeTitle(b.mode), {}, {}});
            mode = b.mode;
            first = false;
        }
        if (!b.shown.empty()) out.push_back({{}, b.shown, b.help});
    }
    return out;
}

}  // namespace

void AboutScreen::drawScreen(const Style& style) {
    const int w = t_.width();
    const int h = t_.height();
    std::vector<HelpLine> lines = helpLines();
    const int columns = std::max(1, std::min(3, w / columnWidth));
    const auto& banner = w < 100 ? narrowBanner : wideBanner;
    const int bannerX = (w - static_cast<int>(banner[0].size())) / 2;
    int n = static_cast<int>(lines.size());

    // The banner when the list fits below it, else the name alone on the first row.
    const int withBanner = h - 7 - 3 - 1;
    const bool showBanner = withBanner * columns >= n;
    int top = 0;
    if (showBanner) {
        for (int line = 0; line < static_cast<int>(banner.size()); ++line) {
            std::string_view text = banner[static_cast<size_t>(line)];
            for (int col = 0; col < static_cast<int>(text.size()); ++col) {
                char c = text[static_cast<size_t>(col)];
                // Blanks let the cleared background show through.
                if (c != ' ') {
                    t_.setCell(bannerX + col, line, static_cast<char32_t>(c), style.defaultFg,
                               style.defaultBg);
                }
            }
        }
        top = 8;
    }
    const std::string version = std::string(ProgramName) + " " + ProgramVersion;
    wendle::DrawStringAtPoint(t_, version, (w - static_cast<int>(version.size())) / 2, top,
                              style.titleFg, style.titleBg);
    top += 2;

    const int rows = std::max(1, h - top - 1);
    pageRows_ = rows * columns;
    scrollable_ = n > pageRows_;
    // When all of it fits, the blank line between two modes is left out where it would
    // start a column: each column then starts with a mode's title or one of its keys.
    if (!scrollable_) {
        std::vector<HelpLine> laid;
        for (HelpLine& l : lines) {
            const bool blank = l.title.empty() && l.keys.empty();
            if (blank && laid.size() % static_cast<size_t>(rows) == 0) continue;
            laid.push_back(std::move(l));
        }
        lines = std::move(laid);
        n = static_cast<int>(lines.size());
    }
    if (!scrollable_) first_ = 0;
    first_ = std::clamp(first_, 0, std::max(0, n - pageRows_));
    const int listWidth = columns * columnWidth - 2;
    const int left = std::max(0, (w - listWidth) / 2);
    for (int i = first_; i < n && i < first_ + pageRows_; ++i) {
        const HelpLine& l = lines[static_cast<size_t>(i)];
        const int x = left + (i - first_) / rows * columnWidth;
        const int y = top + (i - first_) % rows;
        if (!l.title.empty()) {
            wendle::DrawStringAtPoint(t_, l.title, x, y, style.titleFg, style.titleBg);
        } else if (!l.keys.empty()) {
            wendle::DrawStringAtPoint(t_, l.keys, x + 1, y, style.defaultFg, style.defaultBg);
            wendle::DrawStringAtPoint(t_, l.help, x + keyColumn, y, style.defaultFg,
                                      style.defaultBg);
        }
    }

    const std::string_view exitText = scrollable_ ? "j/k scroll - any other key returns to browser"
                                                  : "Press any key to return to browser";
    wendle::DrawStringAtPoint(t_, exitText, (w - static_cast<int>(exitText.size())) / 2, h - 1,
                              style.titleFg, style.titleBg);
}

int AboutScreen::handleKeyEvent(const term::Event& event) {
    if (event.type == term::EventType::Mouse) return AboutScreenIndex;
    // A list longer than the screen scrolls; every other key goes back.
    if (scrollable_) {
        // The scroll keys are those bound for the value view; its other actions fall through and
        // leave the screen.
        const Action a = actionFor(KeyMode::ValueView, event);
        if (a == Action::Down || a == Action::Up || a == Action::PageDown || a == Action::PageUp) {
            const int step = a == Action::Down       ? 1
                             : a == Action::Up       ? -1
                             : a == Action::PageDown ? pageRows_ / 2
                                                     : -pageRows_ / 2;
            first_ = std::max(0, first_ + step);
            return AboutScreenIndex;
        }
    }
    first_ = 0;
    return BrowserScreenIndex;
}
