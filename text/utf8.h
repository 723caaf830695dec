// UTF-8 as the terminal and the quoting read it: one code point at a time, with the
// bytes that are not UTF-8 reported rather than guessed at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

struct Decoded {
    char32_t cp = 0;       // the code point; for an invalid byte, that byte's value
    size_t len = 1;        // bytes taken: 1 to 4, always 1 when invalid
    bool invalid = false;  // an overlong, surrogate, out-of-range, truncated or stray byte
};

// The code point that starts at s[pos]; pos < s.size(). An invalid sequence takes its
// first byte only, so the caller can resume at the next one.
Decoded decodeUtf8(std::string_view s, size_t pos);

// Appends the UTF-8 form of cp; a surrogate or a value past U+10FFFF becomes U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace text
