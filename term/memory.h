// An in-memory terminal for tests: a cell grid to read back, a settable size and a
// script of input events.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "term/term.h"

namespace term {

class MemoryTerminal final : public Terminal {
  public:
    struct Cell {
        char32_t ch = U' ';
        Attribute fg = ColorDefault;
        Attribute bg = ColorDefault;
    };

    // A blank grid of width by height cells (negative sizes count as 0).
    MemoryTerminal(int width, int height);

    // Always succeeds; counts the take-overs.
    bool init(std::string* err) override;
    void close() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    // Blanks every cell in fg on bg, first taking up a size set by resize().
    void clear(Attribute fg, Attribute bg) override;
    void flush() override { ++flushCount_; }
    // The next scripted event, in the order pushed; Interrupt once the script is empty.
    // A scripted Resize also sets the size that the next clear() takes up.
    Event pollEvent() override;

    // The cell at (x, y); throws std::out_of_range outside the grid.
    const Cell& cell(int x, int y) const;
    // Row y as UTF-8 text, every cell's character; throws std::out_of_range outside.
    std::string row(int y) const;
    // All rows joined by '\n' (no trailing line feed).
    std::string text() const;

    // The size the next clear() takes up, as a window-size change would.
    void resize(int width, int height);

    void pushEvent(const Event& ev) { events_.push_back(ev); }
    void pushKey(Key key, uint8_t mod = 0);
    void pushChar(char32_t ch, uint8_t mod = 0);
    void pushResize(int width, int height);

    int colors() const override { return colors_; }
    void setColors(int n) { colors_ = n; }
    // Keeps what the program would send: the whole OSC 52 sequence.
    void copyToClipboard(std::string_view bytes) override;
    const std::string& clipboardSequence() const { return clipboard_; }

    int flushCount() const { return flushCount_; }
    int initCount() const { return initCount_; }
    bool active() const { return active_; }

  protected:
    void putCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) override;

  private:
    int width_;
    int height_;
    int pendingWidth_;
    int pendingHeight_;
    std::vector<Cell> cells_;
    std::deque<Event> events_;
    int flushCount_ = 0;
    int initCount_ = 0;
    bool active_ = false;
    int colors_ = 256;
    std::string clipboard_;
};

}  // namespace term
