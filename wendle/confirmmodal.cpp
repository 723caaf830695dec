#include "wendle/confirmmodal.h"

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

void ConfirmModal::Draw(term::Terminal& t) const {
    FillWithChar(t, U' ', x, y, x + width, y + height, fg, bg);
    DrawBorder(t, x, y, x + width, y + height, fg, bg);
    int next = y + 1;
    if (!title.empty()) {
        DrawStringAtPoint(t, title, x + 1, y + 1, fg, bg);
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
