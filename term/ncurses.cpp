#include "term/ncurses.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <curses.h>

namespace term {

namespace {

struct Cell {
    char32_t ch = 0;  // 0 in the front buffer: not known to be on the screen
    Attribute fg = ColorDefault;
    Attribute bg = ColorDefault;
    char32_t marks[MaxMarks] = {};  // combining marks, 0 after the last
    bool operator==(const Cell&) const = default;
};

// Wide-character output needs a UTF-8 character type; keep the user's locale when it is
// one, else fall back to the built-in one. Only LC_CTYPE, so number formatting elsewhere
// is not touched.
void selectUtf8Output() {
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    if (cs != nullptr && std::strcmp(cs, "UTF-8") == 0) return;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (setlocale(LC_CTYPE, name) != nullptr) return;
    }
}

// Key codes of our own for sequences the terminal description may lack.
constexpr int kCtrlLeft = KEY_MAX + 1;
constexpr int kCtrlRight = KEY_MAX + 2;
constexpr int kPasteStart = KEY_MAX + 3;
constexpr int kPasteEnd = KEY_MAX + 4;

// Ctrl with the arrows as xterm-like terminals (and tmux) send them, and the brackets
// around a paste.
void defineKeys() {
    for (const char* seq : {"\033[1;5D", "\033[5D", "\033Od"}) define_key(seq, kCtrlLeft);
    for (const char* seq : {"\033[1;5C", "\033[5C", "\033Oc"}) define_key(seq, kCtrlRight);
    for (const char* cap : {"kLFT5", "kRIT5"}) {
        const char* seq = tigetstr(cap);
        if (seq != nullptr && seq != reinterpret_cast<char*>(-1)) {
            define_key(seq, cap[1] == 'L' ? kCtrlLeft : kCtrlRight);
        }
    }
    define_key("\033[200~", kPasteStart);
    define_key("\033[201~", kPasteEnd);
}

// Bracketed paste on or off; written straight to the terminal, after ncurses' own output.
void bracketPaste(bool on) {
    std::fputs(on ? "\033[?2004h" : "\033[?2004l", stdout);
    std::fflush(stdout);
}

}  // namespace

struct NcursesTerminal::Impl {
    SCREEN* screen = nullptr;
    bool active = false;
    int w = 0;
    int h = 0;
    std::vector<Cell> back;
    std::vector<Cell> front;
    bool colors = false;
    int colorCount = 0;
    bool defaultColors = false;
    int maxPairs = 0;
    short nextPair = 1;
    std::map<uint32_t, short> pairs;

    void resizeBuffers(int nw, int nh) {
        w = nw > 0 ? nw : 0;
        h = nh > 0 ? nh : 0;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        back.assign(n, Cell{U' ', ColorDefault, ColorDefault});
        front.assign(n, Cell{});
    }

    // Colour n is palette entry n - 1; 0 (or an entry the terminal lacks) is the default.
    short colorIndex(Attribute a, short fallback) const {
        if (a == ColorDefault || a - 1 >= COLORS) return defaultColors ? -1 : fallback;
        return static_cast<short>(a - 1);
    }

    // Pairs are allocated on first use; once the terminal's pairs run out the default
    // pair is used.
    short pairFor(Attribute fg, Attribute bg) {
        if (!colors || (fg == ColorDefault && bg == ColorDefault && defaultColors)) return 0;
        const uint32_t key = (static_cast<uint32_t>(fg) << 16) | bg;
        if (auto it = pairs.find(key); it != pairs.end()) return it->second;
        if (nextPair >= maxPairs) return 0;
        const short p = nextPair++;
        init_pair(p, colorIndex(fg, COLOR_WHITE), colorIndex(bg, COLOR_BLACK));
        pairs.emplace(key, p);
        return p;
    }

    void takeOver() {
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
        nodelay(stdscr, FALSE);
        // Clicks and the wheel; no motion events, so the terminal keeps its own selection
        // with Shift held.
        mousemask(BUTTON1_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
        mouseinterval(0);
        // NO_COLOR: not a single colour sequence, so colours are not even set up.
        if (has_colors() && std::getenv("NO_COLOR") == nullptr) {
            colors = start_color() == OK;
            defaultColors = colors && use_default_colors() == OK;
            maxPairs = COLOR_PAIRS < 32767 ? COLOR_PAIRS : 32767;
            colorCount = colors ? COLORS : 0;
        }
        active = true;
    }
};

NcursesTerminal::NcursesTerminal() : impl_(std::make_unique<Impl>()) {}

NcursesTerminal::~NcursesTerminal() {
    close();
    if (impl_->screen != nullptr) delscreen(impl_->screen);
}

bool NcursesTerminal::init(std::string* err) {
    auto fail = [&](std::string msg) {
        if (err != nullptr) *err = std::move(msg);
        return false;
    };
    Impl& m = *impl_;
    if (m.active) return true;
    if (m.screen != nullptr) {
        // Back from close(): the next refresh restores the program's terminal modes.
        set_term(m.screen);
        reset_prog_mode();
        clearok(curscr, TRUE);
        refresh();
        bracketPaste(true);
        m.active = true;
        m.resizeBuffers(COLS, LINES);
        return true;
    }
    const char* termName = std::getenv("TERM");
    if (termName == nullptr || *termName == '\0')
        return fail("terminal not supported: TERM is not set");
    if (isatty(STDIN_FILENO) == 0) return fail("standard input is not a terminal");
    if (isatty(STDOUT_FILENO) == 0) return fail("standard output is not a terminal");
    selectUtf8Output();
    m.screen = newterm(nullptr, stdout, stdin);
    if (m.screen == nullptr) {
        return fail(std::string("terminal not supported: unknown terminal type \"") + termName +
                    "\"");
    }
    set_term(m.screen);
    // A terminal that cannot place the cursor would show a garbled screen.
    const char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
        endwin();
        delscreen(m.screen);
        m.screen = nullptr;
        return fail(std::string("terminal not supported: \"") + termName +
                    "\" cannot move the cursor");
    }
    m.takeOver();
    defineKeys();
    bracketPaste(true);
    m.resizeBuffers(COLS, LINES);
    return true;
}

