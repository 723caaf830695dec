// A yes/no confirmation dialog: answered only by Y/y (yes) or N/n (no).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "term/term.h"

namespace wendle {

struct ConfirmModal {
    std::string id;     // not used
    std::string title;  // first line; empty for none
    std::string text;   // line below the title; empty for none
    int x = 0;          // the dialog spans (x, y) to (x + width, y + height), both included
    int y = 0;
    int width = 0;
    int height = 0;
    bool showHelp = false;
    int cursor = 0;  // not used
    term::Attribute bg = term::ColorDefault;
    term::Attribute fg = term::ColorDefault;
    bool isDone = false;
    bool accepted = false;
    std::string value;       // not used
    bool isVisible = false;  // set by Show; Draw does not test it
    bool bordered = false;   // not used: the dialog always has a border
    bool tabSkip = false;    // not used

    // Y or y answers yes, N or n answers no; every other key changes nothing. Returns
    // true when the key answered the dialog.
    bool HandleEvent(const term::Event& ev);
    // Draws background, border, title (cut inside the frame), text (on up to two rows,
    // then cut) and help line. Never flushes.
    void Draw(term::Terminal& t) const;
    void Show() { isVisible = true; }
    // Moves the dialog to the rectangle; with compact the title goes on row y and the
    // help on row y + 1, no border. The help line shows only where it fits inside.
    void Place(int px, int py, int pwidth, int pheight, bool pcompact);
    bool compact = false;
    // Empties title and text and forgets the answer (not done, not accepted).
    void Clear();
    bool IsDone() const { return isDone; }
    bool IsAccepted() const { return accepted; }
    void SetTitle(std::string_view s) { title.assign(s); }
    void SetText(std::string_view s) { text.assign(s); }

  private:
    void DrawText(term::Terminal& t, int row) const;
};

// A hidden dialog with the given title (or "Confirm?" when it is empty), rectangle and
// colours, with the help line shown.
std::unique_ptr<ConfirmModal> CreateConfirmModal(std::string_view title, int x, int y, int width,
                                                 int height, term::Attribute fg,
                                                 term::Attribute bg);

}  // namespace wendle
