#include "text/width.h"

#include "text/utf8.h"

#include <algorithm>
#include <cwchar>

#include <locale.h>

namespace text {

namespace {

constexpr char32_t kPlaceholder = U'\uFFFD';

// One UTF-8 character-type locale for the whole process, so that widths do not depend on
// whatever locale the program (or ncurses) selected.
locale_t utf8Locale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t{});
            if (l != locale_t{}) return l;
        }
        return locale_t{};
    }();
    return loc;
}

// Characters of no width that are not marks: they join nothing, so they would vanish or
// reorder text unseen (zero-width spaces and joiners, direction marks and overrides, the
// byte-order mark, invisible operators, interlinear annotation, tags).
bool invisibleFormat(char32_t ch) {
    return (ch >= 0x200B && ch <= 0x200F) || (ch >= 0x2028 && ch <= 0x202E) ||
           (ch >= 0x2060 && ch <= 0x206F) || ch == 0xFEFF || ch == 0x061C || ch == 0x180E ||
           (ch >= 0xFFF9 && ch <= 0xFFFB) || (ch >= 0xE0000 && ch <= 0xE007F);
}

}  // namespace

int charColumns(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F) return -1;
    if (ch < 0x7F) return 1;
    if (ch <= 0x9F) return -1;
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) return -1;
    if (ch == kPlaceholder) return 1;
    if (invisibleFormat(ch)) return -1;
    locale_t loc = utf8Locale();
    // Without any UTF-8 locale only Latin-1 is known to be one column.
    if (loc == locale_t{}) return ch <= 0xFF ? 1 : -1;
    locale_t old = uselocale(loc);
    const int w = wcwidth(static_cast<wchar_t>(ch));
    uselocale(old);
    return w >= 0 && w <= 2 ? w : -1;
}

char32_t decodeAt(std::string_view s, size_t& pos) {
    const Decoded d = decodeUtf8(s, pos);
    pos += d.len;
    return d.invalid ? kPlaceholder : d.cp;
}

Glyph glyphAt(std::string_view s, size_t pos) {
    Glyph g;
    g.pos = pos;
    size_t p = pos;
    g.ch = decodeAt(s, p);
    const int w = charColumns(g.ch);
    g.columns = w == 2 ? 2 : 1;
    // A mark standing first has nothing to ride on: a character (placeholder) of its own,
    // and the marks after it go with it.
    if (w <= 0) g.ch = kPlaceholder;
    while (p < s.size()) {
        size_t q = p;
        const char32_t next = decodeAt(s, q);
        if (charColumns(next) != 0) break;
        p = q;
    }
    g.len = p - pos;
    return g;
}

namespace {

// The start of the code point that ends at pos: a lead byte at most three bytes back
// whose sequence ends exactly there, else the one byte before pos (invalid on its own).
size_t codePointStartBefore(std::string_view s, size_t pos, char32_t& cp) {
    for (size_t back = 1; back <= 4 && back <= pos; ++back) {
        const size_t j = pos - back;
        const auto b = static_cast<unsigned char>(s[j]);
        if ((b & 0xC0) == 0x80) continue;
        size_t p = j;
        const char32_t c = decodeAt(s, p);
        if (p == pos) {
            cp = c;
            return j;
        }
        break;
    }
    cp = kPlaceholder;
    return pos - 1;
}

}  // namespace

size_t glyphStartBefore(std::string_view s, size_t pos) {
    char32_t cp = 0;
    size_t start = codePointStartBefore(s, pos, cp);
    // Marks go with the character before them, so keep going back to it.
    while (charColumns(cp) == 0 && start > 0) start = codePointStartBefore(s, start, cp);
    return start;
}

size_t glyphBoundaryAtOrAfter(std::string_view s, size_t pos) {
    if (pos == 0 || pos >= s.size()) return std::min(pos, s.size());
    // An ASCII byte always starts a character (it is neither a continuation nor a mark),
    // so the walk starts at the nearest one before pos, or at the start.
    size_t anchor = pos;
    while (anchor > 0 && static_cast<unsigned char>(s[anchor - 1]) >= 0x80) --anchor;
    anchor = anchor > 0 ? anchor - 1 : 0;
    size_t p = anchor;
    while (p < pos) p += glyphAt(s, p).len;
    return p;
}

size_t columns(std::string_view s) {
    size_t n = 0;
    for (size_t pos = 0; pos < s.size();) {
        const Glyph g = glyphAt(s, pos);
        n += static_cast<size_t>(g.columns);
        pos += g.len;
    }
    return n;
}

std::string_view fitColumns(std::string_view s, size_t cols) {
    size_t used = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        const Glyph g = glyphAt(s, pos);
        if (used + static_cast<size_t>(g.columns) > cols) break;
        used += static_cast<size_t>(g.columns);
        pos += g.len;
    }
    return s.substr(0, pos);
}

std::string_view fitColumnsFromEnd(std::string_view s, size_t cols) {
    size_t used = 0;
    size_t pos = s.size();
    while (pos > 0) {
        const size_t start = glyphStartBefore(s, pos);
        const Glyph g = glyphAt(s, start);
        if (used + static_cast<size_t>(g.columns) > cols) break;
        used += static_cast<size_t>(g.columns);
        pos = start;
    }
    return s.substr(pos);
}

std::string cutWithEllipsis(std::string_view s, size_t cols) {
    if (columns(s) <= cols) return std::string(s);
    if (cols < 3) return std::string(cols, '.');
    std::string out(fitColumns(s, cols - 3));
    out += "...";
    return out;
}

std::string padColumns(std::string_view s, size_t cols) {
    std::string out(s);
    const size_t w = columns(s);
    if (w < cols) out.append(cols - w, ' ');
    return out;
}

std::string_view wholeCharacters(std::string_view s) {
    // A sequence is at most four bytes: look back over the last three for its lead byte.
    for (size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back && c >= 0xC0 ? s.substr(0, s.size() - back) : s;
    }
    return s;
}

}  // namespace text
