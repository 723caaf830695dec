#include "term/term.h"

#include "text/base64.h"

#include <clocale>
#include <cwchar>

#include <locale.h>

namespace term {

namespace {

// One UTF-8 character-type locale for the whole process, so that widths do not depend on
// whatever locale the program (or ncurses) selected.
locale_t utf8Locale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t{});
            if (l != locale_t{}) return l;
        }
        return locale_t{};
    }();
    return loc;
}

// Without any UTF-8 locale only Latin-1 and the placeholder are known to be narrow.
bool narrowWithoutLocale(char32_t ch) {
    return (ch >= 0xA0 && ch <= 0xFF && ch != 0xAD) || ch == Placeholder;
}

}  // namespace

bool printable(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F) return false;
    if (ch < 0x7F) return true;
    if (ch <= 0x9F) return false;
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) return false;
    locale_t loc = utf8Locale();
    if (loc == locale_t{}) return narrowWithoutLocale(ch);
    locale_t old = uselocale(loc);
    int w = wcwidth(static_cast<wchar_t>(ch));
    uselocale(old);
    return w == 1;
}

char32_t decodeUtf8(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return Placeholder;
    }
    if (s.size() - pos < len) {
        ++pos;
        return Placeholder;
    }
    for (size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return Placeholder;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return Placeholder;
    }
    pos += len;
    return cp;
}

void appendUtf8(std::string& out, char32_t ch) {
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = Placeholder;
    auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (ch < 0x80) {
        put(ch);
    } else if (ch < 0x800) {
        put(0xC0 | (ch >> 6));
        put(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        put(0xE0 | (ch >> 12));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    } else {
        put(0xF0 | (ch >> 18));
        put(0x80 | ((ch >> 12) & 0x3F));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    }
}

}  // namespace term

namespace term {

std::string osc52(std::string_view bytes) {
    return "\x1b]52;c;" + text::base64(bytes) + "\x07";
}

}  // namespace term
