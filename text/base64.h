// Base64 (the standard alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string base64(std::string_view bytes);

}  // namespace text
