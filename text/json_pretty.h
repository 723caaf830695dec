// Pretty-printing of JSON text for reading: two-space indent, members in their order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// s re-laid with one member or element per line, nested ones indented two blanks more;
// strings, numbers and literals are kept byte for byte. Nothing when s is not one valid
// JSON value (blanks around it allowed) or nests deeper than maxDepth.
std::optional<std::string> prettyJSON(std::string_view s, int maxDepth = 512);

}  // namespace text