int NcursesTerminal::colors() const {
    return impl_->colorCount;
}

void NcursesTerminal::copyToClipboard(std::string_view bytes) {
    if (!impl_->active) return;
    const std::string seq = osc52(bytes);
    fflush(stdout);
    size_t done = 0;
    while (done < seq.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, seq.data() + done, seq.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing to be done: the copy is a convenience
        done += static_cast<size_t>(n);
    }
}

void NcursesTerminal::close() {
    if (!impl_->active) return;
    bracketPaste(false);
    endwin();
    impl_->active = false;
}

int NcursesTerminal::width() const {
    return impl_->w;
}
int NcursesTerminal::height() const {
    return impl_->h;
}

void NcursesTerminal::clear(Attribute fg, Attribute bg) {
    Impl& m = *impl_;
    if (m.active && (COLS != m.w || LINES != m.h)) {
        m.resizeBuffers(COLS, LINES);
        clearok(curscr, TRUE);
    }
    std::fill(m.back.begin(), m.back.end(), Cell{U' ', fg, bg});
}

void NcursesTerminal::putCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) {
    Impl& m = *impl_;
    m.back[static_cast<size_t>(y) * static_cast<size_t>(m.w) + static_cast<size_t>(x)] =
        Cell{ch, fg, bg, {}};
}

char32_t NcursesTerminal::cellChar(int x, int y) const {
    const Impl& m = *impl_;
    return m.back[static_cast<size_t>(y) * static_cast<size_t>(m.w) + static_cast<size_t>(x)].ch;
}

bool NcursesTerminal::putMark(int x, int y, char32_t mark) {
    Impl& m = *impl_;
    Cell& c = m.back[static_cast<size_t>(y) * static_cast<size_t>(m.w) + static_cast<size_t>(x)];
    for (char32_t& slot : c.marks) {
        if (slot == 0) {
            slot = mark;
            return true;
        }
    }
    return false;
}

void NcursesTerminal::flush() {
    Impl& m = *impl_;
    if (!m.active) return;
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < m.w; ++x) {
            const size_t i =
                static_cast<size_t>(y) * static_cast<size_t>(m.w) + static_cast<size_t>(x);
            const Cell& c = m.back[i];
            // The right half is drawn with its left half.
            if (c.ch == WideTail) continue;
            const bool wide = x + 1 < m.w && m.back[i + 1].ch == WideTail;
            if (c == m.front[i] && (!wide || m.back[i + 1] == m.front[i + 1])) continue;
            // Only printable characters and marks ever reach the back buffer (setCell,
            // addMark), so nothing written here can form a control sequence.
            wchar_t wstr[MaxMarks + 2] = {static_cast<wchar_t>(c.ch)};
            int n = 1;
            for (char32_t mark : c.marks) {
                if (mark == 0) break;
                wstr[n++] = static_cast<wchar_t>(mark);
            }
            wstr[n] = L'\0';
            cchar_t cc;
            const attr_t attr = ((c.fg | c.bg) & AttrReverse) ? A_REVERSE : A_NORMAL;
            const auto plain = static_cast<Attribute>(~AttrReverse);
            setcchar(&cc, wstr, attr, m.pairFor(c.fg & plain, c.bg & plain), nullptr);
            mvadd_wch(y, x, &cc);  // ERR at the bottom-right cell is expected: no scrolling
            m.front[i] = c;
            if (wide) m.front[i + 1] = m.back[i + 1];
        }
    }
    refresh();
}

