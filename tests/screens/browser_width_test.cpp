// Names and values in several scripts drawn by their columns: wide characters in two,
// marks on their base, nothing split by a cut or a wrap, every row's columns aligned.
#include <gtest/gtest.h>

#include <string>

#include "browser_fixture.h"
#include "text/width.h"

using namespace browser_test;

namespace {

const std::string kYamada = "\xe5\xb1\xb1\xe7\x94\xb0";  // 山田, 4 columns
const std::string kParty = "\xf0\x9f\x8e\x89";           // 🎉, 2 columns
const std::string kCafe = "cafe\xcc\x81";                // café with a mark
const std::string kZdr =
    "\xd0\x97\xd0\xb4\xd1\x80\xd0\xb0\xd0\xb2\xd1\x81\xd1\x82\xd0\xb2\xd1\x83";  // Здравству

std::unique_ptr<VornDB> scriptsModel() {
    auto m = std::make_unique<VornDB>();
    VornBucket& b = m->addBucket(kYamada + kParty);
    std::string longWide;
    for (int i = 0; i < 60; ++i) longWide += kYamada;
    b.addPair(kCafe, "Zo\xc3\xab " + kYamada + " " + kParty);
    b.addPair(kZdr + kZdr + kZdr + kZdr + kZdr + kZdr + kZdr + kZdr, "v");
    b.addPair("wide", longWide);
    b.addPair("marks", std::string(200, 'a') + "e\xcc\x81\xcc\x82" + std::string(200, 'b'));
    b.addPair("ctl", "a\x1b[31mred\xe2\x80\x8bz");
    m->addBucket(std::string(100, 'n') + kYamada);
    m->buckets[0].setExpanded(true);
    return m;
}

}  // namespace

TEST(BrowserWidth, RowsAlignAndNoCharacterIsSplitAtEveryWidth) {
    for (int W : {40, 80, 81, 140}) {
        SCOPED_TRACE("width " + std::to_string(W));
        for (const Path& at : {Path{kYamada + kParty, "wide"}, Path{kYamada + kParty, "marks"},
                               Path{kYamada + kParty, kCafe}}) {
            Browser b(W, 30, scriptsModel());
            b.screen->setCurrentPath(at);
            b.draw();
            const int divider = W / 2;
            for (int y = 0; y < 30; ++y) {
                // Every cell holds a whole character: a right half only after a wide one.
                for (int x = 0; x < W; ++x) {
                    const char32_t c = b.t.cell(x, y).ch;
                    if (c == term::WideTail) {
                        ASSERT_GT(x, 0);
                        EXPECT_EQ(text::charColumns(b.t.cell(x - 1, y).ch), 2)
                            << "row " << y << " col " << x;
                    } else if (x + 1 < W && b.t.cell(x + 1, y).ch != term::WideTail) {
                        EXPECT_NE(text::charColumns(c), 2) << "wide without its half, row " << y;
                    }
                }
                // Read back as text, the row is as wide as the terminal.
                EXPECT_EQ(text::columns(b.row(y)), static_cast<size_t>(W)) << "row " << y;
                if (W > 80 && y >= 1 && y < 29) {  // the footer's row is its own
                    EXPECT_EQ(b.t.cell(divider, y).ch, U'|') << "row " << y;
                }
            }
            // Pair rows cut with "..." end exactly at the tree's edge.
            const int treeW = W > 80 ? W / 2 : W;
            for (int y = 3; y < 8; ++y) {
                const std::string r = b.row(y);
                if (r.find("...") == std::string::npos) continue;
                int x = treeW - 1;
                EXPECT_EQ(b.t.cell(x, y).ch, U'.') << "row " << y << ": " << r;
                EXPECT_EQ(b.t.cell(x - 2, y).ch, U'.') << "row " << y << ": " << r;
            }
        }
    }
}

TEST(BrowserWidth, WideMarkedAndControlCharactersShowAsTheTerminalWould) {
    Browser b(140, 30, scriptsModel());
    b.screen->setCurrentPath({kYamada + kParty, kCafe});
    b.draw();
    // Names in the file's byte order: "nnn..." before the CJK name.
    EXPECT_EQ(b.row(3).rfind("  - " + kYamada + kParty + " ", 0), 0u) << b.row(3);
    EXPECT_NE(b.row(4).find("    " + kCafe + ": Zo\xc3\xab " + kYamada + " " + kParty),
              std::string::npos)
        << b.row(4);
    // Controls and zero-width characters show as placeholders, one column each.
    const std::string ph = "\xef\xbf\xbd";
    EXPECT_NE(b.row(5).find("ctl: a" + ph + "[31mred" + ph + "z"), std::string::npos) << b.row(5);
    // The details pane: the key and value whole, in the pane's columns.
    EXPECT_NE(b.t.text().find("Key: " + kCafe), std::string::npos);
    EXPECT_NE(b.t.text().find("Value: Zo\xc3\xab " + kYamada + " " + kParty), std::string::npos);
}

TEST(BrowserWidth, DetailsWrapByColumns) {
    Browser b(81, 40, scriptsModel());
    b.screen->setCurrentPath({kYamada + kParty, "wide"});
    b.draw();
    // The pane wraps at 38 columns a row, the indent included: "Value: " and 15 ideographs
    // (37 columns, the 16th would not fit whole), then rows of 7 blanks and 15 more.
    auto trimmed = [](std::string r) {
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    };
    const std::string first = trimmed(b.row(4).substr(b.row(4).find("Value: ")));
    EXPECT_EQ(text::columns(first), 7u + 30u) << first;
    std::string second = trimmed(b.row(5));
    second = second.substr(second.find('|') + 1);
    EXPECT_EQ(second.substr(0, 8), std::string(8, ' '));
    EXPECT_EQ(text::columns(second), 1u + 7u + 30u) << second;
}
