/*
 * Chooses the colours for a terminal and redraws a screen as one fixed sequence, so that a screen
 * supplies just its layout and its drawing.
 */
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
    // Layout comes first so that drawing uses current positions, the clear wipes the last frame
    // before drawing, and the flush comes last so that a finished frame is shown.
    screen.performLayout();
    drawBackground(t, style.defaultBg);
    screen.drawScreen(style);
    t.flush();
}
