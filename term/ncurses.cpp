#include "term/ncurses.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <curses.h>

#include "term/input.h"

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
// is not touched. Answers whether the user's own locale was UTF-8.
bool selectUtf8Output() {
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    if (cs != nullptr && std::strcmp(cs, "UTF-8") == 0) return true;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (setlocale(LC_CTYPE, name) != nullptr) return false;
    }
    return false;
}

// The sequences the terminal description gives for the keys we use. The common forms
// are known to the decoder whatever TERM says; these add what an odd entry sends.
std::vector<KnownSequence> describedKeys() {
    struct Cap {
        const char* name;
        Key key;
        uint8_t mod;
    };
    static constexpr Cap caps[] = {
        {"kcuu1", KeyArrowUp, 0},
        {"kcud1", KeyArrowDown, 0},
        {"kcub1", KeyArrowLeft, 0},
        {"kcuf1", KeyArrowRight, 0},
        {"khome", KeyHome, 0},
        {"kend", KeyEnd, 0},
        {"kdch1", KeyDelete, 0},
        {"kich1", KeyInsert, 0},
        {"kpp", KeyPgup, 0},
        {"knp", KeyPgdn, 0},
        {"kLFT5", KeyArrowLeft, ModCtrl},
        {"kRIT5", KeyArrowRight, ModCtrl},
    };
    std::vector<KnownSequence> out;
    for (const Cap& c : caps) {
        const char* seq = tigetstr(const_cast<char*>(c.name));
        if (seq == nullptr || seq == reinterpret_cast<char*>(-1) || seq[0] != '\x1b') continue;
        out.push_back(KnownSequence{seq, c.key, c.mod});
    }
    return out;
}

// Bracketed paste and mouse reports (clicks and the wheel, SGR form where the terminal
// has it) on or off; written straight to the terminal, after ncurses' own output.
void inputModes(bool on) {
    std::fputs(on ? "\033[?1000h\033[?1006h\033[?2004h" : "\033[?2004l\033[?1006l\033[?1000l",
               stdout);
    std::fflush(stdout);
}

// A window-size change is told through a pipe, so that a wait for input wakes for it.
int gWinchWrite = -1;

void onWinch(int /*sig*/) {
    const int saved = errno;
    const char b = 1;
    (void)!::write(gWinchWrite, &b, 1);
    errno = saved;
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
    bool unicode = true;
    bool defaultColors = false;
    int maxPairs = 0;
    short nextPair = 1;
    std::map<uint32_t, short> pairs;
    InputDecoder decoder;
    int cursorX = -1;  // the cursor asked for since the last clear; -1: hidden
    int cursorY = -1;
    bool cursorShown = false;
    int winch[2] = {-1, -1};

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
        // Keys are read as bytes and decoded here (term/input.h): the library's decoding
        // waits on a byte that is not UTF-8 and takes a sequence its entry lacks for text.
        keypad(stdscr, FALSE);
        meta(stdscr, TRUE);
        typeahead(-1);
        curs_set(0);
        // NO_COLOR: not a single colour sequence, so colours are not even set up.
        if (has_colors() && std::getenv("NO_COLOR") == nullptr) {
            colors = start_color() == OK;
            defaultColors = colors && use_default_colors() == OK;
            maxPairs = COLOR_PAIRS < 32767 ? COLOR_PAIRS : 32767;
            colorCount = colors ? COLORS : 0;
        }
        active = true;
    }

    void watchSize() {
        if (winch[0] >= 0 || pipe2(winch, O_CLOEXEC | O_NONBLOCK) != 0) return;
        gWinchWrite = winch[1];
        struct sigaction sa {};
        sa.sa_handler = onWinch;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, nullptr);
    }

    // The terminal's size as the kernel has it, taken up by the library.
    void takeSize() {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
            (ws.ws_row != LINES || ws.ws_col != COLS)) {
            resizeterm(ws.ws_row, ws.ws_col);
        }
    }

    ~Impl() {
        if (winch[0] < 0) return;
        signal(SIGWINCH, SIG_DFL);
        gWinchWrite = -1;
        ::close(winch[0]);
        ::close(winch[1]);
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
        inputModes(true);
        m.active = true;
        m.takeSize();
        m.resizeBuffers(COLS, LINES);
        return true;
    }
    const char* termName = std::getenv("TERM");
    if (termName == nullptr || *termName == '\0')
        return fail("terminal not supported: TERM is not set");
    if (isatty(STDIN_FILENO) == 0) return fail("standard input is not a terminal");
    if (isatty(STDOUT_FILENO) == 0) return fail("standard output is not a terminal");
    m.unicode = selectUtf8Output();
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
    m.decoder.setKnownSequences(describedKeys());
    m.watchSize();
    inputModes(true);
    m.resizeBuffers(COLS, LINES);
    return true;
}

int NcursesTerminal::colors() const {
    return impl_->colorCount;
}

bool NcursesTerminal::unicode() const {
    return impl_->unicode;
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
    inputModes(false);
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
    m.cursorX = m.cursorY = -1;
}

void NcursesTerminal::showCursor(int x, int y) {
    Impl& m = *impl_;
    if (x < 0 || y < 0 || x >= m.w || y >= m.h) return;
    m.cursorX = x;
    m.cursorY = y;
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
    const bool show = m.cursorX >= 0;
    if (show) move(m.cursorY, m.cursorX);
    if (show != m.cursorShown) {
        curs_set(show ? 1 : 0);
        m.cursorShown = show;
    }
    refresh();
}

Event NcursesTerminal::pollEvent() {
    return poll(-1);
}

Event NcursesTerminal::pollEventFor(std::chrono::milliseconds wait) {
    return poll(static_cast<int>(std::max<long long>(0, wait.count())));
}

Event NcursesTerminal::poll(int wait) {
    Impl& m = *impl_;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(wait, 0));
    Event ev;
    for (;;) {
        if (!m.active) return Event{.type = EventType::Error};
        if (m.decoder.next(&ev, false)) return ev;
        // Bytes held (half a sequence, a paste) wait a short while for the rest; nothing
        // held waits as the caller asked.
        const bool holding = m.decoder.holding();
        int ms = -1;
        if (holding) {
            ms = static_cast<int>(m.decoder.waitHint().count());
        } else if (wait >= 0) {
            ms = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                       .count()));
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m.winch[0], POLLIN, 0}};
        const int r = ::poll(fds, m.winch[0] >= 0 ? 2 : 1, ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Event{.type = EventType::Error};
        }
        if (m.winch[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(m.winch[0], drain, sizeof drain) > 0) {
            }
            m.takeSize();
            return Event{.type = EventType::Resize, .width = COLS, .height = LINES};
        }
        if (r == 0) {
            if (holding) {
                if (m.decoder.next(&ev, true)) return ev;
                continue;
            }
            return Event{};  // no input in time
        }
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            m.decoder.feed(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The terminal has gone: what is held is judged now, then the error.
        if (holding && m.decoder.next(&ev, true)) return ev;
        return Event{.type = EventType::Error};
    }
}

}  // namespace term
