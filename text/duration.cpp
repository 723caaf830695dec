/*
 * Converts between duration text and a signed 64-bit count of nanoseconds. Parsing strips the
 * sign, then takes number and unit pairs off the front of the view, adds them into an unsigned
 * total and applies the sign at the end. Formatting picks a unit by size and builds the text from
 * seconds up to hours. Both work on unsigned magnitudes because the most negative count has no
 * positive counterpart in int64_t.
 */
#include "text/duration.h"

#include <cstdint>
#include <limits>

namespace text {

namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

struct Unit {
    std::string_view name;
    uint64_t ns;
};
// formatDuration writes the micro sign, so that spelling has to stay here for its output to be
// read back.
constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Leading decimal digits of s into v; false on overflow of the magnitude.
bool leadingInt(std::string_view& s, uint64_t& v, bool& any) {
    v = 0;
    any = false;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Keeps the multiplication by ten from wrapping; the second check below catches a last
        // digit that passes the limit.
        if (v > kMaxMagnitude / 10) return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v > kMaxMagnitude) return false;
        any = true;
    }
    s.remove_prefix(i);
    return true;
}

// Digits after the point: the value and its scale, as precise as fits.
void leadingFraction(std::string_view& s, uint64_t& f, double& scale, bool& any) {
    f = 0;
    scale = 1;
    any = false;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        any = true;
        // Keeps walking over the digits so that the unit behind them is still found.
        if (overflow) continue;
        if (f > (std::numeric_limits<int64_t>::max() - 9) / 10) {
            overflow = true;  // later digits cannot change the nanoseconds
            continue;
        }
        f = f * 10 + static_cast<uint64_t>(s[i] - '0');
        // The scale grows only together with f: "1.25" leaves f = 25 and scale = 100.
        scale *= 10;
    }
    s.remove_prefix(i);
}

// "1", "1.5", "0.025": v / unit with the fraction's trailing zeros cut.
std::string fixed(uint64_t v, uint64_t unit) {
    std::string out = std::to_string(v / unit);
    uint64_t rest = v % unit;
    if (rest == 0) return out;
    std::string digits;
    // Starting at a tenth of the unit keeps leading zeros: 25 of 1000 gives "025". Since rest is
    // not zero, at least one digit survives the trimming.
    for (uint64_t u = unit / 10; u > 0; u /= 10) {
        digits += static_cast<char>('0' + rest / u % 10);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return out + "." + digits;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Tested after the sign is gone, so "-0" and "+0" pass without a unit too.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return std::nullopt;

    uint64_t total = 0;
    while (!s.empty()) {
        uint64_t v = 0;
        uint64_t f = 0;
        double scale = 1;
        bool pre = false;
        bool post = false;
        // Can fail only for the first pair, because a unit name runs up to the next digit or
        // point.
        if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;
        if (!leadingInt(s, v, pre)) return std::nullopt;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            leadingFraction(s, f, scale, post);
        }
        if (!pre && !post) return std::nullopt;  // "." or ".s"

        // In "1m30s" the first name stops at the 3, leaving "30s" for the next turn.
        size_t i = 0;
        while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
        std::string_view unitName = s.substr(0, i);
        s.remove_prefix(i);
        const Unit* unit = nullptr;
        for (const Unit& u : kUnits) {
            if (u.name == unitName) unit = &u;
        }
        if (unit == nullptr) return std::nullopt;  // missing or unknown unit

        // Divides instead of multiplying first, since the product could wrap and look small.
        if (v > kMaxMagnitude / unit->ns) return std::nullopt;
        v *= unit->ns;
        if (f > 0) {
            // For "1.5s" this adds 5 * (1000000000 / 10) = 500000000; parts of a nanosecond are
            // cut off.
            v += static_cast<uint64_t>(static_cast<double>(f) *
                                       (static_cast<double>(unit->ns) / scale));
            if (v > kMaxMagnitude) return std::nullopt;
        }
        total += v;
        if (total > kMaxMagnitude) return std::nullopt;
    }
    if (neg) {
        // A magnitude of 2^63 does not fit int64_t before negation, so the minimum is returned
        // directly.
        return std::chrono::nanoseconds(total == kMaxMagnitude ? std::numeric_limits<int64_t>::min()
                                                               : -static_cast<int64_t>(total));
    }
    // The total may reach 2^63, which only a negative duration can hold.
    if (total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string formatDuration(std::chrono::nanoseconds d) {
    int64_t n = d.count();
    if (n == 0) return "0s";
    // Negates in unsigned arithmetic, where INT64_MIN becomes 2^63; negating it as signed would
    // overflow.
    uint64_t u = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
    std::string out;
    if (u < 1'000) {
        out = std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
        out = fixed(u, 1'000) + "\u00b5s";
    } else if (u < 1'000'000'000) {
        out = fixed(u, 1'000'000) + "ms";
    } else {
        constexpr uint64_t minute = 60'000'000'000;
        // 90 seconds give "30s" and then "1m30s". Zero parts below the largest are kept, so an
        // hour is "1h0m0s".
        out = fixed(u % minute, 1'000'000'000) + "s";
        uint64_t minutes = u / minute;
        if (minutes > 0) {
            out = std::to_string(minutes % 60) + "m" + out;
            if (minutes >= 60) out = std::to_string(minutes / 60) + "h" + out;
        }
    }
    return n < 0 ? "-" + out : out;
}

}  // namespace text
