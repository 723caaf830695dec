// A single-line text input field. The value is a byte string of UTF-8 text edited by
// whole characters (an invalid byte is a character of its own); the view scrolls
// horizontally so that the cursor's character stays whole and visible.
#pragma once

#include <string>
#include <string_view>

#include "term/term.h"

namespace wendle {

struct InputField {
    std::string id;     // not used
    std::string value;  // the text being edited
    int x = 0;          // top-left corner (column, row)
    int y = 0;
    int width = 0;  // with a border, the frame runs from (x, y) to (x + width, y + height)
    int height = 0;
    // Counted in bytes from the end of value: 0 is after the last byte, -value.size()
    // before the first. A cursor left outside that range by SetValue is taken back to the
    // start of the value before any edit or draw.
    int cursor = 0;
    term::Attribute fg = term::ColorDefault;
    term::Attribute bg = term::ColorDefault;
    term::Attribute cursorFg = term::ColorDefault;
    term::Attribute cursorBg = term::ColorDefault;
    bool bordered = false;
    bool wrap = false;       // wrapped drawing is not offered; the field draws one row
    bool multiline = false;  // Enter inserts a line feed
    bool tabSkip = false;    // not used

    // Applies one key: Backspace (8 or 127) and Delete remove the character before and at
    // the cursor, the arrows move by a character (with Ctrl, and Alt-b/Alt-f, by a word),
    // Home/End and Ctrl-A/Ctrl-E go to the start and end, Ctrl-U removes everything before
    // the cursor and Ctrl-W the word before it. Every character typed (Alt with it
    // included), Tab, Space, Enter (multiline only) and pasted text are inserted as UTF-8;
    // a typed byte that is not UTF-8 is inserted as that byte.
    // Other keys change nothing. Always returns true.
    bool HandleEvent(const term::Event& ev);
    // Draws the field (and its border when bordered) with the cursor cell in inverted
    // colours, and puts the terminal's own cursor there. Never flushes.
    void Draw(term::Terminal& t) const;

    const std::string& GetValue() const { return value; }
    // Replaces the value; the cursor keeps its distance from the end.
    void SetValue(std::string_view v) { value.assign(v); }
    void SetY(int row) { y = row; }
    bool IsMultiline() const { return multiline; }
};

// A field at (x, y) of size w by h in fg on bg, with the cursor cell in bg on fg, an empty
// value, the cursor at the end and every flag false.
InputField CreateInputField(int x, int y, int w, int h, term::Attribute fg, term::Attribute bg);

}  // namespace wendle
