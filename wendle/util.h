// Drawing primitives of the widget kit: text, fills and borders on a terminal's back
// buffer, text alignment and key classification. They keep no state and never flush.
#pragma once

#include <string>
#include <string_view>

#include "term/term.h"

namespace wendle {

using TextAlignment = int;
constexpr TextAlignment AlignLeft = 0;
constexpr TextAlignment AlignCenter = 1;
constexpr TextAlignment AlignRight = 2;

// A cell position: column and row from 0 at the top left.
struct Point {
    int x = 0;
    int y = 0;
};

// Draws the UTF-8 text `str` from (x, y) rightwards in the columns a terminal gives each
// character: two for a wide one, none of its own for a combining mark (drawn with the
// character before it), one placeholder for a control, a character of no width or an
// invalid byte. Cells outside the buffer are skipped but still advance the column.
// Returns the column after the text and the row y.
Point DrawStringAtPoint(term::Terminal& t, std::string_view str, int x, int y, term::Attribute fg,
                        term::Attribute bg);

// Sets every cell from (x1, y1) to (x2, y2), bounds included, to r in fg on bg. Draws
// nothing when x1 > x2 or y1 > y2.
void FillWithChar(term::Terminal& t, char32_t r, int x1, int y1, int x2, int y2, term::Attribute fg,
                  term::Attribute bg);

// Draws an ASCII frame ("+" corners, "-" top and bottom, "|" sides) on the outline of the
// rectangle from (x1, y1) to (x2, y2), leaving the inside untouched.
void DrawBorder(term::Terminal& t, int x1, int y1, int x2, int y2, term::Attribute fg,
                term::Attribute bg);

// AlignTextWithFill with blanks.
std::string AlignText(std::string_view txt, int width, TextAlignment align);

// Pads txt to `width` by its columns (as DrawStringAtPoint draws it) with `fill` on the left
// (AlignRight), both sides (AlignCenter: half the shortfall, truncated, on each side) or
// the right (AlignLeft and any other value). A text longer than width comes back whole.
std::string AlignTextWithFill(std::string_view txt, int width, TextAlignment align, char32_t fill);

// A dialog title as it fits in `width` columns: as given when it fits, else without the
// blanks it was centred with, centred again, and cut between characters if still too wide.
std::string FitTitle(std::string_view title, int width);

// Classify the event's character (not its key code): ASCII letters, ASCII digits, either,
// and the 31 ASCII punctuation symbols other than backslash and blank.
bool KeyIsAlpha(const term::Event& ev);
bool KeyIsNumeric(const term::Event& ev);
bool KeyIsAlphaNumeric(const term::Event& ev);
bool KeyIsSymbol(const term::Event& ev);

}  // namespace wendle
