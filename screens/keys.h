// The keys of every mode in one table: the key handling looks actions up here and the
// help screen lists the same rows, so the two cannot drift apart.
#pragma once

#include <span>
#include <string_view>

#include "term/term.h"

enum class KeyMode { Browse, ValueView, Prompt, Dialog, Space };

enum class Action {
    None,
    Down,
    Up,
    Open,
    CloseParent,
    Top,
    Bottom,
    PageDown,
    PageUp,
    HalfPageDown,
    HalfPageUp,
    Edit,
    EditInEditor,
    Rename,
    InsertPair,
    InsertPairAtParent,
    InsertBucket,
    InsertBucketAtParent,
    Delete,
    ExportValue,
    ExportJSON,
    Reload,
    Search,
    Filter,
    NextMatch,
    PrevMatch,
    Jump,
    ViewValue,
    ToggleHex,
    CopyValue,
    CopyPath,
    Help,
    Quit,
    NextFile,
    Mark,
    Undo,
    Redo,
    MarkAll,
    PrevFile,
    Suspend,
    ToggleForm,
    WriteValue,
    Accept,
    Cancel,
    // Keys only listed: the input field handles them itself.
    FieldKey,
    Complete,
    HistoryBack,
    HistoryForward,
    ToggleWrap,
    ToggleLineNumbers,
    SpaceView,   // the space screen: where the bytes go
    CycleOrder,  // the space screen's order: size, name, pairs
    Follow,
};

// One key as the terminal reports it: a special key's code, or a plain character.
struct KeySpec {
    term::Key key = 0;
    char32_t ch = 0;
    bool matches(const term::Event& e) const {
        return key != 0 ? e.key == key : e.key == 0 && e.ch == ch;
    }
};

struct KeyBinding {
    KeyMode mode;
    std::string_view shown;  // the keys as the help screen shows them
    Action action;
    std::string_view help;
    std::span<const KeySpec> keys;  // empty for rows only listed (FieldKey)
};

// Every row of every mode, in the order the help screen lists them.
std::span<const KeyBinding> keyTable();
// The action of a key event in a mode; None when no row of that mode has the key.
Action actionFor(KeyMode mode, const term::Event& e);
// The name a mode is listed under.
std::string_view modeTitle(KeyMode mode);
