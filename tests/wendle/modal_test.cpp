/*
 * Draws the input and confirm dialogs into an in-memory terminal and compares whole rows of it,
 * and feeds them key events to check when they finish and with what answer. Expected rows are
 * built in layers, from an empty row through the frame to the text, in the order in which later
 * parts cover earlier ones. A dialog of width w spans w + 1 columns, as its right border stands at
 * x + w. The two dialogs differ on purpose in the checks: the input dialog starts visible and
 * draws nothing when hidden, while the confirm dialog starts hidden yet draws regardless.
 */
#include <gtest/gtest.h>

#include <string>

#include "term/memory.h"
#include "wendle/confirmmodal.h"
#include "wendle/inputmodal.h"
#include "wendle/util.h"

namespace {

using term::MemoryTerminal;

// An event with a key code and no character; chr() makes the opposite. The dialogs have to tell
// the two apart.
term::Event key(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}
term::Event chr(char32_t c) {
    return term::Event{.type = term::EventType::Key, .ch = c};
}

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string rep(char c, int n) {
    return std::string(static_cast<size_t>(n), c);
}

// Overwrites s from column col with text (one byte per column: ASCII only).
std::string put(std::string s, int col, const std::string& text) {
    // The row keeps its length as long as text ends within it; a longer text would extend the row,
    // and a col past its end throws.
    return s.replace(static_cast<size_t>(col), text.size(), text);
}

TEST(InputModal, CreatesAVisibleBorderedDialogWithABorderedField) {
    auto m = wendle::CreateInputModal("T", 4, 5, 40, 6, 8, 1);
    EXPECT_EQ(m->title, "T");
    EXPECT_TRUE(m->bordered && m->showHelp && m->isVisible && m->inputSelected);
    EXPECT_FALSE(m->isDone || m->isAccepted);
    // The field stands two columns in and three rows down, below border, title and rule: 4 + 2 = 6
    // and 5 + 3 = 8. Its width is 40 - 2 = 38.
    EXPECT_EQ(m->input.x, 6);
    EXPECT_EQ(m->input.y, 8);
    EXPECT_EQ(m->input.width, 38);
    EXPECT_EQ(m->input.height, 2);
    EXPECT_TRUE(m->input.bordered);
    EXPECT_EQ(m->input.fg, 8);
    EXPECT_EQ(m->input.cursorFg, 1);
}

TEST(InputModal, DrawsTitleRuleFieldAndBorderOverTheHelpLine) {
    MemoryTerminal t(46, 9);
    // The x cells show both a cell painted outside the dialog and one inside that was not cleared.
    wendle::FillWithChar(t, U'x', 0, 0, 45, 8, 0, 0);
    auto m = wendle::CreateInputModal("Title", 2, 1, 40, 6, 8, 1);
    m->SetValue("hello");
    m->Draw(t);

    const std::string outside = rep('x', 46);
    // Width 40 from column 2 puts the corners at 2 and 42, with 39 dashes between them.
    const std::string edge = put(outside, 2, "+" + rep('-', 39) + "+");
    const std::string side = put(outside, 2, "|" + rep(' ', 39) + "|");
    // The field's right edge would be at 4 + 38 = 42, the column of the dialog's own border, so
    // just its left corner and 37 dashes show.
    const std::string fieldEdge = put(side, 4, "+" + rep('-', 37));
    EXPECT_EQ(t.row(0), outside);
    EXPECT_EQ(t.row(1), edge);
    EXPECT_EQ(t.row(2), put(side, 3, "Title"));
    EXPECT_EQ(t.row(3), put(side, 3, rep('-', 39)));
    EXPECT_EQ(t.row(4), fieldEdge);
    EXPECT_EQ(t.row(5), put(put(side, 4, "|"), 5, "hello"));
    EXPECT_EQ(t.row(6), fieldEdge);
    EXPECT_EQ(t.row(7), edge);  // the help line lies under the bottom border
    EXPECT_EQ(t.row(8), outside);
    EXPECT_EQ(t.cell(10, 5).bg, 8);  // the blank cursor cell after the value, inverted
    // The last letter of the value keeps the normal background, so the inversion covers the cursor
    // cell alone.
    EXPECT_EQ(t.cell(9, 5).bg, 1);
    EXPECT_EQ(t.cell(3, 2).fg, 8);
}

TEST(InputModal, PlacesTextAndHelpBelowTheField) {
    MemoryTerminal t(44, 12);
    auto m = wendle::CreateInputModal("", 0, 0, 42, 10, 0, 0);
    m->text = "Some text";
    m->Draw(t);
    EXPECT_EQ(t.row(1), "|Some text" + rep(' ', 32) + "|" + " ");
    EXPECT_EQ(m->input.y, 2);  // no title: text on row 1, field from row 2
    EXPECT_EQ(t.row(2).substr(0, 5), "| +--");
    // The help follows the field on the next row and is set to the right: 37 columns from column 4
    // end at 40, leaving one blank before the border at 42.
    EXPECT_EQ(t.row(5), put("|" + rep(' ', 41) + "| ", 4, " (ENTER) to Accept. (ESC) to Cancel. "));
}

TEST(InputModal, CutsALongTitleToWidthMinusOneBytes) {
    struct Case {
        std::string title;
        std::string shown;
    };
    const Case cases[] = {
        {"abcdefghijk", "abcdefghi"},  // 11 bytes in width 10
        {"abcdefghij", "abcdefghi"},   // 10 bytes: whole, its last byte under the border
        {"abc", "abc"},
    };
    for (const auto& c : cases) {
        MemoryTerminal t(14, 8);
        auto m = wendle::CreateInputModal(c.title, 0, 0, 10, 6, 0, 0);
        m->Draw(t);
        // Nine columns lie between the borders at 0 and 10; three more to the right of the dialog
        // fill the 14 of the terminal.
        const std::string want =
            "|" + c.shown + rep(' ', 9 - static_cast<int>(c.shown.size())) + "|" + rep(' ', 3);
        EXPECT_EQ(t.row(1), want) << c.title;
    }
}

TEST(InputModal, DrawsNothingWhenHidden) {
    MemoryTerminal t(20, 10);
    auto m = wendle::CreateInputModal("T", 0, 0, 15, 6, 0, 0);
    m->SetValue("v");
    m->Clear();
    m->Draw(t);
    // A terminal that was never drawn on is the measure, so not even a border may appear.
    EXPECT_EQ(t.text(), MemoryTerminal(20, 10).text());
}

TEST(InputModal, FinishesOnEnterOrEscAndPassesOtherKeysToTheField) {
    auto m = wendle::CreateInputModal("T", 0, 0, 30, 6, 0, 0);
    EXPECT_TRUE(m->HandleEvent(chr(U'a')));
    EXPECT_TRUE(m->HandleEvent(key(term::KeyTab)));
    // Ctrl-C is reported as handled too, but neither ends the dialog nor changes the value.
    EXPECT_TRUE(m->HandleEvent(key(term::KeyCtrlC)));
    EXPECT_FALSE(m->IsDone());
    EXPECT_EQ(m->GetValue(), "a\t");
    EXPECT_TRUE(m->HandleEvent(key(term::KeyEnter)));
    EXPECT_TRUE(m->IsDone());
    EXPECT_TRUE(m->isAccepted);
    EXPECT_EQ(m->GetValue(), "a\t");

    auto c = wendle::CreateInputModal("T", 0, 0, 30, 6, 0, 0);
    c->HandleEvent(chr(U'a'));
    EXPECT_TRUE(c->HandleEvent(key(term::KeyEsc)));
    EXPECT_TRUE(c->IsDone());
    EXPECT_FALSE(c->isAccepted);
}

TEST(InputModal, ClearEmptiesAndHidesButKeepsTheAnswer) {
    auto m = wendle::CreateInputModal("T", 0, 0, 30, 6, 0, 0);
    m->text = "x";
    m->SetValue("abc");
    // Moves the cursor off its initial place, so that the check after Clear() proves a reset.
    m->HandleEvent(key(term::KeyArrowLeft));
    m->HandleEvent(key(term::KeyEnter));
    m->Clear();
    EXPECT_EQ(m->title, "");
    EXPECT_EQ(m->text, "");
    EXPECT_EQ(m->GetValue(), "");
    EXPECT_FALSE(m->IsDone());
    EXPECT_FALSE(m->isVisible);
    // Unlike isDone, isAccepted outlives Clear(), so it tells nothing about a new round until
    // isDone is set again.
    EXPECT_TRUE(m->isAccepted);
    EXPECT_EQ(m->input.cursor, -1);
    m->Show();
    EXPECT_TRUE(m->isVisible);
}

TEST(InputModal, MultilineFieldTakesEnterWhileSelected) {
    auto m = wendle::CreateInputModal("T", 0, 0, 30, 6, 0, 0);
    // In a multiline field Enter is a line break while the field is selected; it accepts the
    // dialog just after Tab has moved the selection away.
    m->input.multiline = true;
    m->HandleEvent(key(term::KeyEnter));
    EXPECT_FALSE(m->IsDone());
    m->HandleEvent(key(term::KeyTab));  // deselects the field, and still inserts a tab
    EXPECT_FALSE(m->inputSelected);
    m->HandleEvent(key(term::KeyEnter));
    EXPECT_TRUE(m->IsDone());
    // The second Enter ended the dialog and left no line break in the value.
    EXPECT_EQ(m->GetValue(), "\n\t");
}

TEST(ConfirmModal, CreatesHiddenWithADefaultTitle) {
    auto m = wendle::CreateConfirmModal("", 1, 2, 30, 6, 8, 1);
    EXPECT_EQ(m->title, "Confirm?");
    EXPECT_TRUE(m->showHelp);
    EXPECT_FALSE(m->isVisible || m->isDone || m->accepted);
    m->Show();
    EXPECT_TRUE(m->isVisible);
    // A given title is kept, whatever the size of the dialog.
    EXPECT_EQ(wendle::CreateConfirmModal("Sure?", 0, 0, 1, 1, 0, 0)->title, "Sure?");
}

TEST(ConfirmModal, AnswersOnlyToYAndN) {
    std::vector<term::Event> others;
    // Tries the characters from 1 to 0x17F except the four answers. They all go to one dialog
    // below, so a single wrong reaction would remain visible at the end.
    for (char32_t c = 1; c < 0x180; ++c) {
        if (c != U'Y' && c != U'y' && c != U'N' && c != U'n') others.push_back(chr(c));
    }
    for (term::Key k : {term::KeyEnter, term::KeyEsc, term::KeySpace, term::KeyCtrlC, term::KeyTab,
                        term::KeyArrowUp, term::KeyBackspace2}) {
        others.push_back(key(k));
    }
    others.push_back(key(0x59));  // a key code that happens to be "Y", with no character
    auto m = wendle::CreateConfirmModal("", 0, 0, 30, 6, 0, 0);
    for (const auto& e : others) m->HandleEvent(e);
    EXPECT_FALSE(m->IsDone());
    EXPECT_FALSE(m->IsAccepted());

    struct Case {
        char32_t ch;
        bool accepted;
    };
    for (const Case c :
         {Case{U'Y', true}, Case{U'y', true}, Case{U'N', false}, Case{U'n', false}}) {
        auto d = wendle::CreateConfirmModal("", 0, 0, 30, 6, 0, 0);
        // Set to the opposite first, so the key must write the answer; for N a default of false
        // would otherwise pass unnoticed.
        d->accepted = !c.accepted;
        EXPECT_TRUE(d->HandleEvent(chr(c.ch)));
        EXPECT_TRUE(d->IsDone());
        EXPECT_EQ(d->IsAccepted(), c.accepted) << static_cast<char>(c.ch);
        d->Clear();
        // Here Clear() drops the answer as well, unlike in the input dialog, and the title becomes
        // empty instead of going back to the default.
        EXPECT_FALSE(d->IsDone() || d->IsAccepted());
        EXPECT_EQ(d->title, "");
    }
}

TEST(ConfirmModal, DrawsBorderTitleTextAndHelp) {
    MemoryTerminal t(44, 9);
    auto m = wendle::CreateConfirmModal("", 1, 1, 40, 6, 8, 1);
    m->SetTitle("Delete Pair 'k'?");
    m->SetText("This cannot be undone!");
    m->Draw(t);  // drawn whether or not shown
    const std::string blank = rep(' ', 44);
    const std::string edge = put(blank, 1, "+" + rep('-', 39) + "+");
    const std::string side = put(blank, 1, "|" + rep(' ', 39) + "|");
    EXPECT_EQ(t.row(0), blank);
    EXPECT_EQ(t.row(1), edge);
    EXPECT_EQ(t.row(2), put(side, 2, "Delete Pair 'k'?"));
    EXPECT_EQ(t.row(3), put(side, 2, rep('-', 39)));
    EXPECT_EQ(t.row(4), put(side, 2, "This cannot be undone!"));
    EXPECT_EQ(t.row(5), side);
    // Set to the right: 30 columns from column 10 end at 39, with one blank before the border at
    // 41.
    EXPECT_EQ(t.row(6), put(side, 10, " (Y/y) Confirm. (N/n) Reject. "));
    EXPECT_EQ(t.row(7), edge);
    EXPECT_EQ(t.cell(2, 2).fg, 8);
    EXPECT_EQ(t.cell(2, 2).bg, 1);
}

TEST(ConfirmModal, CutsTheTitleInsideTheFrame) {
    MemoryTerminal t(20, 8);
    auto m = wendle::CreateConfirmModal("A title too long", 0, 0, 8, 6, 0, 0);
    m->showHelp = false;
    m->Draw(t);
    // The borders at 0 and 8 leave seven columns, just enough for "A title".
    EXPECT_EQ(t.row(1), "|A title|           ");
}

TEST(ConfirmModal, KeepsItsTextInsideTheFrame) {
    // Broken at a blank onto the row below, then cut: never past the right border.
    struct Case {
        // The two rows below the rule, 19 columns each between the borders. "control characters:"
        // would fill its row exactly, but more text follows, so the ellipsis takes the place of
        // the colon.
        const char* text;
        const char* row3;
        const char* row4;
    } cases[] = {
        {"fits on one", "|fits on one        |", "|                   |"},
        {"the value holds control characters: copy anyway? y/n", "|the value holds    |",
         "|control characters…|"},
        {"one two three four five", "|one two three four |", "|five               |"},
        {"unbrokenlongerthanthe row", "|unbrokenlongerthant|", "|he row             |"},
    };
    for (const Case& c : cases) {
        MemoryTerminal t(21, 7);
        auto m = wendle::CreateConfirmModal("Q", 0, 0, 20, 6, 0, 0);
        m->SetText(c.text);
        m->showHelp = false;
        m->Draw(t);
        EXPECT_EQ(t.row(3), c.row3) << c.text;
        EXPECT_EQ(t.row(4), c.row4) << c.text;
    }
}

// False as well when s is shorter than prefix.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(Dialogs, ShowControlBytesOfTitlesAndValuesAsPlaceholders) {
    // What is drawn in place of a control character: three bytes in the string, one column on the
    // screen.
    const std::string ph = "\xef\xbf\xbd";
    MemoryTerminal t(50, 9);
    auto m = wendle::CreateInputModal("t\x1b[2J", 0, 0, 46, 6, 0, 0);
    // The literal is split because a hex escape takes in all hex digits that follow, and the 1
    // would become part of it. The two bytes before the split are one control character and give
    // one placeholder, not two.
    m->SetValue(
        "v\xc2\x9b"
        "1m\x7f\x07");
    m->Draw(t);
    EXPECT_TRUE(startsWith(t.row(1), "|t" + ph + "[2J ")) << t.row(1);
    EXPECT_TRUE(startsWith(t.row(4), "| |v" + ph + "1m" + ph + ph + "  ")) << t.row(4);

    MemoryTerminal c(50, 9);
    auto d = wendle::CreateConfirmModal("", 0, 0, 46, 6, 0, 0);
    d->SetTitle("\x07title");
    // Just the control characters are replaced; the printable rest of the sequence stays as plain
    // text.
    d->SetText("\x1b]0;x\x07");
    d->Draw(c);
    EXPECT_TRUE(startsWith(c.row(1), "|" + ph + "title ")) << c.row(1);
    EXPECT_TRUE(startsWith(c.row(3), "|" + ph + "]0;x" + ph + " ")) << c.row(3);
}

}  // namespace
