// A dialog asking for one line of text: a title, an optional text line, a bordered input
// field and a help line. Finished by Enter (accepted) or Esc (cancelled).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "term/term.h"
#include "wendle/inputfield.h"

namespace wendle {

struct InputModal {
    std::string id;     // not used
    std::string title;  // first line; empty for none
    std::string text;   // line below the title; empty for none
    InputField input;   // the field the user types in
    int x = 0;          // the dialog spans (x, y) to (x + width, y + height), both included
    int y = 0;
    int width = 0;
    int height = 0;
    bool showHelp = false;
    int cursor = 0;  // not used
    term::Attribute bg = term::ColorDefault;
    term::Attribute fg = term::ColorDefault;
    bool isDone = false;
    bool isAccepted = false;
    bool isVisible = false;
    bool bordered = false;
    bool tabSkip = false;        // not used
    bool inputSelected = false;  // with a multi-line field: Enter goes to the field
    bool compact = false;        // two rows, title and field, no border (see Place)

    // Enter finishes the dialog as accepted (or goes to a multi-line field while it is
    // selected), Esc finishes it as cancelled, every other key goes to the field.
    // Returns true.
    bool HandleEvent(const term::Event& ev);
    // Draws the dialog when visible: background, title, text, field, help line and border.
    // Moves the field to the row below the title and text. Never flushes.
    void Draw(term::Terminal& t);
    void Show() { isVisible = true; }
    // Moves the dialog to the rectangle and lays it out for its size: the full form, or
    // with compact the title on row y and the field's text on row y + 1, no border. The
    // help line shows only where it fits inside.
    void Place(int px, int py, int pwidth, int pheight, bool pcompact);
    // Empties title, text and the field's value and makes the dialog not done and hidden;
    // isAccepted and the field's cursor are kept.
    void Clear();
    bool IsDone() const { return isDone; }
    const std::string& GetValue() const { return input.GetValue(); }
    void SetTitle(std::string_view s) { title.assign(s); }
    void SetValue(std::string_view s) { input.SetValue(s); }
};

// A visible, bordered dialog with help line, title and rectangle as given, in fg on bg,
// holding a bordered field at (x + 2, y + 3) of width width - 2 and height 2.
std::unique_ptr<InputModal> CreateInputModal(std::string_view title, int x, int y, int width,
                                             int height, term::Attribute fg, term::Attribute bg);

}  // namespace wendle
