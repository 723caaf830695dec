/*
 * Builds the KEYS section of the manual page as roff text and splices it into a page between two
 * marker lines. manKeyEntries folds the rows of the key table into entries, keysManSection prints
 * them and starts a subsection whenever the mode changes, and withKeysSection replaces what stands
 * between the markers. Titles, key names and help texts pass through roffEscape on the way. Rows
 * of one mode have to stand together in the table, or its heading is printed more than once.
 */
#include "screens/keys_man.h"

#include <cstdio>

#include "screens/keys.h"
#include "text/utf8.h"

std::string roffEscape(std::string_view s) {
    std::string out;
    for (size_t pos = 0; pos < s.size();) {
        const text::Decoded d = text::decodeUtf8(s, pos);
        pos += d.len;
        if (d.invalid || d.cp < 0x20) continue;  // never in the table; never in the page
        if (d.cp == U'\\') {
            out += "\\e";
        } else if (d.cp == U'-') {
            out += "\\-";
        } else if (d.cp < 0x80) {
            out += static_cast<char>(d.cp);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(d.cp));
            out += buf;
        }
    }
    // Line feeds were dropped above with the other control characters, so the text is a single
    // line and only its first character could be taken for a roff request; \& has no width and
    // prints nothing.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string manKeyName(const KeySpec& k) {
    if (k.key == 0) {
        std::string out;
        text::appendUtf8(out, k.ch);
        return out;
    }
    // Named keys are tried before the Ctrl range below, so one whose code lies under 0x20 keeps
    // its name. Code 6 has no case of its own here and becomes 'A' + 5, "Ctrl-F".
    switch (k.key) {
        case term::KeyEnter:
            return "Enter";
        case term::KeyEsc:
            return "Esc";
        case term::KeyTab:
            return "Tab";
        case term::KeySpace:
            return "Space";
        case term::KeyBackspace:
        case term::KeyBackspace2:
            return "Backspace";
        case term::KeyDelete:
            return "Delete";
        case term::KeyInsert:
            return "Insert";
        case term::KeyHome:
            return "Home";
        case term::KeyEnd:
            return "End";
        case term::KeyPgup:
            return "PageUp";
        case term::KeyPgdn:
            return "PageDown";
        case term::KeyArrowUp:
            return "Up";
        case term::KeyArrowDown:
            return "Down";
        case term::KeyArrowLeft:
            return "Left";
        case term::KeyArrowRight:
            return "Right";
        default:
            break;
    }
    if (k.key < 0x20) return std::string("Ctrl-") + static_cast<char>('A' + k.key - 1);
    return "key " + std::to_string(k.key);
}

std::vector<ManKeyEntry> manKeyEntries() {
    std::vector<ManKeyEntry> out;
    for (const KeyBinding& b : keyTable()) {
        // A row without a text of its own is told with the row before it.
        if (!b.shown.empty() || out.empty() || out.back().mode != b.mode) {
            out.push_back(ManKeyEntry{b.mode, {}, std::string(b.help)});
            if (b.keys.empty()) out.back().keys = std::string(b.shown);  // field keys
        }
        for (const KeySpec& k : b.keys) {
            ManKeyEntry& e = out.back();
            const std::string name = manKeyName(k);
            if (!e.keys.empty()) e.keys += ", ";
            e.keys += name;
        }
    }
    return out;
}

std::string keysManSection() {
    std::string out = ".SH KEYS\n";
    out += "Every key of every mode, from the key table that the program and its help\n";
    out += "screen\n.RB ( ? )\nuse. Where keys of two actions share a line, the help names\n";
    out += "both, in the order of the keys.\n";
    bool first = true;
    // KeyMode{} equals Browse, so first is needed to get a heading when the table starts with that
    // mode.
    KeyMode mode{};
    for (const ManKeyEntry& e : manKeyEntries()) {
        if (first || e.mode != mode) {
            out += ".SS " + roffEscape(modeTitle(e.mode)) + "\n";
            mode = e.mode;
            first = false;
        }
        out += ".TP\n\\fB" + roffEscape(e.keys) + "\\fR\n" + roffEscape(e.help) + "\n";
    }
    return out;
}

std::string withKeysSection(std::string_view page) {
    const size_t begin = page.find(std::string(kManKeysBegin) + "\n");
    if (begin == std::string_view::npos) return {};
    const size_t bodyStart = begin + kManKeysBegin.size() + 1;
    const size_t end = page.find(std::string(kManKeysEnd) + "\n", bodyStart);
    if (end == std::string_view::npos) return {};
    std::string out(page.substr(0, bodyStart));
    out += keysManSection();
    // The rest starts at the end marker itself, so both markers survive and the result can be fed
    // in again.
    out += page.substr(end);
    return out;
}
