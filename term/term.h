// The terminal cell grid: a small interface with an ncursesw backend (term/ncurses.h)
// for the real terminal and an in-memory backend (term/memory.h) for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// Colour attributes in 256-colour output: n (1..256) is palette entry n - 1, 0 is the
// terminal's own default colour.
using Attribute = uint16_t;
constexpr Attribute ColorDefault = 0;
constexpr Attribute ColorBlack = 1;
constexpr Attribute ColorRed = 2;
constexpr Attribute ColorGreen = 3;
constexpr Attribute ColorYellow = 4;
constexpr Attribute ColorBlue = 5;
constexpr Attribute ColorMagenta = 6;
constexpr Attribute ColorCyan = 7;
constexpr Attribute ColorWhite = 8;
// Added to a foreground or background colour: the cell is drawn in reverse video. The
// only way to mark a cell on a terminal without colours.
constexpr Attribute AttrReverse = 0x8000;

// 16-bit key codes. Control keys carry their control code; special keys count down from
// 0xFFFF. A plain character has key code 0 and its code point in Event::ch. The space bar
// gives KeySpace with ch ' ', so it matches either test.
using Key = uint16_t;
constexpr Key KeyCtrlA = 0x01;
constexpr Key KeyCtrlB = 0x02;
constexpr Key KeyCtrlC = 0x03;
constexpr Key KeyCtrlD = 0x04;
constexpr Key KeyCtrlE = 0x05;
constexpr Key KeyCtrlF = 0x06;
constexpr Key KeyBackspace = 0x08;
constexpr Key KeyTab = 0x09;
constexpr Key KeyEnter = 0x0D;
constexpr Key KeyCtrlR = 0x12;
constexpr Key KeyCtrlU = 0x15;
constexpr Key KeyCtrlW = 0x17;
constexpr Key KeyCtrlY = 0x19;
constexpr Key KeyCtrlZ = 0x1A;
constexpr Key KeyEsc = 0x1B;
constexpr Key KeySpace = 0x20;
constexpr Key KeyBackspace2 = 0x7F;
constexpr Key KeyHome = 0xFFFF - 14;
constexpr Key KeyEnd = 0xFFFF - 15;
constexpr Key KeyPgup = 0xFFFF - 16;
constexpr Key KeyPgdn = 0xFFFF - 17;
constexpr Key KeyArrowUp = 0xFFFF - 18;
constexpr Key KeyArrowDown = 0xFFFF - 19;
constexpr Key KeyArrowLeft = 0xFFFF - 20;
constexpr Key KeyArrowRight = 0xFFFF - 21;
constexpr Key KeyDelete = 0xFFFF - 9;
constexpr Key KeyInsert = 0xFFFF - 10;
// Text pasted while the terminal brackets pastes; the text is in Event::text, line breaks
// as line feeds.
constexpr Key KeyPaste = 0xFFFF - 40;
// A byte that is not part of valid UTF-8, in Event::text: a field takes it as that byte.
constexpr Key KeyInvalidByte = 0xFFFF - 41;
// An escape sequence of no key we know (a function key, or one the terminal description
// lacks): never text.
constexpr Key KeyUnknown = 0xFFFF - 42;

constexpr uint8_t ModAlt = 0x01;
constexpr uint8_t ModCtrl = 0x02;

// EventType::Key is scoped and cannot be mistaken for the Key type it seems to shadow.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class EventType { Key, Resize, Mouse, Error, Interrupt, Raw, None };
#pragma GCC diagnostic pop

enum class MouseAction { None, Click, WheelUp, WheelDown };

struct Event {
    EventType type = EventType::None;
    uint8_t mod = 0;
    Key key = 0;      // 0 for a plain character
    char32_t ch = 0;  // 0 for special keys
    int width = 0;    // new size, for Resize
    int height = 0;
    std::string text = {};  // for KeyPaste: the pasted bytes
    // For Mouse: the cell and what happened there.
    int x = 0;
    int y = 0;
    MouseAction mouse = MouseAction::None;
};

// What a cell shows in place of a character that must not reach the terminal
// (C0 and C1 controls, DEL, invalid code points, characters of no width).
constexpr char32_t Placeholder = U'\uFFFD';

