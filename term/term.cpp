#include "term/term.h"

#include "text/base64.h"

#include <clocale>
#include <cwchar>

#include <locale.h>

#include "text/utf8.h"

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
    const text::Decoded d = text::decodeUtf8(s, pos);
    pos += d.len;
    return d.invalid ? Placeholder : d.cp;
}

void appendUtf8(std::string& out, char32_t ch) {
    text::appendUtf8(out, ch);
}

}  // namespace term

namespace term {

std::string osc52(std::string_view bytes) {
    return "\x1b]52;c;" + text::base64(bytes) + "\x07";
}

}  // namespace term
