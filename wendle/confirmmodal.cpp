#include "wendle/confirmmodal.h"

#include <algorithm>

#include "text/width.h"
#include "wendle/util.h"

namespace wendle {

std::unique_ptr<ConfirmModal> CreateConfirmModal(std::string_view title, int x, int y, int width,
                                                 int height, term::Attribute fg,
                                                 term::Attribute bg) {
    auto m = std::make_unique<ConfirmModal>();
    m->title.assign(title);
    if (m->title.empty() && m->text.empty()) m->title = "Confirm?";
    m->x = x;
    m->y = y;
    m->width = width;
    m->height = height;
    m->fg = fg;
    m->bg = bg;
    m->showHelp = true;
    return m;
}

bool ConfirmModal::HandleEvent(const term::Event& ev) {
    if (ev.ch == U'Y' || ev.ch == U'y') {
        accepted = true;
        isDone = true;
        return true;
    }
    if (ev.ch == U'N' || ev.ch == U'n') {
        accepted = false;
        isDone = true;
        return true;
    }
    return false;
}

void ConfirmModal::Place(int px, int py, int pwidth, int pheight, bool pcompact) {
    x = px;
    y = py;
    width = pwidth;
    height = pheight;
    compact = pcompact;
    showHelp = width >= (compact ? 30 : 32);
}

void ConfirmModal::Draw(term::Terminal& t) const {
    if (compact) {
        FillWithChar(t, U' ', x, y, x + width - 1, y + 1, fg, bg);
        DrawStringAtPoint(t, text::fitColumns(title, static_cast<size_t>(std::max(width, 0))), x, y,
                          fg, bg);
        if (showHelp) DrawStringAtPoint(t, " (Y/y) Confirm. (N/n) Reject. ", x, y + 1, fg, bg);
        return;
    }
    FillWithChar(t, U' ', x, y, x + width, y + height, fg, bg);
    DrawBorder(t, x, y, x + width, y + height, fg, bg);
    int next = y + 1;
    if (!title.empty()) {
        // Inside the frame: a longer title is centred again and cut at the right border.
        DrawStringAtPoint(t, FitTitle(title, width - 1), x + 1, y + 1, fg, bg);
        FillWithChar(t, U'-', x + 1, y + 2, x + width - 1, y + 2, fg, bg);
        next = y + 3;
    }
    if (!text.empty()) DrawStringAtPoint(t, text, x + 1, next, fg, bg);
    if (showHelp) {
        DrawStringAtPoint(t, " (Y/y) Confirm. (N/n) Reject. ", x + width - 31, next + 2, fg, bg);
    }
}

void ConfirmModal::Clear() {
    title.clear();
    text.clear();
    accepted = false;
    isDone = false;
}

}  // namespace wendle
