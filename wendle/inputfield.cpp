#include "wendle/inputfield.h"

#include <algorithm>

#include "text/width.h"
#include "wendle/util.h"

namespace wendle {

namespace {

// The cursor brought inside the value: SetValue may have left it before the start.
int clampedCursor(int cursor, size_t len) {
    return std::clamp(cursor, -static_cast<int>(len), 0);
}

// Word characters for the word moves: letters and digits of any script; blanks, controls
// and ASCII punctuation separate words.
bool isWordChar(char32_t ch) {
    if (ch >= 0x80) return ch != U'\uFFFD';
    return (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9');
}

size_t prevGlyph(std::string_view s, size_t at) {
    return at == 0 ? 0 : text::glyphStartBefore(s, at);
}

size_t nextGlyph(std::string_view s, size_t at) {
    return at >= s.size() ? s.size() : at + text::glyphAt(s, at).len;
}

// The start of the word before at: back over separators, then over the word.
size_t wordStartBefore(std::string_view s, size_t at) {
    while (at > 0) {
        const size_t p = prevGlyph(s, at);
        if (isWordChar(text::glyphAt(s, p).ch)) break;
        at = p;
    }
    while (at > 0) {
        const size_t p = prevGlyph(s, at);
        if (!isWordChar(text::glyphAt(s, p).ch)) break;
        at = p;
    }
    return at;
}

// The end of the word after at: over separators, then over the word.
size_t wordEndAfter(std::string_view s, size_t at) {
    while (at < s.size() && !isWordChar(text::glyphAt(s, at).ch)) at = nextGlyph(s, at);
    while (at < s.size() && isWordChar(text::glyphAt(s, at).ch)) at = nextGlyph(s, at);
    return at;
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
    // Byte offset of the cursor from the start; every edit keeps it on a character's
    // first byte, so no edit splits a character.
    size_t at = value.size() - static_cast<size_t>(-cursor);
    // Text inserted at the cursor leaves the cursor after it: its distance from the end
    // does not change.
    auto insert = [&](std::string_view s) { value.insert(at, s); };
    auto eraseTo = [&](size_t from, size_t to) { value.erase(from, to - from); };
    auto moveTo = [&](size_t to) { cursor = -static_cast<int>(value.size() - to); };
    const bool ctrl = (ev.mod & term::ModCtrl) != 0;
    const bool alt = (ev.mod & term::ModAlt) != 0;
    switch (ev.key) {
        case term::KeyBackspace:
        case term::KeyBackspace2:
            eraseTo(prevGlyph(value, at), at);
            break;
        case term::KeyDelete:
            eraseTo(at, nextGlyph(value, at));
            moveTo(at);
            break;
        case term::KeyArrowLeft:
            moveTo(ctrl ? wordStartBefore(value, at) : prevGlyph(value, at));
            break;
        case term::KeyArrowRight:
            moveTo(ctrl ? wordEndAfter(value, at) : nextGlyph(value, at));
            break;
        case term::KeyHome:
        case term::KeyCtrlA:
            moveTo(0);
            break;
        case term::KeyEnd:
        case term::KeyCtrlE:
            moveTo(value.size());
            break;
        case term::KeyCtrlU:
            eraseTo(0, at);
            break;
        case term::KeyCtrlW:
            eraseTo(wordStartBefore(value, at), at);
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
        case term::KeyPaste:
            insert(ev.text);  // as it came, line breaks included
            break;
        case term::KeyInvalidByte:
            insert(ev.text);  // the byte itself: a character of its own
            break;
        case 0:
            if (alt && (ev.ch == U'b' || ev.ch == U'B')) {
                moveTo(wordStartBefore(value, at));
            } else if (alt && (ev.ch == U'f' || ev.ch == U'F')) {
                moveTo(wordEndAfter(value, at));
            } else if (ev.ch >= 0x20 && ev.ch != 0x7F && ev.ch <= 0x10FFFF &&
                       !(ev.ch >= 0xD800 && ev.ch <= 0xDFFF)) {
                std::string s;
                term::appendUtf8(s, ev.ch);
                insert(s);
            }
            break;
        default:
            break;
    }
    // An insertion or deletion may have joined the bytes around the cursor into one
    // character; the cursor goes after it rather than inside it.
    const size_t now = value.size() - static_cast<size_t>(-clampedCursor(cursor, value.size()));
    moveTo(text::glyphBoundaryAtOrAfter(value, now));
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
    std::string_view before = std::string_view(value).substr(0, at);
    std::string_view cursorText = " ";
    std::string_view after;
    if (at < value.size()) {
        const text::Glyph g = text::glyphAt(value, at);
        cursorText = std::string_view(value).substr(at, g.len);
        after = std::string_view(value).substr(at + g.len);
    }
    // Scroll by whole characters: shorten the wider side, the left one on a tie, until
    // the view fits. Only what can show is measured, so a long value stays cheap.
    const size_t cap = static_cast<size_t>(std::max(capacity, 0));
    before = text::fitColumnsFromEnd(before, cap);
    after = text::fitColumns(after, cap);
    const size_t cursorCols = text::columns(cursorText);
    size_t beforeCols = text::columns(before);
    size_t afterCols = text::columns(after);
    while (beforeCols + afterCols + cursorCols > cap) {
        if (beforeCols < afterCols) {
            after = after.substr(0, text::glyphStartBefore(after, after.size()));
            afterCols = text::columns(after);
        } else if (before.empty()) {
            break;
        } else {
            before.remove_prefix(text::glyphAt(before, 0).len);
            beforeCols = text::columns(before);
        }
    }
    const Point p = DrawStringAtPoint(t, before, x + 1, y + 1, fg, bg);
    t.showCursor(p.x, y + 1);
    const Point q = DrawStringAtPoint(t, cursorText, p.x, y + 1, cursorFg, cursorBg);
    DrawStringAtPoint(t, after, q.x, y + 1, fg, bg);
}

}  // namespace wendle
