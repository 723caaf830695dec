// Lower-case hexadecimal, as dumps, messages and escapes write bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Two lower-case digits per byte.
std::string hexEncode(std::string_view bytes);
// The bytes of an even number of hexadecimal digits (either case); none otherwise.
std::optional<std::string> hexDecode(std::string_view digits);
// Appends the low `digits` nibbles of v, most significant first: (0x1b, 2) gives "1b".
void appendHex(std::string& out, uint32_t v, int digits);
// The value of one hexadecimal digit (either case), or -1.
int hexValue(char c);

}  // namespace text
