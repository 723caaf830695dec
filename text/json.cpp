/*
 * Escapes string content byte by byte without decoding UTF-8, appending to the caller's buffer;
 * the caller adds the quotes.
 */
#include "text/json.h"

#include "text/hex.h"

namespace text {

void appendJSONEscaped(std::string& out, std::string_view s) {
    for (char ch : s) {
        // With a signed char, bytes from 0x80 up would be negative and take the control branch
        // below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    appendHex(out, c, 2);
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace text
