// The one spelling of paths that the screens read and write: what `Y` copies, what the
// go-to prompt takes, and the escapes of the search prompt.
//   names are split at "/"; one "/" at the end is allowed and names the bucket itself;
//   in a name "\/" is a slash, "\\" a backslash and "\xHH" any byte;
//   a whole name "0x" followed by pairs of hex digits is the bytes they spell;
//   a whole name "#" followed by decimal digits is an 8-byte big-endian key (go-to only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"

// The path typed: nothing when an escape is malformed, a name is empty, or a number
// does not fit in 8 bytes.
std::optional<Path> parseTypedPath(std::string_view typed);

// One name as typed (no "/" splitting it): the escapes, the whole-name hex form and, with
// numbers, the "#N" form. Nothing when malformed.
std::optional<std::string> parseTypedName(std::string_view typed, bool numbers = true);

// name spelled so that parseTypedName gives it back: a slash, a backslash and every byte
// that is not printable UTF-8 escaped, and the first byte escaped when the name would
// read as a hex or number form.
std::string typedName(std::string_view name);
// The names spelled by typedName, joined with "/".
std::string typedPath(const Path& path);

// The 8 bytes of a big-endian key, and back.
std::string eightByteKey(uint64_t n);
uint64_t eightByteValue(std::string_view key);  // key.size() == 8
