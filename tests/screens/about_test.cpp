#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screens/about.h"
#include "screens/keys.h"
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

// Every row of the table is on the help screen, under its mode's title; and every key of
// a row leads to that row's action, so no row hides behind another of its mode.
TEST(AboutScreen, ListsEveryRowOfTheKeyTableAndTheTableDrivesTheKeys) {
    term::MemoryTerminal t(150, 70);
    AboutScreen about(t);
    draw(t, about);
    const std::string screen = t.text();
    EXPECT_NE(screen.find(std::string("vornview ") + ProgramVersion), std::string::npos);
    for (KeyMode m : {KeyMode::Browse, KeyMode::ValueView, KeyMode::Prompt, KeyMode::Dialog}) {
        EXPECT_NE(screen.find(std::string(modeTitle(m))), std::string::npos) << modeTitle(m);
    }
    for (const KeyBinding& b : keyTable()) {
        if (!b.shown.empty()) {
            // The keys, then the help, on one row.
            bool found = false;
            for (int y = 0; y < t.height() && !found; ++y) {
                const std::string row = t.row(y);
                const size_t k = row.find(std::string(b.shown));
                found =
                    k != std::string::npos && row.find(std::string(b.help), k) != std::string::npos;
            }
            EXPECT_TRUE(found) << b.shown << " / " << b.help;
        } else {
            EXPECT_TRUE(b.help.empty()) << "a row told with the one before has no help of its own";
        }
        for (const KeySpec& k : b.keys) {
            const term::Event ev{.type = term::EventType::Key, .key = k.key, .ch = k.ch};
            EXPECT_EQ(actionFor(b.mode, ev), b.action) << b.shown << " " << b.help;
        }
    }
    // The banner goes first when all of it fits.
    const std::vector<std::string> wide = pinnedBanner("about_banner_wide.txt");
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rtrim(t.row(i)), placed(wide[static_cast<size_t>(i)], 25, 150)) << i;
    }
    EXPECT_EQ(rtrim(t.row(69)), std::string(58, ' ') + "Press any key to return to browser");
}

TEST(AboutScreen, ASmallScreenLeavesOutTheBannerAndScrolls) {
    term::MemoryTerminal t(80, 24);
    AboutScreen about(t);
    draw(t, about);
    // One column of 21 rows: the list scrolls, and the footer says how.
    EXPECT_EQ(rtrim(t.row(0)), std::string(33, ' ') + "vornview " + ProgramVersion);
    EXPECT_EQ(rtrim(t.row(2)), std::string(16, ' ') + "Tree");
    EXPECT_EQ(rtrim(t.row(3)),
              std::string(17, ' ') + "j, \u2193" + std::string(14, ' ') + "cursor down");
    EXPECT_EQ(rtrim(t.row(23)), "                 j/k scroll - any other key returns to browser");
    const term::Event down{.type = term::EventType::Key, .ch = U'j'};
    EXPECT_EQ(about.handleKeyEvent(down), AboutScreenIndex);
    draw(t, about);
    EXPECT_EQ(rtrim(t.row(2)),
              std::string(17, ' ') + "j, \u2193" + std::string(14, ' ') + "cursor down");
    const term::Event up{.type = term::EventType::Key, .key = term::KeyArrowUp};
    EXPECT_EQ(about.handleKeyEvent(up), AboutScreenIndex);
    EXPECT_EQ(about.handleKeyEvent(up), AboutScreenIndex);  // stays at the top
    draw(t, about);
    EXPECT_EQ(rtrim(t.row(2)), std::string(16, ' ') + "Tree");
    // The end of the list: the last dialog row at the foot.
    const term::Event pgdn{.type = term::EventType::Key, .key = term::KeyPgdn};
    for (int i = 0; i < 10; ++i) about.handleKeyEvent(pgdn);
    draw(t, about);
    EXPECT_NE(t.row(21).find("delete: before, at, word, all"), std::string::npos);
    EXPECT_NE(t.row(22).find("as Esc: cancel, answer no"), std::string::npos);
    const term::Event other{.type = term::EventType::Key, .ch = U'x'};
    EXPECT_EQ(about.handleKeyEvent(other), BrowserScreenIndex);
}

TEST(AboutScreen, EveryKeyReturnsToTheBrowserWhenAllFits) {
    term::MemoryTerminal t(100, 60);
    AboutScreen about(t);
    draw(t, about);
    std::vector<term::Event> keys;
    for (char32_t ch : {U'q', U'?', U'x', U'j'}) keys.push_back({term::EventType::Key, 0, 0, ch});
    for (term::Key k :
         {term::KeyEsc, term::KeyCtrlC, term::KeyEnter, term::KeyCtrlZ, term::KeyArrowUp}) {
        keys.push_back({term::EventType::Key, 0, k, 0});
    }
    for (const auto& ev : keys) EXPECT_EQ(about.handleKeyEvent(ev), BrowserScreenIndex);
}

}  // namespace
