/*
 * Wraps an InputField in a prompt: a key either ends the dialog through isDone and isAccepted or
 * passes on to the field, which holds the value. Place sets the field's column and width, while
 * Draw sets its row each time from the title and text present. After Clear, Show must run before
 * anything is drawn again.
 */
#include "wendle/inputmodal.h"

#include <algorithm>

#include "text/width.h"
#include "wendle/util.h"

namespace wendle {

std::unique_ptr<InputModal> CreateInputModal(std::string_view title, int x, int y, int width,
                                             int height, term::Attribute fg, term::Attribute bg) {
    auto m = std::make_unique<InputModal>();
    m->title.assign(title);
    m->x = x;
    m->y = y;
    m->width = width;
    m->height = height;
    m->fg = fg;
    m->bg = bg;
    m->bordered = true;
    m->showHelp = true;
    m->isVisible = true;
    m->inputSelected = true;
    m->input = CreateInputField(x + 2, y + 3, width - 2, 2, fg, bg);
    m->input.bordered = true;
    return m;
}

bool InputModal::HandleEvent(const term::Event& ev) {
    switch (ev.key) {
        case term::KeyEnter:
            // Once Tab has turned inputSelected off, Enter accepts even with a multi-line field.
            if (input.IsMultiline() && inputSelected) return input.HandleEvent(ev);
            isDone = true;
            isAccepted = true;
            return true;
        case term::KeyTab:
            if (input.IsMultiline()) inputSelected = !inputSelected;
            return input.HandleEvent(ev);
        case term::KeyEsc:
            isDone = true;
            isAccepted = false;
            return true;
        default:
            return input.HandleEvent(ev);
    }
}

void InputModal::Place(int px, int py, int pwidth, int pheight, bool pcompact) {
    x = px;
    y = py;
    width = pwidth;
    height = pheight;
    compact = pcompact;
    bordered = !compact;
    // The help text is 37 columns wide and starts at x + width - 38: at width 39 it begins at x +
    // 1, at 38 it would cover the left border.
    showHelp = !compact && width >= 39;
    input.bordered = !compact;
    // The field draws its text one row down and one column in from its corner.
    input.x = compact ? x - 1 : x + 2;
    input.width = compact ? width : width - 2;
}

void InputModal::Draw(term::Terminal& t) {
    if (!isVisible) return;
    if (compact) {
        FillWithChar(t, U' ', x, y, x + width - 1, y + 1, fg, bg);
        // A negative width must become 0 first, since as size_t it would be a huge limit.
        DrawStringAtPoint(t, text::fitColumns(title, static_cast<size_t>(std::max(width, 0))), x, y,
                          fg, bg);
        input.SetY(y);
        input.Draw(t);
        return;
    }
    FillWithChar(t, U' ', x, y, x + width, y + height, fg, bg);
    int next = y + 1;
    if (!title.empty()) {
        // A title wider than the dialog (one centred for a larger terminal, or simply
        // long) is centred again and cut to width - 1 columns.
        const std::string shown = static_cast<long long>(text::columns(title)) > width - 1
                                      ? FitTitle(title, width - 1)
                                      : title;
        DrawStringAtPoint(t, shown, x + 1, y + 1, fg, bg);
        FillWithChar(t, U'-', x + 1, y + 2, x + width - 1, y + 2, fg, bg);
        next = y + 3;
    }
    if (!text.empty()) {
        DrawStringAtPoint(t, text, x + 1, next, fg, bg);
        ++next;
    }
    // With both title and text, next is y + 4, so the help line lands on y + 7; with neither, the
    // field starts at y + 1.
    input.SetY(next);
    input.Draw(t);
    if (showHelp) {
        DrawStringAtPoint(t, " (ENTER) to Accept. (ESC) to Cancel. ", x + width - 38, next + 3, fg,
                          bg);
    }
    // Drawn last because the field's right frame falls on the same column, x + width, and would
    // otherwise overwrite this border.
    if (bordered) DrawBorder(t, x, y, x + width, y + height, fg, bg);
}

void InputModal::Clear() {
    title.clear();
    text.clear();
    input.SetValue("");
    isDone = false;
    isVisible = false;
}

}  // namespace wendle
