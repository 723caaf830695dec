/*
 * Turns text and rectangles into single cell writes on the terminal, and measures text in columns
 * rather than bytes so that padding matches what is drawn. DrawBorder builds its edges from
 * FillWithChar, and FitTitle re-centres through AlignText. The key tests at the end look only at
 * the event's character.
 */
#include "wendle/util.h"

#include <algorithm>

#include "text/width.h"

namespace wendle {

Point DrawStringAtPoint(term::Terminal& t, std::string_view str, int x, int y, term::Attribute fg,
                        term::Attribute bg) {
    size_t pos = 0;
    while (pos < str.size()) {
        const text::Glyph g = text::glyphAt(str, pos);
        t.setCell(x, y, g.ch, fg, bg);
        size_t p = pos;
        (void)text::decodeAt(str, p);  // past the base; the rest are its marks
        while (p < pos + g.len) t.addMark(x, y, text::decodeAt(str, p));
        // A wide character is set at its first cell only, then skipped over: "a", a wide character
        // and "b" from column 5 land on 5, 6 and 8, and 9 is returned. Callers chain pieces of a
        // line through that value.
        x += g.columns;
        pos += g.len;
    }
    return Point{x, y};
}

void FillWithChar(term::Terminal& t, char32_t r, int x1, int y1, int x2, int y2, term::Attribute fg,
                  term::Attribute bg) {
    // Only the part on the grid is visited, so a huge rectangle costs no more than the grid.
    const int xs = std::max(x1, 0);
    const int ys = std::max(y1, 0);
    // Clipping only raises the start and lowers the end, so a reversed range stays empty. On an
    // 80-column grid, -5 to 200 becomes 0 to 79.
    const int xe = std::min(x2, t.width() - 1);
    const int ye = std::min(y2, t.height() - 1);
    for (int x = xs; x <= xe; ++x) {
        for (int y = ys; y <= ye; ++y) t.setCell(x, y, r, fg, bg);
    }
}

void DrawBorder(term::Terminal& t, int x1, int y1, int x2, int y2, term::Attribute fg,
                term::Attribute bg) {
    t.setCell(x1, y1, U'+', fg, bg);
    // Edges leave out the corners; when x2 is x1 + 1 this range is reversed and draws nothing.
    FillWithChar(t, U'-', x1 + 1, y1, x2 - 1, y1, fg, bg);
    t.setCell(x2, y1, U'+', fg, bg);
    FillWithChar(t, U'|', x1, y1 + 1, x1, y2 - 1, fg, bg);
    FillWithChar(t, U'|', x2, y1 + 1, x2, y2 - 1, fg, bg);
    t.setCell(x1, y2, U'+', fg, bg);
    FillWithChar(t, U'-', x1 + 1, y2, x2 - 1, y2, fg, bg);
    t.setCell(x2, y2, U'+', fg, bg);
}

std::string AlignText(std::string_view txt, int width, TextAlignment align) {
    return AlignTextWithFill(txt, width, align, U' ');
}

std::string AlignTextWithFill(std::string_view txt, int width, TextAlignment align, char32_t fill) {
    // Signed, so a text wider than width gives a negative shortfall, which must return before
    // padding casts the count to size_t. Padding counts characters, so width is met only with a
    // one-column fill.
    const long long n = static_cast<long long>(width) - static_cast<long long>(text::columns(txt));
    std::string pad;
    auto padding = [&](long long count) {
        std::string one;
        term::appendUtf8(one, fill);
        std::string out;
        out.reserve(one.size() * static_cast<size_t>(count));
        for (long long i = 0; i < count; ++i) out += one;
        return out;
    };
    if (align == AlignCenter) {
        // Both sides get the same count: 5 columns centred in 10 give 2 blanks each side, 9
        // columns in all.
        const long long h = n / 2;
        if (h <= 0) return std::string(txt);
        pad = padding(h);
        return pad + std::string(txt) + pad;
    }
    if (n <= 0) return std::string(txt);
    pad = padding(n);
    if (align == AlignRight) return pad + std::string(txt);
    return std::string(txt) + pad;
}

std::string FitTitle(std::string_view title, int width) {
    const size_t w = static_cast<size_t>(std::max(width, 0));
    if (text::columns(title) <= w) return std::string(title);
    const size_t first = title.find_first_not_of(' ');
    // An all-blank title has no core to cut out; substr would throw on npos.
    if (first == std::string_view::npos) return std::string(text::fitColumns(title, w));
    std::string_view core = title.substr(first, title.find_last_not_of(' ') - first + 1);
    // Twenty blanks and "Save" in width 10 become "Save" with 3 blanks on each side.
    if (text::columns(core) <= w) return AlignText(core, width, AlignCenter);
    return std::string(text::fitColumns(core, w));
}

bool KeyIsAlpha(const term::Event& ev) {
    return (ev.ch >= U'a' && ev.ch <= U'z') || (ev.ch >= U'A' && ev.ch <= U'Z');
}

bool KeyIsNumeric(const term::Event& ev) {
    return ev.ch >= U'0' && ev.ch <= U'9';
}

bool KeyIsAlphaNumeric(const term::Event& ev) {
    return KeyIsAlpha(ev) || KeyIsNumeric(ev);
}

bool KeyIsSymbol(const term::Event& ev) {
    static constexpr std::u32string_view symbols = U"!@#$%^&*()-_=+[]{}|;:\"',<.>/?`~";
    // The escaped quote counts once and the literal's closing zero not at all; a change to the set
    // must change this number.
    static_assert(symbols.size() == 31);
    return ev.ch != 0 && symbols.find(ev.ch) != std::u32string_view::npos;
}

}  // namespace wendle
