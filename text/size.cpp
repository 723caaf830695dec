#include "text/size.h"

#include <cstdio>

namespace text {

std::string humanBytes(uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(n) / 1024;
    size_t u = 0;
    // 1023.96 KiB would print as "1024 KiB": such a count moves on to the next unit.
    while (v >= 1023.5 && u + 1 < std::size(units)) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (v < 9.95) {
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f %s", v, units[u]);
    }
    return buf;
}

}  // namespace text
