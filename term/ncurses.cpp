#include "term/ncurses.h"

#include <langinfo.h>
#include <unistd.h>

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
        Cell{ch, fg, bg};
}

void NcursesTerminal::flush() {
    Impl& m = *impl_;
    if (!m.active) return;
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < m.w; ++x) {
            const size_t i =
                static_cast<size_t>(y) * static_cast<size_t>(m.w) + static_cast<size_t>(x);
            const Cell& c = m.back[i];
            if (c == m.front[i]) continue;
            // Only printable characters ever reach the back buffer (setCell), so nothing
            // written here can form a control sequence.
            const wchar_t wstr[2] = {static_cast<wchar_t>(c.ch), L'\0'};
            cchar_t cc;
            const attr_t attr = ((c.fg | c.bg) & AttrReverse) ? A_REVERSE : A_NORMAL;
            const auto plain = static_cast<Attribute>(~AttrReverse);
            setcchar(&cc, wstr, attr, m.pairFor(c.fg & plain, c.bg & plain), nullptr);
            mvadd_wch(y, x, &cc);  // ERR at the bottom-right cell is expected: no scrolling
            m.front[i] = c;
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
        default:
            return false;
    }
}

}  // namespace

Event NcursesTerminal::pollEvent() {
    Impl& m = *impl_;
    for (;;) {
        if (!m.active) return Event{.type = EventType::Error};
        wint_t c = 0;
        int r = get_wch(&c);
        if (r == ERR) {
            if (errno == EINTR) continue;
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
        Event ev;
        if (fromFunctionKey(c, mod, &ev)) return ev;
        // Other function keys have no code here; wait for the next event.
    }
}

}  // namespace term
