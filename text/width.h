// Display widths of UTF-8 text as a terminal lays it out: wide characters take two
// columns, combining marks ride on the character before them, and everything that must
// not reach the terminal as it is (controls, characters of no width, invalid bytes) takes
// the one column of its placeholder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Columns of one code point as a terminal gives them: 1 or 2 for a character drawn as it
// is, 0 for a combining mark (drawn with the character before it), -1 for one that shows
// as the placeholder (C0 and C1 controls, DEL, surrogates, invalid code points,
// characters of no width that are not marks). The same whatever the process locale.
int charColumns(char32_t ch);

// True for a code point that joins the character before it (charColumns() == 0).
inline bool isCombining(char32_t ch) {
    return charColumns(ch) == 0;
}

// One character as drawn: a base code point with the marks that follow it. An invalid
// byte is a character of its own (ch U+FFFD, one byte long).
struct Glyph {
    size_t pos = 0;   // first byte in the text
    size_t len = 0;   // bytes, the marks included
    char32_t ch = 0;  // the base code point, U+FFFD for an invalid byte
    int columns = 1;  // 1 or 2; a placeholder counts one
};

// Decodes one code point of s at pos and moves pos past it; an invalid, overlong,
// surrogate or truncated sequence yields U+FFFD and moves pos by one byte.
// Requires pos < s.size().
char32_t decodeAt(std::string_view s, size_t& pos);

// The character starting at pos (pos < s.size()): its base and every mark after it. A mark
// with nothing before it is a character of its own, shown as the placeholder.
Glyph glyphAt(std::string_view s, size_t pos);

// The start of the character that ends at pos (0 < pos <= s.size()); marks go with their
// base character, an invalid byte stands alone.
size_t glyphStartBefore(std::string_view s, size_t pos);

// pos when a character starts there (or pos is the end), else the end of the character
// pos lies inside: an edit can join bytes into one character (a base typed before a mark,
// the halves of a sequence meeting when what was between them goes).
size_t glyphBoundaryAtOrAfter(std::string_view s, size_t pos);

// Columns of the whole text.
size_t columns(std::string_view s);

// The longest start of s that fits in `cols` columns, whole characters only.
std::string_view fitColumns(std::string_view s, size_t cols);

// The longest end of s that fits in `cols` columns, whole characters only.
std::string_view fitColumnsFromEnd(std::string_view s, size_t cols);

// s when it fits in cols columns, else its longest start that leaves room for "..." and
// then "..." (just the dots that fit when cols < 3). Never splits a character.
std::string cutWithEllipsis(std::string_view s, size_t cols);

// s padded with blanks to `cols` columns (unchanged when it is as wide or wider).
std::string padColumns(std::string_view s, size_t cols);

// s without a character cut short at its end (a UTF-8 sequence missing its last bytes).
std::string_view wholeCharacters(std::string_view s);

}  // namespace text
