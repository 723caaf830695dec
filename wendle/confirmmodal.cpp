/*
 * Builds a yes/no dialog, fits it to a rectangle, draws it and takes the key that answers it.
 * HandleEvent records the answer in accepted and isDone, which stay set until Clear. Place picks
 * the layout and decides whether the help line fits; Draw only reads that state, so a new size has
 * to go through Place first.
 */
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
    // The help string is 30 columns wide. Framed, it starts at x + width - 31: at width 32 that is
    // x + 1, just inside the left border, while 31 would overwrite it.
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
        // Text takes rows next and next + 1, help next + 2. Under a title that is y + 5, so the
        // bottom border clears it from height 6.
        next = y + 3;
    }
    if (!text.empty()) DrawText(t, next);
    if (showHelp) {
        DrawStringAtPoint(t, " (Y/y) Confirm. (N/n) Reject. ", x + width - 31, next + 2, fg, bg);
    }
}

void ConfirmModal::DrawText(term::Terminal& t, int row) const {
    // Inside the frame, on the two rows above the help: broken at a blank, and cut with
    // an ellipsis when even two rows do not hold it.
    const size_t cols = static_cast<size_t>(std::max(width - 1, 0));
    std::string_view rest = text;
    for (int i = 0; i < 2 && !rest.empty(); ++i, ++row) {
        if (text::columns(rest) <= cols) {
            DrawStringAtPoint(t, rest, x + 1, row, fg, bg);
            return;
        }
        if (i == 1 || cols < 2) {
            std::string cut(text::fitColumns(rest, cols > 0 ? cols - 1 : 0));
            DrawStringAtPoint(t, cut + "\u2026", x + 1, row, fg, bg);
            return;
        }
        std::string_view piece = text::fitColumns(rest, cols);
        const size_t blank = piece.rfind(' ');
        // A blank at position 0 is not used, as the piece would be empty. With 10 columns, "delete
        // the file" fits as "delete the", breaks at 6 into "delete", and leaves "the file" for the
        // second row.
        if (blank != std::string_view::npos && blank > 0) piece = piece.substr(0, blank);
        DrawStringAtPoint(t, piece, x + 1, row, fg, bg);
        rest.remove_prefix(piece.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
}

// Rectangle, colours, layout and isVisible survive, so the dialog can be asked again in place.
void ConfirmModal::Clear() {
    title.clear();
    text.clear();
    accepted = false;
    isDone = false;
}

}  // namespace wendle
