// The content of a JSON string as this program writes it.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends s escaped as a JSON string's content (no quotes): `"` and `\` with a backslash,
// bytes below 0x20 as \n, \r, \t, \b, \f or \u00XX, every other byte as it is, so a value
// that is not UTF-8 passes through unchanged (a reader that wants it back byte for byte
// can have it).
void appendJSONEscaped(std::string& out, std::string_view s);

}  // namespace text
