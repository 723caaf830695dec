#include "term/term.h"

#include <thread>

#include "text/base64.h"

#include "text/width.h"

#include "text/utf8.h"

namespace term {

bool printable(char32_t ch) {
    const int w = text::charColumns(ch);
    return w == 1 || w == 2;
}

int cellColumns(char32_t ch) {
    return text::charColumns(ch) == 2 ? 2 : 1;
}

void Terminal::unpair(int x, int y, Attribute fg, Attribute bg) {
    const char32_t old = cellChar(x, y);
    if (old == WideTail && x > 0) {
        putCell(x - 1, y, U' ', fg, bg);
    } else if (x + 1 < width() && cellChar(x + 1, y) == WideTail) {
        putCell(x + 1, y, U' ', fg, bg);
    }
}

void Terminal::setCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    const int w = text::charColumns(ch);
    if (w == 2 && x + 1 < width()) {
        unpair(x, y, fg, bg);
        unpair(x + 1, y, fg, bg);
        putCell(x, y, ch, fg, bg);
        putCell(x + 1, y, WideTail, fg, bg);
        return;
    }
    unpair(x, y, fg, bg);
    putCell(x, y, w == 1 ? ch : Placeholder, fg, bg);
}

Event Terminal::pollEventFor(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    return Event{};
}

void Terminal::addMark(int x, int y, char32_t mark) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    if (text::charColumns(mark) != 0) return;
    if (cellChar(x, y) == WideTail && x > 0) --x;
    (void)putMark(x, y, mark);
}

char32_t decodeUtf8(std::string_view s, size_t& pos) {
    const text::Decoded d = text::decodeUtf8(s, pos);
    pos += d.len;
    return d.invalid ? Placeholder : d.cp;
}

void appendUtf8(std::string& out, char32_t ch) {
    text::appendUtf8(out, ch);
}

}  // namespace term

namespace term {

std::string osc52(std::string_view bytes) {
    return "\x1b]52;c;" + text::base64(bytes) + "\x07";
}

}  // namespace term
