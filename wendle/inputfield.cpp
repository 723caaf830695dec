#include "wendle/inputfield.h"

#include <algorithm>

#include "wendle/util.h"

namespace wendle {

namespace {

// The cursor brought inside the value: SetValue may have left it before the start.
int clampedCursor(int cursor, size_t len) {
    return std::clamp(cursor, -static_cast<int>(len), 0);
}

}  // namespace

InputField CreateInputField(int x, int y, int w, int h, term::Attribute fg, term::Attribute bg) {
    InputField f;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.fg = fg;
    f.bg = bg;
    f.cursorFg = bg;
    f.cursorBg = fg;
    return f;
}

bool InputField::HandleEvent(const term::Event& ev) {
    cursor = clampedCursor(cursor, value.size());
    // Byte offset of the cursor from the start.
    const size_t at = value.size() - static_cast<size_t>(-cursor);
    auto insert = [&](std::string_view s) { value.insert(at, s); };
    switch (ev.key) {
        case term::KeyBackspace:
        case term::KeyBackspace2:
            if (at > 0) value.erase(at - 1, 1);
            break;
        case term::KeyArrowLeft:
            if (at > 0) --cursor;
            break;
        case term::KeyArrowRight:
            if (cursor < 0) ++cursor;
            break;
        case term::KeyCtrlU:
            value.erase(0, at);
            break;
        case term::KeyTab:
            insert("\t");
            break;
        case term::KeyEnter:
            if (multiline) insert("\n");
            break;
        case term::KeySpace:
            insert(" ");
            break;
        default:
            if (KeyIsAlphaNumeric(ev) || KeyIsSymbol(ev)) {
                std::string s;
                term::appendUtf8(s, ev.ch);
                insert(s);
            }
            break;
    }
    return true;
}

void InputField::Draw(term::Terminal& t) const {
    int capacity = width;
    if (bordered) {
        DrawBorder(t, x, y, x + width, y + height, fg, bg);
        capacity = width - 1;
    }
    const int c = clampedCursor(cursor, value.size());
    const size_t at = value.size() - static_cast<size_t>(-c);
    std::string_view before = value;
    std::string_view after;
    char32_t cursorChar = U' ';
    if (at < value.size()) {
        before = std::string_view(value).substr(0, at);
        // The cursor cell shows one byte; a byte of a longer character is not one.
        const auto b = static_cast<unsigned char>(value[at]);
        cursorChar = b < 0x80 ? static_cast<char32_t>(b) : term::Placeholder;
        after = std::string_view(value).substr(at + 1);
    }
    // Scroll: shorten the longer side, the left one on a tie, until the view fits.
    while (static_cast<long long>(before.size() + after.size()) + 1 > capacity) {
        if (before.size() < after.size()) {
            after.remove_suffix(1);
        } else if (before.empty()) {
            break;
        } else {
            before.remove_prefix(1);
        }
    }
    const Point p = DrawStringAtPoint(t, before, x + 1, y + 1, fg, bg);
    t.setCell(p.x, y + 1, cursorChar, cursorFg, cursorBg);
    DrawStringAtPoint(t, after, p.x + 1, y + 1, fg, bg);
}

}  // namespace wendle
