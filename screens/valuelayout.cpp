#include "screens/valuelayout.h"

#include <cstring>
#include <vector>

#include "term/term.h"
#include "text/width.h"

namespace {

constexpr size_t step = RowLayout::anchorStep;
// Marks kept on one character; a longer run goes on as characters of their own (each the
// placeholder), so no character is longer than a few hundred bytes.
constexpr int kMaxMarks = 32;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// One character as laid out: the bytes it takes and what it shows.
struct Glyph {
    size_t len = 1;
    char32_t ch = U' ';
    int cols = 1;
    bool tab = false;
    bool lineFeed = false;
};

// The character at p, ending at limit at the latest.
Glyph readGlyph(std::string_view d, size_t p, size_t limit) {
    const auto c = static_cast<unsigned char>(d[p]);
    if (c == '\n') return Glyph{.lineFeed = true};
    if (c == '\t') return Glyph{.tab = true};
    const std::string_view s = d.substr(0, limit);
    Glyph g;
    size_t q = p;
    if (c < 0x80) {
        ++q;
        g.ch = c < 0x20 || c == 0x7F ? term::Placeholder : c;
    } else {
        g.ch = text::decodeAt(s, q);
        const int w = text::charColumns(g.ch);
        g.cols = w == 2 ? 2 : 1;
        // A mark with nothing before it, a control or a character of no width.
        if (w <= 0) g.ch = term::Placeholder;
    }
    for (int m = 0; m < kMaxMarks && q < limit; ++m) {
        if (static_cast<unsigned char>(d[q]) < 0x80) break;  // ASCII is never a mark
        size_t r = q;
        if (text::charColumns(text::decodeAt(s, r)) != 0) break;
        q = r;
    }
    g.len = q - p;
    return g;
}

// The k-th anchor: the first character boundary at or after k steps, past the marks
// that ride on the character before it. The 0th is the start.
size_t anchorAt(std::string_view d, size_t k) {
    // Marks at the very start have no character to ride on.
    if (k == 0) return 0;
    size_t a = k * step;
    if (a >= d.size()) return d.size();
    for (int i = 0; i < 3 && a < d.size() && isContinuation(static_cast<unsigned char>(d[a])); ++i)
        ++a;
    for (int m = 0; m < kMaxMarks && a < d.size(); ++m) {
        if (static_cast<unsigned char>(d[a]) < 0x80) break;
        size_t r = a;
        if (text::charColumns(text::decodeAt(d, r)) != 0) break;
        a = r;
    }
    return a;
}

// The first anchor after p.
size_t nextAnchor(std::string_view d, size_t p) {
    const size_t a = anchorAt(d, p / step);
    return a > p ? a : anchorAt(d, p / step + 1);
}

bool lineFeedIn(std::string_view d, size_t from, size_t to) {
    return to > from && memchr(d.data() + from, '\n', to - from) != nullptr;
}

}  // namespace

// Rows start at the text's start, after each line feed, and, inside a line that has run a
// whole anchor step without one, at each anchor: so a line of any length is laid out
// from a place at most a few steps back, and ordinary lines are never cut. Characters
// are cut at anchors (only a run of marks can reach across one), so a row never steps
// over one.
size_t RowLayout::rowEnd(std::string_view d, size_t pos) const {
    size_t anchor = nextAnchor(d, pos);
    const int quarter = width_ - width_ / 4;
    size_t breakAt = 0;  // just after a blank in the row's last quarter
    int col = 0;
    size_t p = pos;
    while (p < d.size()) {
        if (p >= anchor) {
            if (!lineFeedIn(d, anchor - step, anchor)) return p;
            anchor = nextAnchor(d, p);
        }
        const Glyph g = readGlyph(d, p, anchor);
        if (g.lineFeed) return p + 1;
        const bool fits = g.tab ? col < width_ : col + g.cols <= width_;
        if (!fits) {
            if (col == 0) return p + g.len;  // a wide character in a row of one column
            if (wordWrap_) {
                if (d[p] == ' ') return p + 1;  // left hanging past the edge
                if (breakAt > pos) return breakAt;
            }
            return p;
        }
        if (wordWrap_ && d[p] == ' ' && col >= quarter) breakAt = p + 1;
        col = g.tab ? std::min(width_, (col / 8 + 1) * 8) : col + g.cols;
        p += g.len;
    }
    return d.size();
}

void RowLayout::forEachCell(std::string_view d, size_t pos, size_t end,
                            const std::function<void(const Cell&)>& fn) const {
    size_t anchor = nextAnchor(d, pos);
    int col = 0;
    size_t p = pos;
    end = std::min(end, d.size());
    while (p < end) {
        if (p >= anchor) anchor = nextAnchor(d, p);
        const Glyph g = readGlyph(d, p, anchor);
        if (g.lineFeed) return;
        const int next = g.tab ? std::min(width_, (col / 8 + 1) * 8) : col + g.cols;
        if (col < width_) fn(Cell{p, g.len, col, next - col, g.ch});
        col = next;
        p += g.len;
    }
}

size_t RowLayout::segmentStart(std::string_view d, size_t q) const {
    const size_t window = 3 * step;
    const size_t from = q > window ? q - window : 0;
    size_t lineStart = 0;
    bool known = from == 0;
    if (q > from) {
        if (const void* nl = memrchr(d.data() + from, '\n', q - from)) {
            lineStart = static_cast<size_t>(static_cast<const char*>(nl) - d.data()) + 1;
            known = true;
        }
    }
    const size_t k = q / step;
    if (k == 0) return lineStart;
    size_t a = anchorAt(d, k);
    if (a > q) a = k == 1 ? 0 : anchorAt(d, k - 1);
    // Without a line feed in the window the line started more than a step before a.
    if (!known) return a;
    return a >= lineStart + step ? a : lineStart;
}

size_t RowLayout::rowContaining(std::string_view d, size_t q) const {
    if (q >= d.size()) return d.size();
    size_t row = segmentStart(d, q);
    for (;;) {
        const size_t next = rowEnd(d, row);
        if (next > q || next == row) return row;
        row = next;
    }
}

size_t RowLayout::rowsBefore(std::string_view d, size_t pos, size_t n) const {
    pos = std::min(pos, d.size());
    std::vector<size_t> starts;
    while (n > 0 && pos > 0) {
        const size_t seg = segmentStart(d, pos - 1);
        starts.clear();
        for (size_t r = seg; r < pos;) {
            starts.push_back(r);
            const size_t next = rowEnd(d, r);
            if (next == r) break;
            r = next;
        }
        if (starts.size() >= n) return starts[starts.size() - n];
        n -= starts.size();
        pos = seg;
    }
    return pos;
}

size_t RowLayout::lastTop(std::string_view d, size_t rows) const {
    if (d.empty()) return 0;
    const size_t last = rowContaining(d, d.size() - 1);
    return rows > 1 ? rowsBefore(d, last, rows - 1) : last;
}
