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
        char32_t ch = U' ';  // WideTail for the right half of a wide character
        Attribute fg = ColorDefault;
        Attribute bg = ColorDefault;
        std::u32string marks;  // combining marks drawn with ch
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
    // The next scripted event at once, or None when the script is empty.
    Event pollEventFor(std::chrono::milliseconds wait) override;

    // The cell at (x, y); throws std::out_of_range outside the grid.
    const Cell& cell(int x, int y) const;
    // Row y as UTF-8 text as a terminal shows it: every cell's character and marks, a
    // wide character once; throws std::out_of_range outside.
    std::string row(int y) const;
    // All rows joined by '\n' (no trailing line feed).
    std::string text() const;

    // The size the next clear() takes up, as a window-size change would.
    void resize(int width, int height);

    void pushEvent(const Event& ev) { events_.push_back(ev); }
    void pushKey(Key key, uint8_t mod = 0);
    void pushChar(char32_t ch, uint8_t mod = 0);
    void pushResize(int width, int height);
    void pushMouse(int x, int y, MouseAction a) {
        events_.push_back(Event{.type = EventType::Mouse, .x = x, .y = y, .mouse = a});
    }

    int colors() const override { return colors_; }
    void setColors(int n) { colors_ = n; }
    bool unicode() const override { return unicode_; }
    void setUnicode(bool on) { unicode_ = on; }
    // Keeps what the program would send: the whole OSC 52 sequence.
    void copyToClipboard(std::string_view bytes) override;
    const std::string& clipboardSequence() const { return clipboard_; }

    // The terminal's own cursor as last asked for since clear(); x is -1 when hidden.
    void showCursor(int x, int y) override {
        cursorX_ = x;
        cursorY_ = y;
    }
    int cursorX() const { return cursorX_; }
    int cursorY() const { return cursorY_; }

    int flushCount() const { return flushCount_; }
    int initCount() const { return initCount_; }
    bool active() const { return active_; }

  protected:
    void putCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) override;
    char32_t cellChar(int x, int y) const override { return cell(x, y).ch; }
    bool putMark(int x, int y, char32_t mark) override;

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
    bool unicode_ = true;
    std::string clipboard_;
    int cursorX_ = -1;
    int cursorY_ = -1;
};

}  // namespace term
