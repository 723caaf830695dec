#include "app/options.h"

#include <cstdint>
#include <limits>

namespace {

// Length of the UTF-8 sequence at s[i] and its code point; 0 when invalid.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Characters shown as they are inside quotes; the rest is escaped.
bool quotePrintable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;                     // C1 controls
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029) return false;  // invisible breaks
    if (cp >= 0x200B && cp <= 0x200F) return false;                // zero width, direction marks
    if (cp >= 0x202A && cp <= 0x202E) return false;                // bidirectional overrides
    if (cp >= 0x2066 && cp <= 0x2069) return false;
    if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
    if ((cp & 0xFFFE) == 0xFFFE) return false;       // non-characters
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    if (cp >= 0xF0000) return false;
    return true;
}

void appendHex(std::string& out, uint32_t v, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

}  // namespace

std::string usageText() {
    std::string out = "Usage: ";
    out += ProgramName;
    out += " [OPTIONS] <filename(s)>\nOptions:\n";
    out += "  -r\tOpen every file read-only (the same as -readonly)\n";
    out += "  -readonly\n";
    out += "    \tOpen every file read-only: a shared lock, nothing written\n";
    out += "  -timeout duration\n";
    out += "    \tDB file open timeout (default " + formatDuration(DefaultDBOpenTimeout) + ")\n";
    return out;
}

namespace {
// An argument echoed in a complaint: as typed when every byte is plain, else quoted, so
// the complaint stays one line and no control sequence reaches the terminal.
std::string echoed(std::string_view s) {
    std::string q = quoteText(s);
    if (q.size() == s.size() + 2) return std::string(s);
    return q;
}
}  // namespace

CommandLine parseCommandLine(std::span<const std::string> args) {
    CommandLine cl;
    auto fail = [&cl](std::string complaint) {
        cl.outcome = CommandLine::Outcome::Error;
        cl.complaint = std::move(complaint);
        return cl;
    };
    size_t i = 0;
    while (i < args.size()) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;  // a file name, or "-" alone
        size_t dashes = 1;
        if (a[1] == '-') {
            dashes = 2;
            if (a.size() == 2) {  // "--": everything after it is a file
                ++i;
                break;
            }
        }
        std::string_view name = a.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail("bad option syntax: " + echoed(a));
        }
        ++i;
        std::optional<std::string_view> value;
        if (size_t eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "timeout") {
            if (!value) {
                if (i >= args.size()) return fail("option needs an argument: -timeout");
                value = args[i++];
            }
            auto d = parseDuration(*value);
            if (!d) {
                return fail("invalid value " + quoteText(*value) +
                            " for option -timeout: parse error");
            }
            cl.args.DBOpenTimeout = *d;
        } else if (name == "readonly" || name == "r") {
            // A flag: alone it is true; "=true" or "=false" say so outright.
            if (!value || *value == "true" || *value == "1") {
                cl.args.ReadOnly = true;
            } else if (*value == "false" || *value == "0") {
                cl.args.ReadOnly = false;
            } else {
                return fail("invalid boolean value " + quoteText(*value) + " for -" +
                            std::string(name) + ": parse error");
            }
        } else if (name == "h" || name == "help") {
            cl.outcome = CommandLine::Outcome::Help;
            return cl;
        } else {
            return fail("option provided but not defined: " + echoed("-" + std::string(name)));
        }
    }
    cl.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return cl;
}

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t n = decodeUtf8(s, i, cp);
        if (n == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (quotePrintable(cp)) {
            out.append(s.substr(i, n));
        } else {
            switch (cp) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (cp < 0x80) {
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
        }
        i += n;
    }
    out += '"';
    return out;
}
