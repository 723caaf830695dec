#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screens/about.h"
#include "term/memory.h"

namespace {

// The banner as it must look, from the text file beside this test (lines without their
// trailing blanks), so that a changed table in the code cannot pass by changing the
// expectation with it.
std::vector<std::string> pinnedBanner(const char* name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), 7u) << name;
    lines.resize(7);
    return lines;
}

std::string rtrim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// A pinned line placed at x on a blank row of width w, cut at both edges, trailing
// blanks dropped.
std::string placed(const std::string& line, int x0, int w) {
    std::string row(static_cast<size_t>(w), ' ');
    for (size_t i = 0; i < line.size(); ++i) {
        const int x = x0 + static_cast<int>(i);
        if (x >= 0 && x < w) row[static_cast<size_t>(x)] = line[i];
    }
    return rtrim(row);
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
        int left;  // column of the banner and of the left key list
    } cases[] = {
        {100, 20, false, 0, 2, true, 0},   {100, 21, true, 0, 9, true, 0},
        {100, 24, true, 0, 9, true, 0},    {100, 25, true, 3, 12, true, 0},
        {100, 30, true, 6, 15, true, 0},   {99, 30, true, 6, 15, false, 14},
        {120, 40, true, 11, 20, true, 10}, {80, 25, true, 3, 12, false, 5},
    };
    const Style style = defaultStyle();
    const std::vector<std::string> wide = pinnedBanner("about_banner_wide.txt");
    const std::vector<std::string> narrow = pinnedBanner("about_banner_narrow.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE("w=" + std::to_string(c.w) + " h=" + std::to_string(c.h));
        term::MemoryTerminal t(c.w, c.h);
        AboutScreen about(t);
        draw(t, about);
        const auto& banner = c.wide ? wide : narrow;
        const int xPos = c.left;

        if (c.banner) {
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(rtrim(t.row(c.top + i)),
                          placed(banner[static_cast<size_t>(i)], xPos, c.w))
                    << "banner row " << i;
            }
            // The row after the banner and before the lists stays blank.
            EXPECT_EQ(t.row(c.top + 7), std::string(static_cast<size_t>(c.w), ' '));
        } else {
            const int nameX = 46;
            EXPECT_EQ(cells(t, nameX, 0, 8), "VornView");
            EXPECT_EQ(t.cell(nameX, 0).fg, style.titleFg);
            EXPECT_EQ(t.cell(nameX, 0).bg, style.titleBg);
            EXPECT_EQ(t.row(1), std::string(static_cast<size_t>(c.w), ' '));
        }

        EXPECT_EQ(cells(t, xPos, c.listRow, 20), "   h,\u2190  close parent");
        EXPECT_EQ(cells(t, xPos + 20, c.listRow, 29), "   p,P  create pair/at parent");
        EXPECT_EQ(cells(t, xPos, c.listRow + 9, 17), "ctrl+b  jump up  ");
        EXPECT_EQ(cells(t, xPos + 20, c.listRow + 9, 20), "     q  quit program");

        const int exitX = (c.w - 34) / 2;  // centred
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
    std::string line = pinnedBanner("about_banner_wide.txt")[1];
    line.resize(99, ' ');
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
    // The 70 columns start at -10: the first ten are cut, nothing wraps to the next row.
    const std::vector<std::string> narrow = pinnedBanner("about_banner_narrow.txt");
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rtrim(t.row(6 + i)), placed(narrow[static_cast<size_t>(i)], -10, 50)) << i;
    }
    // The left list starts off screen too: its keys are gone, "close parent" loses "cl".
    EXPECT_EQ(cells(t, 0, 15, 10), "ose parent");
    EXPECT_EQ(cells(t, 10, 15, 29), "   p,P  create pair/at parent");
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
