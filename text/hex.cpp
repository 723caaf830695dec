/*
 * Converts between bytes and hexadecimal text; both writers share one lower-case digit table, and
 * decoding reads each digit through hexValue.
 */
#include "text/hex.h"

namespace text {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

std::string hexEncode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> hexDecode(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hexValue(digits[i]);
        const int lo = hexValue(digits[i + 1]);
        // One bad digit discards the whole result, including bytes already decoded.
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

void appendHex(std::string& out, uint32_t v, int digits) {
    // For 0x1b and two digits the shifts are 4 and 0. Digits must not exceed 8, as shifting a
    // 32-bit value by 32 or more is undefined; zero or fewer append nothing.
    for (int k = digits - 1; k >= 0; --k) out += kDigits[(v >> (4 * k)) & 0xF];
}

}  // namespace text
