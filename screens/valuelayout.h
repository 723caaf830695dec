// Rows of a text as the value view lays them out: by display width (wide characters take
// two columns, combining marks stay on their base, a tab goes on to the next multiple of
// 8, anything unprintable is the placeholder), wrapped at the row's width, by words or by
// characters. Rows are found from any row start forwards and from any row start
// backwards, reading no more than a few screens' worth, however long the text or its
// lines: so only the rows on screen are ever laid out.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

class RowLayout {
  public:
    // Text rows never run past one of these offsets in a line that has gone a whole step
    // without a line feed, so the row before any offset is found by reading back at most
    // a few steps.
    static constexpr size_t anchorStep = 16384;

    RowLayout(int width, bool wordWrap) : width_(width < 1 ? 1 : width), wordWrap_(wordWrap) {}

    int width() const { return width_; }
    bool wordWrap() const { return wordWrap_; }

    // Start of the row after the one starting at pos; the text's size for the last row.
    size_t rowEnd(std::string_view d, size_t pos) const;
    // Start of the row that holds byte q (q < d.size()); d.size() itself for q past it.
    size_t rowContaining(std::string_view d, size_t q) const;
    // Start of the row n rows before the one starting at pos (0 when there are fewer).
    size_t rowsBefore(std::string_view d, size_t pos, size_t n) const;
    // The top row that shows the text's last row at the foot of `rows` rows.
    size_t lastTop(std::string_view d, size_t rows) const;

    // One cell of a row as drawn: the bytes it shows (a character with its marks, a tab),
    // its first column and width, and the character (the placeholder for anything not
    // printable; a blank for a tab). Cells past the row's width (a blank left hanging at
    // a word break) are not reported.
    struct Cell {
        size_t pos;
        size_t len;
        int col;
        int cols;
        char32_t ch;
    };
    // Reports the cells of the row [pos, end), end from rowEnd(d, pos).
    void forEachCell(std::string_view d, size_t pos, size_t end,
                     const std::function<void(const Cell&)>& fn) const;

  private:
    // Start of the stretch of rows laid out from a known place that holds byte q: its
    // line's start, or an anchor a whole step into the line.
    size_t segmentStart(std::string_view d, size_t q) const;

    int width_;
    bool wordWrap_;
};
