// Numbers as the screens show them.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// n in decimal with a comma between groups of three digits: "1,139,863".
std::string groupDigits(uint64_t n);

}  // namespace text
