#include "term/input.h"

#include <algorithm>

#include "text/utf8.h"

namespace term {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Longer than any key's sequence: past this a CSI is noise, not a key.
constexpr size_t kMaxSequence = 64;

Event keyEvent(Key key, char32_t ch, uint8_t mod) {
    return Event{.type = EventType::Key, .mod = mod, .key = key, .ch = ch};
}

Event invalidByte(char b) {
    Event ev = keyEvent(KeyInvalidByte, 0, 0);
    ev.text.assign(1, b);
    return ev;
}

// A byte below 0x80 as the key it is.
Event fromAscii(unsigned char c, uint8_t mod) {
    switch (c) {
        case '\r':
        case '\n':
            return keyEvent(KeyEnter, 0, mod);
        case ' ':
            return keyEvent(KeySpace, U' ', mod);
        case 0x7F:
            return keyEvent(KeyBackspace2, 0, mod);
        default:
            break;
    }
    if (c < 0x20) return keyEvent(static_cast<Key>(c), 0, mod);
    return keyEvent(0, static_cast<char32_t>(c), mod);
}

// The modifier parameter of xterm's forms (1 + shift 1, alt 2, ctrl 4, meta 8); shift
// has no bit of ours.
uint8_t modifiers(long param) {
    if (param < 2) return 0;
    const long bits = param - 1;
    uint8_t mod = 0;
    if ((bits & 2) != 0 || (bits & 8) != 0) mod |= ModAlt;
    if ((bits & 4) != 0) mod |= ModCtrl;
    return mod;
}

// Home, End, Insert, Delete, PageUp, PageDown by their VT220 / rxvt numbers.
Key tildeKey(long n) {
    switch (n) {
        case 1:
        case 7:
            return KeyHome;
        case 4:
        case 8:
            return KeyEnd;
        case 2:
            return KeyInsert;
        case 3:
            return KeyDelete;
        case 5:
            return KeyPgup;
        case 6:
            return KeyPgdn;
        default:
            return KeyUnknown;
    }
}

Key letterKey(char f) {
    switch (f) {
        case 'A':
            return KeyArrowUp;
        case 'B':
            return KeyArrowDown;
        case 'C':
            return KeyArrowRight;
        case 'D':
            return KeyArrowLeft;
        case 'H':
            return KeyHome;
        case 'F':
            return KeyEnd;
        default:
            return KeyUnknown;
    }
}

// Numbers split by ';' (an empty one is -1); false for other bytes.
bool numbers(std::string_view s, std::vector<long>* out) {
    long cur = -1;
    for (char c : s) {
        if (c == ';') {
            out->push_back(cur);
            cur = -1;
        } else if (c >= '0' && c <= '9') {
            cur = std::min<long>(cur < 0 ? 0 : cur, 100000) * 10 + (c - '0');
        } else {
            return false;
        }
    }
    out->push_back(cur);
    return true;
}

// A mouse report's button byte: a press of the first button or a turn of the wheel;
// None for the rest (other buttons, releases, motion).
MouseAction mouseAction(long b, bool release) {
    if (release || (b & 32) != 0) return MouseAction::None;
    if ((b & 64) != 0) return (b & 1) != 0 ? MouseAction::WheelDown : MouseAction::WheelUp;
    return (b & 3) == 0 ? MouseAction::Click : MouseAction::None;
}

Event mouseEvent(long b, long x, long y, bool release) {
    const MouseAction a = mouseAction(b, release);
    if (a == MouseAction::None || x < 0 || y < 0) return Event{};
    return Event{.type = EventType::Mouse,
                 .x = static_cast<int>(std::min<long>(x, 1 << 20)),
                 .y = static_cast<int>(std::min<long>(y, 1 << 20)),
                 .mouse = a};
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
    buf_.append(bytes);
}

std::chrono::milliseconds InputDecoder::waitHint() const {
    if (inPaste_) return pasteEndSeen_ ? kPasteTailWait : kPasteGapWait;
    return buf_.empty() ? std::chrono::milliseconds(0) : kEscapeWait;
}

void InputDecoder::appendPasteText(std::string_view s) {
    // Terminals send a line break as CR (or CR LF); it is kept as one line feed.
    for (char c : s) {
        if (c == '\n' && afterCR_) {
            afterCR_ = false;
            continue;
        }
        afterCR_ = c == '\r';
        paste_.push_back(c == '\r' ? '\n' : c);
    }
}

bool InputDecoder::takePaste(bool quiet) {
    for (;;) {
        if (pasteEndSeen_) {
            if (buf_.empty()) return quiet;
            // More bytes right behind an end marker: that marker was data in the paste
            // (a pasted text that holds one), not its end.
            appendPasteText(kPasteEnd);
            pasteEndSeen_ = false;
        }
        const size_t end = buf_.find(kPasteEnd);
        if (end != std::string::npos) {
            appendPasteText(std::string_view(buf_).substr(0, end));
            buf_.erase(0, end + kPasteEnd.size());
            pasteEndSeen_ = true;
            continue;
        }
        // Keep a tail that may be the start of an end marker cut by the read.
        size_t keep = 0;
        for (size_t n = std::min(buf_.size(), kPasteEnd.size() - 1); n > 0; --n) {
            if (kPasteEnd.starts_with(std::string_view(buf_).substr(buf_.size() - n))) {
                keep = n;
                break;
            }
        }
        if (quiet) keep = 0;  // no end came: the paste is what arrived
        appendPasteText(std::string_view(buf_).substr(0, buf_.size() - keep));
        buf_.erase(0, buf_.size() - keep);
        return quiet;
    }
}

bool InputDecoder::next(Event* ev, bool quiet) {
    for (;;) {
        if (inPaste_) {
            if (!takePaste(quiet)) return false;
            *ev = keyEvent(KeyPaste, 0, 0);
            ev->text = std::move(paste_);
            paste_.clear();
            inPaste_ = false;
            pasteEndSeen_ = false;
            afterCR_ = false;
            return true;
        }
        if (buf_.empty()) return false;
        if (buf_.starts_with(kPasteStart)) {
            buf_.erase(0, kPasteStart.size());
            inPaste_ = true;
            continue;
        }
        size_t used = 0;
        Event out;
        const Parse p = parseKey(&out, &used, quiet);
        if (p == Parse::NeedMore) return false;
        buf_.erase(0, std::max<size_t>(used, 1));
        if (p == Parse::Unknown) {
            *ev = keyEvent(KeyUnknown, 0, 0);
            return true;
        }
        if (out.type == EventType::None) continue;  // a report of nothing we use
        *ev = std::move(out);
        return true;
    }
}

namespace {

// The UTF-8 character at s[at] (a byte of 0x80 or more) into *ev and its length into
// *len: a byte that cannot start or continue a character is one of its own, and the bytes
// after it are read afresh. False when the character is cut short and more may come.
bool utf8At(std::string_view s, size_t at, bool quiet, Event* ev, size_t* len) {
    const auto c = static_cast<unsigned char>(s[at]);
    *len = 1;
    size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
    }
    if (need == 0) {
        *ev = invalidByte(s[at]);
        return true;
    }
    for (size_t i = 1; i < need; ++i) {
        if (at + i >= s.size()) {
            if (!quiet) return false;
            *ev = invalidByte(s[at]);
            return true;
        }
        const auto b = static_cast<unsigned char>(s[at + i]);
        bool ok = isContinuation(b);
        // The second byte's narrower ranges: no overlong forms, surrogates or values
        // past U+10FFFF.
        if (i == 1 && ok) {
            if (c == 0xE0) ok = b >= 0xA0;
            if (c == 0xED) ok = b <= 0x9F;
            if (c == 0xF0) ok = b >= 0x90;
            if (c == 0xF4) ok = b <= 0x8F;
        }
        if (!ok) {
            *ev = invalidByte(s[at]);
            return true;
        }
    }
    const text::Decoded d = text::decodeUtf8(s, at);
    if (d.invalid) {
        *ev = invalidByte(s[at]);
        return true;
    }
    *len = d.len;
    *ev = keyEvent(0, d.cp, 0);
    return true;
}

}  // namespace

