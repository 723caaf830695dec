/*
 * Keeps a character grid and a queue of scripted events in memory, so that drawing can be read
 * back and input replayed without a real terminal. Drawing writes straight into the grid, with no
 * back buffer: a cell reads as changed before any flush(). A new size, whether set directly or by
 * a polled Resize event, stays pending until clear(), which alone reallocates the grid.
 */
#include "term/memory.h"

#include "text/base64.h"

#include <algorithm>
#include <stdexcept>

namespace term {

// The initialisers run in the header's declaration order, so the clamped width_ and height_ are
// ready before the pending size and cells_ use them.
MemoryTerminal::MemoryTerminal(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pendingWidth_(width_),
      pendingHeight_(height_),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

bool MemoryTerminal::init(std::string* /*err*/) {
    ++initCount_;
    active_ = true;
    return true;
}

void MemoryTerminal::close() {
    active_ = false;
}

void MemoryTerminal::clear(Attribute fg, Attribute bg) {
    // Size and grid change together here, because every index is computed from width_.
    width_ = pendingWidth_;
    height_ = pendingHeight_;
    cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_),
                  Cell{U' ', fg, bg, {}});
    cursorX_ = cursorY_ = -1;
}

Event MemoryTerminal::pollEvent() {
    if (events_.empty()) return Event{.type = EventType::Interrupt};
    Event ev = events_.front();
    events_.pop_front();
    if (ev.type == EventType::Resize) resize(ev.width, ev.height);
    return ev;
}

Event MemoryTerminal::pollEventFor(std::chrono::milliseconds /*wait*/) {
    // Checked first, as pollEvent() would answer an empty script with Interrupt rather than None.
    if (events_.empty()) return Event{};
    return pollEvent();
}

const MemoryTerminal::Cell& MemoryTerminal::cell(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw std::out_of_range("MemoryTerminal::cell outside the grid");
    }
    // Rows lie one after another: in a grid 80 wide, (3, 2) is index 2 * 80 + 3 = 163.
    return cells_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

std::string MemoryTerminal::row(int y) const {
    if (y < 0 || y >= height_) throw std::out_of_range("MemoryTerminal::row outside the grid");
    std::string out;
    for (int x = 0; x < width_; ++x) {
        const Cell& c = cell(x, y);
        if (c.ch == WideTail) continue;
        appendUtf8(out, c.ch);
        for (char32_t m : c.marks) appendUtf8(out, m);
    }
    return out;
}

std::string MemoryTerminal::text() const {
    std::string out;
    for (int y = 0; y < height_; ++y) {
        if (y > 0) out.push_back('\n');
        out += row(y);
    }
    return out;
}

void MemoryTerminal::resize(int width, int height) {
    pendingWidth_ = std::max(width, 0);
    pendingHeight_ = std::max(height, 0);
}

void MemoryTerminal::pushKey(Key key, uint8_t mod) {
    events_.push_back(Event{.type = EventType::Key, .mod = mod, .key = key});
}

void MemoryTerminal::pushChar(char32_t ch, uint8_t mod) {
    // The space bar comes as KeySpace from the real terminal too.
    const Key key = ch == U' ' ? KeySpace : 0;
    events_.push_back(Event{.type = EventType::Key, .mod = mod, .key = key, .ch = ch});
}

void MemoryTerminal::pushResize(int width, int height) {
    events_.push_back(Event{.type = EventType::Resize, .width = width, .height = height});
}

void MemoryTerminal::copyToClipboard(std::string_view bytes) {
    clipboard_ = osc52(bytes);
}

// Unlike cell(), this does not check the position, so the caller must keep it inside the grid.
// Marks on the old character go with it.
void MemoryTerminal::putCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) {
    cells_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] =
        Cell{ch, fg, bg, {}};
}

bool MemoryTerminal::putMark(int x, int y, char32_t mark) {
    Cell& c = cells_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    // A full cell is left as it was.
    if (c.marks.size() >= static_cast<size_t>(MaxMarks)) return false;
    c.marks.push_back(mark);
    return true;
}

}  // namespace term
