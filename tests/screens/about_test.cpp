#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/about.h"
#include "term/memory.h"

namespace {

// Row text as MemoryTerminal gives it: the banner line placed at xPos on a blank row,
// cut at both edges.
std::string placed(std::string_view line, int xPos, int w) {
    std::string row(static_cast<size_t>(w), ' ');
    for (int i = 0; i < static_cast<int>(line.size()); ++i) {
        int x = xPos + i;
        if (x >= 0 && x < w) row[static_cast<size_t>(x)] = line[static_cast<size_t>(i)];
    }
    return row;
}

// The cells of row y from x as UTF-8, n cells long.
std::string cells(const term::MemoryTerminal& t, int x, int y, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char32_t c = t.cell(x + i, y).ch;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {  // the arrows of the key list
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void draw(term::MemoryTerminal& t, AboutScreen& about) {
    layoutAndDrawScreen(t, about, defaultStyle());
}

TEST(AboutScreen, BannersAreSevenLinesOfUnderscoresBarsAndBlanks) {
    for (const auto* banner : {&wideBanner, &narrowBanner}) {
        size_t want = banner == &wideBanner ? 99 : 70;
        for (std::string_view line : *banner) {
            EXPECT_EQ(line.size(), want);
            EXPECT_EQ(line.find_first_not_of(" _|"), std::string_view::npos) << line;
        }
    }
}

TEST(AboutScreen, LayoutByHeightAndWidth) {
    struct Case {
        int w, h;
        bool banner;  // false: only the name on row 0
        int top;      // first banner row
        int listRow;  // first row of both key lists
        bool wide;
    } cases[] = {
        {100, 20, false, 0, 2, true},  {100, 21, true, 0, 9, true},  {100, 24, true, 0, 9, true},
        {100, 25, true, 3, 12, true},  {100, 30, true, 6, 15, true}, {99, 30, true, 6, 15, false},
        {120, 40, true, 11, 20, true}, {80, 25, true, 3, 12, false},
    };
    const Style style = defaultStyle();
    for (const Case& c : cases) {
        SCOPED_TRACE("w=" + std::to_string(c.w) + " h=" + std::to_string(c.h));
        term::MemoryTerminal t(c.w, c.h);
        AboutScreen about(t);
        draw(t, about);
        const auto& banner = c.wide ? wideBanner : narrowBanner;
        const int xPos = (c.w - static_cast<int>(banner[0].size())) / 2;

        if (c.banner) {
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(t.row(c.top + i), placed(banner[static_cast<size_t>(i)], xPos, c.w));
            }
            // The row after the banner and before the lists stays blank.
            EXPECT_EQ(t.row(c.top + 7), std::string(static_cast<size_t>(c.w), ' '));
        } else {
            const int nameX = (c.w - 8) / 2;
            EXPECT_EQ(cells(t, nameX, 0, 8), "VornView");
            EXPECT_EQ(t.cell(nameX, 0).fg, style.titleFg);
            EXPECT_EQ(t.cell(nameX, 0).bg, style.titleBg);
            EXPECT_EQ(t.row(1), std::string(static_cast<size_t>(c.w), ' '));
        }

        EXPECT_EQ(cells(t, xPos, c.listRow, 20), "   h,\u2190  close parent");
        EXPECT_EQ(cells(t, xPos + 20, c.listRow, 29), "   p,P  create pair/at parent");
        EXPECT_EQ(cells(t, xPos, c.listRow + 9, 17), "ctrl+b  jump up  ");
        EXPECT_EQ(cells(t, xPos + 20, c.listRow + 9, 20), "     q  quit program");

        const int exitX = (c.w - 34) / 2;
        EXPECT_EQ(cells(t, exitX, c.h - 1, 34), "Press any key to return to browser");
        EXPECT_EQ(t.cell(exitX, c.h - 1).bg, style.titleBg);
        EXPECT_EQ(t.cell(exitX, c.h - 1).fg, style.titleFg);
    }
}

TEST(AboutScreen, BannerCharactersInTextColoursBlanksShowTheBackground) {
    term::MemoryTerminal t(100, 30);
    AboutScreen about(t);
    Style style = defaultStyle();
    style.defaultFg = term::ColorCyan;  // tell the text colour from the clear's default
    layoutAndDrawScreen(t, about, style);
    std::string_view line = wideBanner[1];
    for (int x = 0; x < 99; ++x) {
        const auto& cell = t.cell(x, 7);
        EXPECT_EQ(cell.bg, style.defaultBg);
        EXPECT_EQ(cell.fg,
                  line[static_cast<size_t>(x)] == ' ' ? term::ColorDefault : style.defaultFg)
            << x;
    }
}

TEST(AboutScreen, NarrowTerminalCutsTheBannerOnTheLeftWithoutWrapping) {
    term::MemoryTerminal t(50, 30);
    AboutScreen about(t);
    draw(t, about);
    const int xPos = (50 - 70) / 2;  // -10
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(t.row(6 + i), narrowBanner[static_cast<size_t>(i)].substr(10, 50));
    }
    // The left list starts off screen too: its keys are gone, "close parent" loses "cl".
    EXPECT_EQ(xPos, -10);
    EXPECT_EQ(cells(t, 0, 15, 10), "ose parent");
    EXPECT_EQ(cells(t, xPos + 20, 15, 29), "   p,P  create pair/at parent");
}

TEST(AboutScreen, EveryKeyReturnsToTheBrowser) {
    term::MemoryTerminal t(100, 30);
    AboutScreen about(t);
    std::vector<term::Event> keys;
    for (char32_t ch : {U'q', U'?', U'x'}) keys.push_back({term::EventType::Key, 0, 0, ch});
    for (term::Key k :
         {term::KeyEsc, term::KeyCtrlC, term::KeyEnter, term::KeyCtrlZ, term::KeyArrowUp}) {
        keys.push_back({term::EventType::Key, 0, k, 0});
    }
    for (const auto& ev : keys) EXPECT_EQ(about.handleKeyEvent(ev), BrowserScreenIndex);
}

TEST(DrawCommandsAtPoint, GroupsAfterEntriesThreeFiveAndSeven) {
    const Command cmds[] = {{"a", "0"}, {"b", "1"}, {"c", "2"}, {"d", "3"}, {"e", "4"},
                            {"f", "5"}, {"g", "6"}, {"h", "7"}, {"i", "8"}, {"j", "9"}};
    term::MemoryTerminal t(20, 16);
    t.clear(term::ColorDefault, term::ColorDefault);
    drawCommandsAtPoint(t, cmds, 2, 1, defaultStyle());
    const int rows[] = {1, 2, 3, 4, 6, 7, 9, 10, 12, 13};
    for (int i = 0; i < 10; ++i) {
        std::string want = "  " + std::string(5, ' ') + std::string(1, static_cast<char>('a' + i)) +
                           "  " + std::to_string(i);
        EXPECT_EQ(t.row(rows[i]).substr(0, 11), want) << i;
    }
    for (int blank : {0, 5, 8, 11, 14}) EXPECT_EQ(t.row(blank), std::string(20, ' ')) << blank;
    EXPECT_EQ(t.cell(7, 1).fg, defaultStyle().defaultFg);
    EXPECT_EQ(t.cell(10, 1).bg, defaultStyle().defaultBg);
}

TEST(DrawCommandsAtPoint, PadsByCharactersAndNeverCutsALongKey) {
    const Command cmds[] = {{"l,\u2192", "open"}, {"longkey", "x"}};
    term::MemoryTerminal t(20, 3);
    t.clear(term::ColorDefault, term::ColorDefault);
    drawCommandsAtPoint(t, cmds, 0, 0, defaultStyle());
    EXPECT_EQ(cells(t, 0, 0, 12), "   l,\u2192  open");
    EXPECT_EQ(cells(t, 0, 1, 10), "longkey x ");
}

}  // namespace
