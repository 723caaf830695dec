/*
 * Puts thousands commas into a number's decimal text.
 */
#include "text/number.h"

namespace text {

std::string groupDigits(uint64_t n) {
    const std::string d = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < d.size(); ++i) {
        // Seven digits get commas before indexes 1 and 4.
        if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    return out;
}

}  // namespace text
