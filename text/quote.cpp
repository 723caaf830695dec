/*
 * Renders text in double quotes with everything unshowable escaped. The rule decides whether the
 * input is walked by UTF-8 character or by byte, and each unit is then copied, backslashed or
 * escaped. The conditional form runs the same code and compares lengths, so both agree on what
 * needs escaping.
 */
#include "text/quote.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace text {

namespace {

// Characters shown as they are inside quotes; the rest is escaped.
bool showable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;                     // C1 controls
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029) return false;  // invisible breaks
    if (cp >= 0x200B && cp <= 0x200F) return false;                // zero width, direction marks
    if (cp >= 0x202A && cp <= 0x202E) return false;                // bidirectional overrides
    if (cp >= 0x2066 && cp <= 0x2069) return false;
    if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
    // The mask ignores the lowest bit and the plane, so it matches the last two code points of
    // every plane, such as 0xFFFF and 0x1FFFE.
    if ((cp & 0xFFFE) == 0xFFFE) return false;       // non-characters
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    if (cp >= 0xF0000) return false;
    return true;
}

const char* namedEscape(char32_t cp) {
    switch (cp) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\v':
            return "\\v";
        default:
            return nullptr;
    }
}

void appendEscape(std::string& out, char32_t cp) {
    if (const char* named = namedEscape(cp)) {
        out += named;
    } else if (cp < 0x80) {
        out += "\\x";
        appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
        out += "\\u";
        appendHex(out, cp, 4);
    } else {
        out += "\\U";
        appendHex(out, cp, 8);
    }
}

}  // namespace

std::string quote(std::string_view s, QuoteRule rule) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        // Under the byte rule every byte from 0x80 up counts as invalid and becomes a \x escape,
        // even inside well-formed UTF-8.
        Decoded d = rule == QuoteRule::Unicode
                        ? decodeUtf8(s, i)
                        : Decoded{static_cast<unsigned char>(s[i]), 1, (s[i] & 0x80) != 0};
        if (d.invalid) {
            out += "\\x";
            appendHex(out, d.cp, 2);
        } else if (d.cp == '"' || d.cp == '\\') {
            out += '\\';
            out += static_cast<char>(d.cp);
        } else if (showable(d.cp)) {
            out.append(s.substr(i, d.len));
        } else {
            appendEscape(out, d.cp);
        }
        i += d.len;
    }
    out += '"';
    return out;
}

std::string quoteIfNeeded(std::string_view s, QuoteRule rule) {
    std::string q = quote(s, rule);
    // Every escape is longer than what it replaces, so two extra bytes mean only the quotes were
    // added. Blanks are showable and do not cause quoting, and an empty text comes back empty.
    if (q.size() == s.size() + 2) return std::string(s);
    return q;
}

}  // namespace text