// The right half of a two-column character: the cell after it holds this.
constexpr char32_t WideTail = 0x7FFFFFFF;

// Combining marks a cell keeps after its character; more are dropped.
constexpr int MaxMarks = 4;

// True for characters that may be written to the terminal as they are: not a C0 or C1
// control, DEL, surrogate or invalid code point, and one or two columns wide (judged the
// same whatever the process locale).
bool printable(char32_t ch);

// Columns a cell write of ch takes: 2 for a wide character, else 1 (a placeholder).
int cellColumns(char32_t ch);

// Decodes one UTF-8 character of s at pos and moves pos past it. An invalid, overlong,
// surrogate or truncated sequence yields U+FFFD and moves pos by one byte only.
// Requires pos < s.size().
char32_t decodeUtf8(std::string_view s, size_t& pos);

// Appends the UTF-8 form of ch to out; an invalid code point is written as U+FFFD.
void appendUtf8(std::string& out, char32_t ch);

// The OSC 52 sequence that puts bytes on the clipboard: ESC ] 52 ; c ; base64 BEL.
std::string osc52(std::string_view bytes);

class Terminal {
  public:
    virtual ~Terminal() = default;

    // Take over the terminal (full screen, raw input, 256 colours). On failure returns
    // false with the reason in *err.
    virtual bool init(std::string* err) = 0;
    // Give the terminal back as it was. Safe to call when not taken over.
    virtual void close() = 0;

    virtual int width() const = 0;
    virtual int height() const = 0;

    // Clear the back buffer to blanks with these colours, taking up a changed size.
    virtual void clear(Attribute fg, Attribute bg) = 0;
    // Set one cell of the back buffer; cells outside the grid are skipped. A character
    // that is not printable() is stored as Placeholder. A wide character takes this cell
    // and the next (WideTail); with no room for its right half it shows as Placeholder.
    // Overwriting either half of a wide character blanks the other half.
    void setCell(int x, int y, char32_t ch, Attribute fg, Attribute bg);
    // Add a combining mark to the character drawn at (x, y) (or to the wide character
    // whose right half is there); skipped outside the grid and past MaxMarks.
    void addMark(int x, int y, char32_t mark);
    // Show the back buffer.
    virtual void flush() = 0;
    // Where the terminal's own cursor shows at the next flush (a field being typed into);
    // every clear() hides it again. A backend without one ignores it.
    virtual void showCursor(int /*x*/, int /*y*/) {}
    // Colours the terminal shows: 0 when it has none or the user asked for none
    // (NO_COLOR), then draw with reverse video only.
    virtual int colors() const { return 256; }
    // Whether the terminal shows characters beyond ASCII (block characters, arrows): its
    // user's locale is a UTF-8 one. Drawings that have an ASCII form use it otherwise.
    virtual bool unicode() const { return true; }
    // Puts bytes on the system clipboard through the terminal (an OSC 52 sequence, the
    // bytes base64-encoded, so none of them reaches the terminal raw). Terminals that do
    // not support it ignore it.
    virtual void copyToClipboard(std::string_view /*bytes*/) {}
    // Block until the next event.
    virtual Event pollEvent() = 0;
    // The next event, or one of type None once `wait` has passed without one. A backend
    // without input of its own just waits.
    virtual Event pollEventFor(std::chrono::milliseconds wait);

  protected:
    // x and y are inside the grid and ch is printable or WideTail; the cell's marks go.
    virtual void putCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) = 0;
    // The character at (x, y), inside the grid. A backend that keeps no grid may leave
    // these two as they are: it then knows no wide characters' halves and no marks.
    virtual char32_t cellChar(int /*x*/, int /*y*/) const { return U' '; }
    // Appends a mark to the cell at (x, y), inside the grid; false when it holds MaxMarks.
    virtual bool putMark(int /*x*/, int /*y*/, char32_t /*mark*/) { return false; }

  private:
    // Blanks the other half of a wide character that a write at (x, y) breaks.
    void unpair(int x, int y, Attribute fg, Attribute bg);
};

}  // namespace term