namespace {

Event keyEvent(Key key, char32_t ch, uint8_t mod) {
    return Event{.type = EventType::Key, .mod = mod, .key = key, .ch = ch};
}

// A character or control code read by get_wch.
Event fromChar(wint_t c, uint8_t mod) {
    switch (c) {
        case L'\r':
        case L'\n':
            return keyEvent(KeyEnter, 0, mod);
        case L' ':
            return keyEvent(KeySpace, U' ', mod);
        case 0x7F:
            return keyEvent(KeyBackspace2, 0, mod);
        default:
            break;
    }
    if (c < 0x20) return keyEvent(static_cast<Key>(c), 0, mod);
    return keyEvent(0, static_cast<char32_t>(c), mod);
}

// A function key read by get_wch; false for keys without a code of ours.
bool fromFunctionKey(wint_t c, uint8_t mod, Event* ev) {
    switch (c) {
        case KEY_ENTER:
            *ev = keyEvent(KeyEnter, 0, mod);
            return true;
        case KEY_BACKSPACE:
            *ev = keyEvent(KeyBackspace2, 0, mod);
            return true;
        case KEY_UP:
            *ev = keyEvent(KeyArrowUp, 0, mod);
            return true;
        case KEY_DOWN:
            *ev = keyEvent(KeyArrowDown, 0, mod);
            return true;
        case KEY_LEFT:
            *ev = keyEvent(KeyArrowLeft, 0, mod);
            return true;
        case KEY_RIGHT:
            *ev = keyEvent(KeyArrowRight, 0, mod);
            return true;
        case KEY_HOME:
            *ev = keyEvent(KeyHome, 0, mod);
            return true;
        case KEY_END:
            *ev = keyEvent(KeyEnd, 0, mod);
            return true;
        case KEY_PPAGE:
            *ev = keyEvent(KeyPgup, 0, mod);
            return true;
        case KEY_NPAGE:
            *ev = keyEvent(KeyPgdn, 0, mod);
            return true;
        case KEY_DC:
            *ev = keyEvent(KeyDelete, 0, mod);
            return true;
        case kCtrlLeft:
            *ev = keyEvent(KeyArrowLeft, 0, static_cast<uint8_t>(mod | ModCtrl));
            return true;
        case kCtrlRight:
            *ev = keyEvent(KeyArrowRight, 0, static_cast<uint8_t>(mod | ModCtrl));
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace {

// The text up to the closing bracket of a paste, as it came; a line break the terminal
// sent as a carriage return (or CR LF) becomes one line feed.
Event readPaste() {
    Event ev = keyEvent(KeyPaste, 0, 0);
    bool afterCR = false;
    for (;;) {
        wint_t c = 0;
        const int r = get_wch(&c);
        if (r == ERR) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == KEY_CODE_YES) {
            if (c == kPasteEnd) break;
            if (c == KEY_ENTER) ev.text.push_back('\n');
            afterCR = false;
            continue;
        }
        if (c == L'\r') {
            ev.text.push_back('\n');
            afterCR = true;
            continue;
        }
        if (c == L'\n' && afterCR) {
            afterCR = false;
            continue;
        }
        afterCR = false;
        appendUtf8(ev.text, static_cast<char32_t>(c));
    }
    return ev;
}

}  // namespace

Event NcursesTerminal::pollEvent() {
    return poll(-1);
}

Event NcursesTerminal::pollEventFor(std::chrono::milliseconds wait) {
    return poll(static_cast<int>(std::max<long long>(0, wait.count())));
}

Event NcursesTerminal::poll(int wait) {
    Impl& m = *impl_;
    for (;;) {
        if (!m.active) return Event{.type = EventType::Error};
        wint_t c = 0;
        timeout(wait);
        errno = 0;
        int r = get_wch(&c);
        timeout(-1);
        if (r == ERR) {
            if (errno == EINTR) continue;
            if (wait >= 0) return Event{};  // no input in time
            return Event{.type = EventType::Error};
        }
        if (r == KEY_CODE_YES && c == KEY_RESIZE) {
            return Event{.type = EventType::Resize, .width = COLS, .height = LINES};
        }
        uint8_t mod = 0;
        if (r == OK && c == 0x1B) {
            // Esc with more input already waiting is Alt with that key.
            nodelay(stdscr, TRUE);
            wint_t next = 0;
            const int r2 = get_wch(&next);
            nodelay(stdscr, FALSE);
            timeout(-1);
            if (r2 == ERR) return keyEvent(KeyEsc, 0, 0);
            if (r2 == KEY_CODE_YES && next == KEY_RESIZE) {
                // The Esc came alone; the resize is not lost but reported on its own.
                ungetch(KEY_RESIZE);
                return keyEvent(KeyEsc, 0, 0);
            }
            mod = ModAlt;
            r = r2;
            c = next;
        }
        if (r == OK) return fromChar(c, mod);
        if (c == kPasteStart) return readPaste();
        if (c == KEY_MOUSE) {
            MEVENT me;
            if (getmouse(&me) != OK) continue;
            MouseAction a = MouseAction::None;
            if (me.bstate & BUTTON1_PRESSED) a = MouseAction::Click;
            if (me.bstate & BUTTON4_PRESSED) a = MouseAction::WheelUp;
            if (me.bstate & BUTTON5_PRESSED) a = MouseAction::WheelDown;
            if (a == MouseAction::None) continue;
            return Event{.type = EventType::Mouse, .x = me.x, .y = me.y, .mouse = a};
        }
        Event ev;
        if (fromFunctionKey(c, mod, &ev)) return ev;
        // Other function keys have no code here; wait for the next event.
    }
}

}  // namespace term
