/*
 * Converts between item paths as raw bytes and the text a user types or copies. Parsing first
 * finds the slashes that separate names, stepping over escaped characters, and then decodes each
 * slice by itself, so an escaped slash never splits a name. Spelling works the other way, name by
 * name, and uses the same two whole-name form tests as the parser, which keeps the two directions
 * in agreement. The functions share no state.
 */
#include "model/paths.h"

#include <charconv>

#include "text/hex.h"
#include "text/utf8.h"
#include "text/width.h"

namespace {

// "0x" and an even, non-zero number of hex digits.
bool isHexForm(std::string_view s) {
    // The minimum of four characters demands at least one digit pair, so "0x" and "0x123" are read
    // as ordinary names.
    if (s.size() < 4 || s.size() % 2 != 0 || s.substr(0, 2) != "0x") return false;
    for (char c : s.substr(2)) {
        if (text::hexValue(c) < 0) return false;
    }
    return true;
}

// "#" and decimal digits.
bool isNumberForm(std::string_view s) {
    if (s.size() < 2 || s[0] != '#') return false;
    for (char c : s.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void appendByte(std::string& out, unsigned char c) {
    out += "\\x";
    text::appendHex(out, c, 2);
}

}  // namespace

std::string eightByteKey(uint64_t n) {
    std::string k(8, '\0');
    // Fills from the last byte backwards, low bits first: 258 ends in the bytes 01 02. Big-endian
    // keys sort bytewise in numeric order.
    for (int i = 7; i >= 0; --i, n >>= 8) k[static_cast<size_t>(i)] = static_cast<char>(n & 0xFF);
    return k;
}

uint64_t eightByteValue(std::string_view key) {
    uint64_t v = 0;
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
    // bytes already gathered.
    for (char c : key.substr(0, 8)) v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

std::optional<std::string> parseTypedName(std::string_view typed, bool numbers) {
    if (isHexForm(typed)) return text::hexDecode(typed.substr(2));
    if (numbers && isNumberForm(typed)) {
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(typed.data() + 1, typed.data() + typed.size(), n);
        // Digits alone do not ensure a fit: 18446744073709551616 is one too many and is refused
        // here.
        if (ec != std::errc() || end != typed.data() + typed.size()) return std::nullopt;
        return eightByteKey(n);
    }
    std::string name;
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c != '\\') {
            name += c;
            continue;
        }
        if (i + 1 >= typed.size()) return std::nullopt;
        const char e = typed[++i];
        if (e == '/' || e == '\\') {
            name += e;
        } else if (e == 'x' && i + 2 < typed.size() && text::hexValue(typed[i + 1]) >= 0 &&
                   text::hexValue(typed[i + 2]) >= 0) {
            name +=
                static_cast<char>(text::hexValue(typed[i + 1]) * 16 + text::hexValue(typed[i + 2]));
            // Skips both digits; the loop's own increment then leaves the second one.
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

std::optional<Path> parseTypedPath(std::string_view typed) {
    // The form `vornctl ls` prints a bucket in: its path and a slash.
    if (typed.size() >= 2 && typed.back() == '/') {
        size_t slashes = 0;
        // Counts the backslashes before the last slash. An odd run escapes it, so "a\/" keeps its
        // slash, while "a\\/" ends in an escaped backslash and loses it.
        for (size_t i = typed.size() - 1; i-- > 0 && typed[i] == '\\';) ++slashes;
        if (slashes % 2 == 0) typed.remove_suffix(1);
    }
    Path out;
    size_t start = 0;
    // Runs one past the end so that the last name is closed like the others; empty input therefore
    // fails as an empty name.
    for (size_t i = 0; i <= typed.size(); ++i) {
        if (i < typed.size() && typed[i] == '\\') {
            if (i + 1 < typed.size()) ++i;  // the escaped character is never a separator
            continue;
        }
        if (i < typed.size() && typed[i] != '/') continue;
        if (i == start) return std::nullopt;  // an empty name
        // The slice still carries its escapes, and a lone backslash at its end is refused in this
        // call.
        std::optional<std::string> name = parseTypedName(typed.substr(start, i - start));
        if (!name || name->empty()) return std::nullopt;
        out.push_back(std::move(*name));
        start = i + 1;
    }
    return out;
}

std::string typedName(std::string_view name) {
    std::string out;
    for (size_t pos = 0; pos < name.size();) {
        const text::Decoded d = text::decodeUtf8(name, pos);
        const bool printable = !d.invalid && text::charColumns(d.cp) >= 0;
        // A name that would read as the hex or number form keeps its first byte escaped.
        const bool form = pos == 0 && (isHexForm(name) || isNumberForm(name));
        // For example, "#12" becomes "\x2312", which no longer starts with "#" and decodes to the
        // same three bytes.
        if (!printable || form) {
            for (size_t i = 0; i < d.len; ++i) {
                appendByte(out, static_cast<unsigned char>(name[pos + i]));
            }
        } else if (d.cp == '/' || d.cp == '\\') {
            out += '\\';
            out += static_cast<char>(d.cp);
        } else {
            out.append(name.substr(pos, d.len));
        }
        pos += d.len;
    }
    return out;
}

std::string typedPath(const Path& path) {
    std::string out;
    for (const std::string& name : path) {
        if (!out.empty()) out += '/';
        out += typedName(name);
    }
    return out;
}