InputDecoder::Parse InputDecoder::parseKey(Event* ev, size_t* used, bool quiet) const {
    const std::string_view s = buf_;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == kEsc) return parseEscape(ev, used, quiet);
    *used = 1;
    if (c < 0x80) {
        *ev = fromAscii(c, 0);
        return Parse::Done;
    }
    return utf8At(s, 0, quiet, ev, used) ? Parse::Done : Parse::NeedMore;
}

InputDecoder::Parse InputDecoder::parseKnown(Event* ev, size_t* used, bool quiet) const {
    const std::string_view s = buf_;
    const KnownSequence* best = nullptr;
    bool longer = false;
    for (const KnownSequence& k : known_) {
        if (k.bytes.size() < 2) continue;
        if (s.starts_with(k.bytes)) {
            if (best == nullptr || k.bytes.size() > best->bytes.size()) best = &k;
        } else if (std::string_view(k.bytes).starts_with(s)) {
            longer = true;
        }
    }
    if (longer && !quiet) return Parse::NeedMore;
    if (best == nullptr) return Parse::Unknown;
    *used = best->bytes.size();
    *ev = keyEvent(best->key, 0, best->mod);
    return Parse::Done;
}

InputDecoder::Parse InputDecoder::parseEscape(Event* ev, size_t* used, bool quiet) const {
    const std::string_view s = buf_;
    if (const Parse k = parseKnown(ev, used, quiet); k != Parse::Unknown) return k;
    if (s.size() == 1) {
        if (!quiet) return Parse::NeedMore;
        *used = 1;
        *ev = keyEvent(KeyEsc, 0, 0);
        return Parse::Done;
    }
    if (s[1] == '[') return parseCsi(ev, used, quiet);
    if (s[1] == 'O' && (s.size() > 2 || !quiet)) return parseSs3(ev, used, quiet);
    const auto c = static_cast<unsigned char>(s[1]);
    if (c >= 0x80) {
        // Alt with a character; Esc then a byte that is not one is the Esc key, and that
        // byte is read anew.
        size_t len = 0;
        if (!utf8At(s, 1, quiet, ev, &len)) return Parse::NeedMore;
        if (ev->key == 0) {
            ev->mod = ModAlt;
            *used = 1 + len;
            return Parse::Done;
        }
    }
    if (c == kEsc || c >= 0x80) {
        *used = 1;
        *ev = keyEvent(KeyEsc, 0, 0);
        return Parse::Done;
    }
    // Esc with a key right behind it is Alt with that key.
    *used = 2;
    *ev = fromAscii(c, ModAlt);
    return Parse::Done;
}

