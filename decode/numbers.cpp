// Numbers in fixed widths: integers of 1, 2, 4 or 8 bytes in both byte orders, 8-byte Unix
// times in the units programs store them in, and 16-byte UUIDs.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "decode/forms.h"

namespace decode::detail {

// Shifts in one byte at a time from the front: 01 02 gives 0x0102, which is 258. Input longer than
// 8 bytes would push the first ones out at the top.
uint64_t bigEndian(std::string_view b) {
    uint64_t v = 0;
    for (char c : b) v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

// The same from the back: 01 02 gives 0x0201, which is 513.
uint64_t littleEndian(std::string_view b) {
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[i]);
    return v;
}

namespace {

// Sign-extends a value of the given width. Flipping the sign bit and subtracting its weight does
// it without a branch: for one byte, 0xff ^ 0x80 is 127, and 127 - 128 is -1. Eight bytes already
// fill the type and need only the cast.
int64_t asSigned(uint64_t v, size_t bytes) {
    if (bytes == 8) return static_cast<int64_t>(v);
    const uint64_t sign = uint64_t{1} << (8 * bytes - 1);
    return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
}

// 1990-01-01 and 2100-01-01, in seconds since 1970.
constexpr int64_t kFrom = 631152000;
// The upper bound is exclusive. It is about 6.5 times the lower one, while neighbouring units
// differ by 1000, so a number can fall in the range for one unit at most.
constexpr int64_t kTo = 4102444800;

struct Unit {
    const char* name;
    int64_t perSecond;
    int digits;  // of the fraction shown
};
constexpr Unit kUnits[] = {
    {"seconds", 1, 0},
    {"milliseconds", 1000, 3},
    {"microseconds", 1000000, 6},
    {"nanoseconds", 1000000000, 9},
};

std::string iso(int64_t secs, int64_t frac, int digits) {
    const time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string s = buf;
    if (digits > 0) {
        // The fraction's digits, leading zeros kept: frac < 10^digits.
        std::string f = std::to_string(frac);
        s += '.';
        // Pads on the left: frac 5 with 3 digits becomes "005". The min keeps the unsigned
        // subtraction from wrapping if frac were longer than digits.
        s.append(static_cast<size_t>(digits) - std::min(f.size(), static_cast<size_t>(digits)),
                 '0');
        s += f;
    }
    return s + "Z";
}

}  // namespace

// The time v is in the first unit that puts it between 1990 and 2100, and that unit.
std::optional<std::pair<std::string, const char*>> asTimeParts(uint64_t v) {
    // Larger values would turn negative in the cast below, and with them the quotient and the
    // remainder.
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    const auto n = static_cast<int64_t>(v);
    for (const Unit& u : kUnits) {
        // For 1700000000123, dividing by 1 gives seconds far beyond 2100, so the loop moves on;
        // dividing by 1000 gives 1700000000 with remainder 123, hence milliseconds.
        const int64_t secs = n / u.perSecond;
        if (secs >= kFrom && secs < kTo) {
            return std::make_pair(iso(secs, n % u.perSecond, u.digits), u.name);
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> asTime(uint64_t v) {
    auto t = asTimeParts(v);
    if (!t) return std::nullopt;
    // The parenthesis is left open on purpose: timeText() adds the byte order and closes it.
    return t->first + " (" + t->second;
}

}  // namespace

std::optional<std::string> integerText(std::string_view b) {
    const size_t n = b.size();
    if (n != 1 && n != 2 && n != 4 && n != 8) return std::nullopt;
    const uint64_t be = bigEndian(b);
    const uint64_t le = littleEndian(b);
    const std::string bits = std::to_string(8 * n);
    // A single byte has no byte order, so one unsigned and one signed reading are enough.
    if (n == 1) {
        return "u8: " + std::to_string(be) + "\ni8: " + std::to_string(asSigned(be, 1));
    }
    return "u" + bits + " big-endian: " + std::to_string(be) + "\ni" + bits +
           " big-endian: " + std::to_string(asSigned(be, n)) + "\nu" + bits +
           " little-endian: " + std::to_string(le) + "\ni" + bits +
           " little-endian: " + std::to_string(asSigned(le, n));
}

}  // namespace decode::detail

namespace decode {

// Takes the big-endian reading only and gives the bare time, without the unit that timeText()
// adds.
std::optional<std::string> timeName(std::string_view b) {
    if (b.size() != 8) return std::nullopt;
    auto t = detail::asTimeParts(detail::bigEndian(b));
    if (!t) return std::nullopt;
    return t->first;
}

std::optional<std::string> uuidName(std::string_view b) {
    if (!detail::plausibleUuid(b)) return std::nullopt;
    auto u = detail::uuidText(b);
    // 32 hex digits and 4 dashes make 36 characters; the cut removes the version note. The check
    // above has already ensured 16 bytes, so u holds a value.
    return u->substr(0, 36);
}

}  // namespace decode

namespace decode::detail {

// Either byte order may give a plausible time, so there can be one line or two; with neither,
// there is no result.
std::optional<std::string> timeText(std::string_view b) {
    if (b.size() != 8) return std::nullopt;
    std::string out;
    if (auto t = asTime(bigEndian(b))) out = *t + ", big-endian)";
    if (auto t = asTime(littleEndian(b))) {
        if (!out.empty()) out += "\n";
        out += *t + ", little-endian)";
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool plausibleUuid(std::string_view b) {
    if (b.size() != 16) return false;
    // The high four bits of byte 6 hold the version, and the top two bits of byte 8 must be binary
    // 10. Random bytes can pass as well, so this is a plausibility test and no proof.
    const unsigned version = static_cast<unsigned char>(b[6]) >> 4;
    const unsigned variant = static_cast<unsigned char>(b[8]) >> 6;
    return version >= 1 && version <= 8 && variant == 2;
}

std::optional<std::string> uuidText(std::string_view b) {
    if (b.size() != 16) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        const auto c = static_cast<unsigned char>(b[i]);
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    if (plausibleUuid(b)) {
        s += " (version " + std::to_string(static_cast<unsigned char>(b[6]) >> 4) + ")";
    }
    return s;
}

std::string hexDump(std::string_view d, size_t maxText) {
    static constexpr char digits[] = "0123456789abcdef";
    // 78 bytes a row: offset, two groups of eight, the ASCII, the line feed.
    constexpr size_t kRow = 79;
    // Only whole rows are written, so a small maxText shortens the dump by rows and can leave it
    // empty.
    const size_t rows = std::min((d.size() + 15) / 16, maxText / kRow);
    std::string out;
    out.reserve(rows * kRow);
    for (size_t r = 0; r < rows; ++r) {
        const size_t off = r * 16;
        if (r > 0) out += '\n';
        // Eight hex digits of the offset, highest first: the second row starts with 00000010.
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(off >> shift) & 15];
        out += "  ";
        for (size_t i = 0; i < 16; ++i) {
            if (off + i < d.size()) {
                const auto c = static_cast<unsigned char>(d[off + i]);
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                // Blanks stand in for the bytes a short last row lacks, so that its ASCII column
                // lines up with the rows above.
                out += "  ";
            }
            out += i == 7 ? "  " : " ";
        }
        out += ' ';
        for (size_t i = 0; i < 16 && off + i < d.size(); ++i) {
            const auto c = static_cast<unsigned char>(d[off + i]);
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
    }
    return out;
}

}  // namespace decode::detail
