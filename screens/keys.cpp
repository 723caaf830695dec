/*
 * Turns key events into actions, mode by mode, from one constant table that also carries the text
 * describing each key. A row of kTable joins a mode, a label, an action, a description and a list
 * of keys; the lists are the small arrays above it, some of them used by several modes.
 * actionFor() walks the rows in order and returns the action of the first one whose mode and key
 * both fit. keyTable() hands out the same rows, so the labels and the bindings come from one
 * place. Nothing here changes at run time.
 */
#include "screens/keys.h"

#include <array>

namespace {

using term::Key;

// A KeySpec is given either a key code or a character, and the other field is 0. Case counts for
// characters: e is in kEdit and E in kEditor.
constexpr KeySpec ch(char32_t c) {
    return KeySpec{0, c};
}
// For keys that have a code of their own, such as arrows and control keys. Space is among them, so
// kMark uses key(term::KeySpace) and not ch().
constexpr KeySpec key(Key k) {
    return KeySpec{k, 0};
}

// The length of each array is deduced, so a key is added by adding an entry. The label in kTable
// is separate text and has to be changed with it.
constexpr std::array kDown{ch(U'j'), key(term::KeyArrowDown)};
constexpr std::array kUp{ch(U'k'), key(term::KeyArrowUp)};
// The browse handler still tells Enter apart: with no item under the cursor Enter stays quiet,
// while l and the right arrow give a message.
constexpr std::array kOpen{ch(U'l'), key(term::KeyArrowRight), key(term::KeyEnter)};
constexpr std::array kClose{ch(U'h'), key(term::KeyArrowLeft)};
constexpr std::array kTop{ch(U'g'), key(term::KeyHome)};
constexpr std::array kBottom{ch(U'G'), key(term::KeyEnd)};
// In Browse all three move by half the terminal height, PgDn included: 12 rows on a terminal of
// 24.
constexpr std::array kPageDown{key(term::KeyCtrlD), key(term::KeyCtrlF), key(term::KeyPgdn)};
constexpr std::array kPageUp{key(term::KeyCtrlU), key(term::KeyCtrlB), key(term::KeyPgup)};
constexpr std::array kEdit{ch(U'e')};
constexpr std::array kEditor{ch(U'E')};
constexpr std::array kRename{ch(U'r')};
constexpr std::array kPair{ch(U'p')};
constexpr std::array kPairUp{ch(U'P')};
constexpr std::array kBucket{ch(U'b')};
constexpr std::array kBucketUp{ch(U'B')};
constexpr std::array kDelete{ch(U'D')};
constexpr std::array kExport{ch(U'x')};
constexpr std::array kExportJSON{ch(U'X')};
constexpr std::array kReload{key(term::KeyCtrlR)};
constexpr std::array kSearch{ch(U'/')};
constexpr std::array kFilter{ch(U'\\')};
constexpr std::array kNext{ch(U'n')};
constexpr std::array kPrev{ch(U'N')};
constexpr std::array kJump{ch(U':')};
constexpr std::array kView{ch(U'v')};
constexpr std::array kHex{ch(U'H')};
constexpr std::array kCopy{ch(U'y')};
constexpr std::array kCopyPath{ch(U'Y')};
constexpr std::array kHelp{ch(U'?')};
constexpr std::array kQuit{ch(U'q'), key(term::KeyEsc), key(term::KeyCtrlC)};
constexpr std::array kSuspend{key(term::KeyCtrlZ)};
constexpr std::array kFollow{ch(U'f')};
constexpr std::array kNextFile{ch(U']')};
constexpr std::array kMark{key(term::KeySpace)};
constexpr std::array kUndo{ch(U'u')};
constexpr std::array kRedo{key(term::KeyCtrlY), ch(U'U')};
constexpr std::array kMarkAll{ch(U'*')};
constexpr std::array kPrevFile{ch(U'[')};

constexpr std::array kViewDown{ch(U'j'), key(term::KeyArrowDown)};
constexpr std::array kViewUp{ch(U'k'), key(term::KeyArrowUp)};
// Space pages down in the value view and the space screen, but marks an item in Browse. The mode
// of the row keeps the two apart.
constexpr std::array kViewPageDown{key(term::KeySpace), key(term::KeyPgdn), key(term::KeyCtrlF)};
constexpr std::array kViewPageUp{key(term::KeyPgup), key(term::KeyCtrlB)};
constexpr std::array kViewHalfDown{key(term::KeyCtrlD)};
constexpr std::array kViewHalfUp{key(term::KeyCtrlU)};
constexpr std::array kForm{ch(U't')};
constexpr std::array kWrite{ch(U'w')};
// The same keys as kQuit, but a change here reaches ValueView and Space and leaves Browse alone.
constexpr std::array kBack{ch(U'q'), key(term::KeyEsc), key(term::KeyCtrlC)};
constexpr std::array kWrap{ch(U'W')};
constexpr std::array kLineNumbers{ch(U'#')};

constexpr std::array kComplete{key(term::KeyTab)};
constexpr std::array kHistoryBack{key(term::KeyArrowUp)};
constexpr std::array kHistoryForward{key(term::KeyArrowDown)};
constexpr std::array kSpace{ch(U'S')};
constexpr std::array kSpaceIn{key(term::KeyEnter), key(term::KeyArrowRight), ch(U'l')};
constexpr std::array kOrder{ch(U'o')};

constexpr std::array kAccept{key(term::KeyEnter)};
constexpr std::array kCancel{key(term::KeyEsc)};
// Bound in Dialog only; for Prompt this table gives Ctrl-C no action.
constexpr std::array kCtrlC{key(term::KeyCtrlC)};

using M = KeyMode;
using A = Action;

// A row with an empty label is described by a labelled row above it: "g, G, Home, End" speaks for
// Top and for the Bottom row that follows. The unlabelled row is still needed, as it binds its own
// keys, and it should stay behind its partner. No key is listed twice within a mode; if one were,
// the earlier row would win and the later one would not be reached by that key.
const std::array kTable{
    KeyBinding{M::Browse, "j, \u2193", A::Down, "cursor down", kDown},
    KeyBinding{M::Browse, "k, \u2191", A::Up, "cursor up", kUp},
    KeyBinding{M::Browse, "l, \u2192, Enter", A::Open, "open/close bucket, edit pair", kOpen},
    KeyBinding{M::Browse, "h, \u2190", A::CloseParent, "close bucket or parent", kClose},
    KeyBinding{M::Browse, "g, G, Home, End", A::Top, "first, last item", kTop},
    KeyBinding{M::Browse, "", A::Bottom, "", kBottom},
    KeyBinding{M::Browse, "^D, ^F, PgDn", A::PageDown, "half a screen down", kPageDown},
    KeyBinding{M::Browse, "^U, ^B, PgUp", A::PageUp, "half a screen up", kPageUp},
    KeyBinding{M::Browse, "/, \\", A::Search, "search, filter (v: values, 0x hex)", kSearch},
    KeyBinding{M::Browse, "", A::Filter, "", kFilter},
    KeyBinding{M::Browse, "n, N", A::NextMatch, "next, previous match", kNext},
    KeyBinding{M::Browse, "", A::PrevMatch, "", kPrev},
    KeyBinding{M::Browse, ":", A::Jump, "go to a path: a/b/c", kJump},
    KeyBinding{M::Browse, "v", A::ViewValue, "view the value", kView},
    KeyBinding{M::Browse, "H", A::ToggleHex, "hex for binary names", kHex},
    KeyBinding{M::Browse, "y, Y", A::CopyValue, "copy value, path", kCopy},
    KeyBinding{M::Browse, "", A::CopyPath, "", kCopyPath},
    KeyBinding{M::Browse, "S", A::SpaceView, "where the bytes go: sizes", kSpace},
    KeyBinding{M::Browse, "e, E", A::Edit, "edit value, in $EDITOR", kEdit},
    KeyBinding{M::Browse, "", A::EditInEditor, "", kEditor},
    KeyBinding{M::Browse, "r", A::Rename, "rename", kRename},
    KeyBinding{M::Browse, "p, b", A::InsertPair, "new pair, bucket (P, B: up)", kPair},
    KeyBinding{M::Browse, "", A::InsertPairAtParent, "", kPairUp},
    KeyBinding{M::Browse, "", A::InsertBucket, "", kBucket},
    KeyBinding{M::Browse, "", A::InsertBucketAtParent, "", kBucketUp},
    KeyBinding{M::Browse, "Space, *", A::Mark, "mark and down, mark all here", kMark},
    KeyBinding{M::Browse, "", A::MarkAll, "", kMarkAll},
    KeyBinding{M::Browse, "D", A::Delete, "delete (asks first)", kDelete},
    KeyBinding{M::Browse, "x, X", A::ExportValue, "export value, as JSON", kExport},
    KeyBinding{M::Browse, "", A::ExportJSON, "", kExportJSON},
    KeyBinding{M::Browse, "u, ^Y/U", A::Undo, "undo, redo; lost at exit", kUndo},
    KeyBinding{M::Browse, "", A::Redo, "", kRedo},
    KeyBinding{M::Browse, "^R, f", A::Reload, "reload; live: follow on/off", kReload},
    KeyBinding{M::Browse, "", A::Follow, "", kFollow},
    KeyBinding{M::Browse, "?", A::Help, "every key of every mode", kHelp},
    KeyBinding{M::Browse, "q, Esc, ^C", A::Quit, "leave this file", kQuit},
    KeyBinding{M::Browse, "], [", A::NextFile, "next, previous file", kNextFile},
    KeyBinding{M::Browse, "", A::PrevFile, "", kPrevFile},
    KeyBinding{M::Browse, "^Z", A::Suspend, "suspend (fg resumes)", kSuspend},

    KeyBinding{M::ValueView, "j, k, \u2193, \u2191", A::Down, "scroll a row", kViewDown},
    KeyBinding{M::ValueView, "", A::Up, "", kViewUp},
    KeyBinding{M::ValueView, "Space, PgDn, PgUp", A::PageDown, "scroll a screen", kViewPageDown},
    KeyBinding{M::ValueView, "", A::PageUp, "", kViewPageUp},
    KeyBinding{M::ValueView, "^D, ^U", A::HalfPageDown, "scroll half a screen", kViewHalfDown},
    KeyBinding{M::ValueView, "", A::HalfPageUp, "", kViewHalfUp},
    KeyBinding{M::ValueView, "g, G, Home, End", A::Top, "start, end", kTop},
    KeyBinding{M::ValueView, "", A::Bottom, "", kBottom},
    KeyBinding{M::ValueView, "/", A::Search, "search the value", kSearch},
    KeyBinding{M::ValueView, "n, N", A::NextMatch, "next, previous match", kNext},
    KeyBinding{M::ValueView, "", A::PrevMatch, "", kPrev},
    KeyBinding{M::ValueView, "W", A::ToggleWrap, "wrap at words or characters", kWrap},
    KeyBinding{M::ValueView, "#", A::ToggleLineNumbers, "line numbers on or off", kLineNumbers},
    KeyBinding{M::ValueView, "t", A::ToggleForm, "next form: decoded, text, hex", kForm},
    KeyBinding{M::ValueView, "w", A::WriteValue, "write raw bytes to a file", kWrite},
    KeyBinding{M::ValueView, "q, Esc, ^C", A::Quit, "back to the tree", kBack},

    KeyBinding{M::Space, "j k g G PgDn PgUp", A::Down, "move; first, last; a screen", kDown},
    KeyBinding{M::Space, "", A::Up, "", kUp},
    KeyBinding{M::Space, "", A::Top, "", kTop},
    KeyBinding{M::Space, "", A::Bottom, "", kBottom},
    KeyBinding{M::Space, "", A::PageDown, "", kViewPageDown},
    KeyBinding{M::Space, "", A::PageUp, "", kViewPageUp},
    KeyBinding{M::Space, "Enter \u2192 \u2190 h", A::Open, "into the bucket, up", kSpaceIn},
    KeyBinding{M::Space, "", A::CloseParent, "", kClose},
    KeyBinding{M::Space, "o", A::CycleOrder, "order: size, name, pairs", kOrder},
    KeyBinding{M::Space, "?", A::Help, "the keys of every screen", kHelp},
    KeyBinding{M::Space, "q, Esc, ^C", A::Quit, "stop sizing; back to the tree", kBack},

    KeyBinding{M::Prompt, "Enter", A::Accept, "search or go", kAccept},
    KeyBinding{M::Prompt, "Esc", A::Cancel, "cancel, stop a search", kCancel},
    KeyBinding{M::Prompt, "Tab", A::Complete, "complete a name of a : path (twice: list)",
               kComplete},
    KeyBinding{M::Prompt, "\u2191, \u2193", A::HistoryBack, "earlier, later text of the prompt",
               kHistoryBack},
    KeyBinding{M::Prompt, "", A::HistoryForward, "", kHistoryForward},

    KeyBinding{M::Dialog, "Enter, Esc", A::Accept, "accept, cancel", kAccept},
    KeyBinding{M::Dialog, "", A::Cancel, "", kCancel},
    KeyBinding{M::Dialog, "\u2190 \u2192 Home End", A::FieldKey, "move (^A, ^E)", {}},
    KeyBinding{M::Dialog, "^\u2190 ^\u2192", A::FieldKey, "by words (Alt-b, Alt-f)", {}},
    KeyBinding{M::Dialog, "Bksp Del ^W ^U", A::FieldKey, "delete: before, at, word, all", {}},
    KeyBinding{M::Dialog, "^C", A::Cancel, "as Esc: cancel, answer no", kCtrlC},
};

}  // namespace

// The span points into kTable, which lives as long as the program, so it can be kept. Its rows
// include some with empty labels and some without keys, and a caller must cope with both.
std::span<const KeyBinding> keyTable() {
    return kTable;
}

// The same key can mean different things by mode: Space gives Mark in Browse, PageDown in
// ValueView and None in Prompt. None covers unbound keys as well as keys bound only in another
// mode.
Action actionFor(KeyMode mode, const term::Event& e) {
    for (const KeyBinding& b : kTable) {
        if (b.mode != mode) continue;
        // The FieldKey rows have no keys, so this loop passes over them and FieldKey is never
        // returned; they are there for their text.
        for (const KeySpec& k : b.keys) {
            if (k.matches(e)) return b.action;
        }
    }
    return Action::None;
}

std::string_view modeTitle(KeyMode mode) {
    switch (mode) {
        case KeyMode::Browse:
            return "Tree";
        case KeyMode::ValueView:
            return "Value view";
        case KeyMode::Prompt:
            return "Search and go-to prompts";
        case KeyMode::Dialog:
            return "Dialogs";
        case KeyMode::Space:
            return "Space screen";
    }
    // The switch has no default, so a compiler can warn about a mode without a title. This line is
    // reached only by a value outside the cases above.
    return "";
}