InputDecoder::Parse InputDecoder::parseCsi(Event* ev, size_t* used, bool quiet) const {
    const std::string_view s = buf_;
    auto incomplete = [&] {
        if (!quiet) return Parse::NeedMore;
        *used = s.size();
        return Parse::Unknown;
    };
    if (s.size() < 3) return incomplete();
    if (s[2] == 'M') {  // a mouse report, three bytes of button and cell after it
        if (s.size() < 6) return incomplete();
        *used = 6;
        auto at = [&](size_t i) { return static_cast<long>(static_cast<unsigned char>(s[i])); };
        *ev = mouseEvent(at(3) - 32, at(4) - 33, at(5) - 33, (at(3) & 3) == 3);
        return Parse::Done;
    }
    if (s[2] == '[') {  // the Linux console's F1..F5
        if (s.size() < 4) return incomplete();
        *used = 4;
        return Parse::Unknown;
    }
    const size_t first = s[2] == '<' || s[2] == '?' ? 3 : 2;
    size_t i = first;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    // '$' is rxvt's shifted form, used as a final byte there.
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
    if (i >= s.size()) {
        if (s.size() > kMaxSequence) {
            *used = s.size();
            return Parse::Unknown;
        }
        return incomplete();
    }
    const char f = s[i];
    *used = i + 1;
    if (f < 0x40 && f != '$') {
        *used = i;  // not a sequence: the byte that broke it is read anew
        return Parse::Unknown;
    }
    std::vector<long> p;
    if (!numbers(s.substr(first, i - first), &p)) return Parse::Unknown;
    auto param = [&](size_t n) { return n < p.size() ? p[n] : -1; };
    if (s[2] == '<') {  // the SGR mouse report: button;column;row, M pressed, m released
        if (p.size() != 3 || (f != 'M' && f != 'm')) return Parse::Unknown;
        *ev = mouseEvent(param(0), param(1) - 1, param(2) - 1, f == 'm');
        return Parse::Done;
    }
    if (first != 2) return Parse::Unknown;
    if (f >= 'a' && f <= 'd') {  // rxvt's shifted arrows
        *ev = keyEvent(letterKey(static_cast<char>(f - 'a' + 'A')), 0, 0);
        return Parse::Done;
    }
    if (letterKey(f) != KeyUnknown) {
        // "1;5D", or the older "5D".
        const long m = p.size() >= 2 ? param(1) : param(0);
        *ev = keyEvent(letterKey(f), 0, modifiers(m));
        return Parse::Done;
    }
    if (f == '~' || f == '^' || f == '$' || f == '@') {
        const Key k = tildeKey(param(0));
        if (k == KeyUnknown) return Parse::Unknown;  // function keys, a stray paste end
        uint8_t mod = modifiers(param(1));
        if (f == '^' || f == '@') mod |= ModCtrl;
        *ev = keyEvent(k, 0, mod);
        return Parse::Done;
    }
    return Parse::Unknown;
}

InputDecoder::Parse InputDecoder::parseSs3(Event* ev, size_t* used, bool quiet) const {
    const std::string_view s = buf_;
    size_t i = 2;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    if (i >= s.size()) {
        if (!quiet) return Parse::NeedMore;
        *used = s.size();
        return Parse::Unknown;
    }
    const char f = s[i];
    *used = i + 1;
    std::vector<long> p;
    (void)numbers(s.substr(2, i - 2), &p);
    const uint8_t mod = modifiers(p.back());
    if (f == 'M') {
        *ev = keyEvent(KeyEnter, 0, mod);
        return Parse::Done;
    }
    if (f >= 'a' && f <= 'd') {  // rxvt's Ctrl with the arrows
        *ev = keyEvent(letterKey(static_cast<char>(f - 'a' + 'A')), 0, ModCtrl);
        return Parse::Done;
    }
    if (letterKey(f) != KeyUnknown) {
        *ev = keyEvent(letterKey(f), 0, mod);
        return Parse::Done;
    }
    if (f < 0x40 || f > 0x7E) *used = i;
    return Parse::Unknown;
}

}  // namespace term
