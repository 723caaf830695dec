// Screens of the program and the state they share.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/rules.h"
#include "model/model.h"
#include "model/window.h"
#include "term/term.h"
#include "vorn/vorn.h"

// The program's name, as the header and the usage text show it.
inline constexpr const char* ProgramName = "vornview";
// Set by the build from the project's version.
inline constexpr const char* ProgramVersion = VORN_VERSION;

// Colours used for all drawing, in this order.
struct Style {
    term::Attribute defaultBg;
    term::Attribute defaultFg;
    term::Attribute titleFg;
    term::Attribute titleBg;
    term::Attribute cursorFg;
    term::Attribute cursorBg;
};

// Black background, white text, black on green for titles and the cursor row.
Style defaultStyle();
// The terminal's own colours, with titles and the cursor row in reverse video: for
// terminals of fewer than 8 colours and for NO_COLOR.
Style monochromeStyle();
// defaultStyle, or monochromeStyle when the terminal shows fewer than 8 colours.
Style styleFor(const term::Terminal& t);

constexpr int BrowserScreenIndex = 0;
constexpr int AboutScreenIndex = 1;
constexpr int ExitScreenIndex = 2;

class Screen {
  public:
    virtual ~Screen() = default;
    // Draw the whole screen into the back buffer.
    virtual void drawScreen(const Style& style) = 0;
    // Handle one key event; answers the index of the screen to show next (2 or more leaves).
    virtual int handleKeyEvent(const term::Event& event) = 0;
    virtual void performLayout() = 0;
    // Work the screen does between key events (counting, say); the main loop calls work()
    // while busy() and no key is waiting, and redraws after each call.
    virtual bool busy() { return false; }
    virtual void work() {}
    // How long the main loop may wait for a key before it calls idle() (negative: no
    // limit); idle() answers whether the screen must be drawn again (a followed file
    // moved, say).
    virtual std::chrono::milliseconds idleWait() { return std::chrono::milliseconds(-1); }
    virtual bool idle() { return false; }
};

// The file being browsed now: set by start-up, read and replaced by the browser.
struct AppState {
    vorn::DB* db = nullptr;               // empty when the file failed to open
    std::unique_ptr<TreeWindow> memVorn;  // the browser's view of db; empty without a database
    std::string currentFilename;          // shown in the header
    // What could not be read (met at start or since the last reload); empty when clean.
    std::string loadProblem;
    // Opened read-only: no key of the browser writes, the header says so.
    bool readOnly = false;
    // Which decoder a value gets, by path; first match wins.
    std::vector<decode::Rule> decoders;
    // Told once in the footer when the browser first draws (a config file not used).
    std::string notice;
    // Pages the space screen sizes between two keys; 0: as many as about 15 ms allow.
    size_t sizingStepPages = 0;
    // Opened with --live: no lock, writing keys say "Live view: read-only".
    bool live = false;
    // The handle the browser opened itself on a live file that was replaced by another
    // under its name; db then points at it.
    std::unique_ptr<vorn::DB> reopened;
    // With several files named: this file's place among them (from 0) and their number.
    size_t fileIndex = 0;
    size_t fileCount = 1;
    // Set by the browser before it leaves: +1 / -1 to show the next / previous file
    // (0: the file was left with q, and the next one follows).
    int switchFile = 0;
    // The cursor when the browser of this file was last left; it starts there again.
    Path cursor;
};

// Clear the back buffer to blanks: default foreground, background bg.
void drawBackground(term::Terminal& t, term::Attribute bg);
// performLayout, clear to style.defaultBg, drawScreen, flush.
void layoutAndDrawScreen(term::Terminal& t, Screen& screen, const Style& style);
