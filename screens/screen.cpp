#include "screens/screen.h"

#include <algorithm>
#include <string>

#include "wendle/util.h"

Style defaultStyle() {
    return Style{
        .defaultBg = term::ColorBlack,
        .defaultFg = term::ColorWhite,
        .titleFg = term::ColorBlack,
        .titleBg = term::ColorGreen,
        .cursorFg = term::ColorBlack,
        .cursorBg = term::ColorGreen,
    };
}

Style monochromeStyle() {
    return Style{
        .defaultBg = term::ColorDefault,
        .defaultFg = term::ColorDefault,
        .titleFg = term::ColorDefault | term::AttrReverse,
        .titleBg = term::ColorDefault,
        .cursorFg = term::ColorDefault | term::AttrReverse,
        .cursorBg = term::ColorDefault,
    };
}

Style styleFor(const term::Terminal& t) {
    return t.colors() >= 8 ? defaultStyle() : monochromeStyle();
}

void drawBackground(term::Terminal& t, term::Attribute bg) {
    t.clear(term::ColorDefault, bg);
}

void layoutAndDrawScreen(term::Terminal& t, Screen& screen, const Style& style) {
    screen.performLayout();
    drawBackground(t, style.defaultBg);
    screen.drawScreen(style);
    t.flush();
}

namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
int characterCount(std::string_view s) {
    int n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

void drawCommandsAtPoint(term::Terminal& t, std::span<const Command> commands, int x, int y,
                         const Style& style) {
    int row = y;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        // Padded by characters, not bytes, so that keys with arrows line up too.
        std::string key(static_cast<size_t>(std::max(0, 6 - characterCount(c.key))), ' ');
        key += c.key;
        wendle::DrawStringAtPoint(t, key, x, row, style.defaultFg, style.defaultBg);
        wendle::DrawStringAtPoint(t, c.description, x + 8, row, style.defaultFg, style.defaultBg);
        row += (i == 3 || i == 5 || i == 7) ? 2 : 1;
    }
}
