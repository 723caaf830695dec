// Snappy's framing format. libsnappy reads the compressed blocks; the frame around them
// (chunk heads and their CRC-32C) is read here, as the library has no reader for it.
#include <snappy.h>

#include <array>
#include <cstdint>

#include "decode/forms.h"

namespace decode::detail {
namespace {

// A whole identifier chunk: type 0xff, length 6 in three bytes, then the body. The size 10 is
// spelled out because the literal holds zero bytes.
constexpr std::string_view kStreamId("\xff\x06\x00\x00sNaPpY", 10);
constexpr size_t kMaxBlock = 65536;

// Entry i is i after eight shifts, low bit first, so crc32c needs one lookup per byte.
const std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[i] = c;
    }
    return t;
}();

uint32_t crc32c(std::string_view s) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : s) c = kCrcTable[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return ~c;
}

// The stream stores each checksum rotated right by 15 bits plus a constant, wrapping at 32 bits;
// the computed one must be masked alike before comparing.
uint32_t masked(uint32_t crc) {
    return ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
}

// Little-endian, so the last byte goes in first: 06 00 00 gives 6. s must hold at least n bytes.
uint32_t le(std::string_view s, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[i]);
    return v;
}

}  // namespace

std::optional<std::string> unsnappy(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                    const std::atomic<bool>* cancel) {
    if (!b.starts_with(kStreamId)) return std::nullopt;
    std::string out;
    size_t pos = 0;
    while (pos < b.size()) {
        if (cancelled(cancel)) return std::nullopt;
        if (b.size() - pos < 4) return std::nullopt;
        const auto type = static_cast<unsigned char>(b[pos]);
        const size_t len = le(b.substr(pos + 1), 3);
        pos += 4;
        if (b.size() - pos < len) return std::nullopt;
        const std::string_view body = b.substr(pos, len);
        pos += len;
        // The identifier may come again, as when streams are joined; its body must still match.
        if (type == 0xff) {
            if (body != kStreamId.substr(4)) return std::nullopt;
            continue;
        }
        // Types 0x02 to 0x7f may not be skipped and fail the whole value on the next line.
        if (type >= 0x80) continue;  // padding and skippable chunks
        if (type > 0x01 || len < 4) return std::nullopt;
        const uint32_t want = le(body, 4);
        std::string block;
        if (type == 0x01) {
            block.assign(body.substr(4));
        } else {
            size_t n = 0;
            // The claimed size is checked before block grows, so a chunk cannot ask for more than
            // kMaxBlock.
            if (!snappy::GetUncompressedLength(body.data() + 4, body.size() - 4, &n) ||
                n > kMaxBlock)
                return std::nullopt;
            block.resize(n);
            if (!snappy::RawUncompress(body.data() + 4, body.size() - 4, block.data()))
                return std::nullopt;
        }
        if (block.size() > kMaxBlock || masked(crc32c(block)) != want) return std::nullopt;
        const size_t total = out.size() + block.size();
        // out never exceeds cap, so the subtraction cannot wrap. With cap 100000 and two blocks of
        // 65536, the second adds 34464 bytes and the note. Reaching cap exactly counts as cut only
        // when input remains.
        if (total > cap || (total == cap && pos < b.size())) {
            out.append(block, 0, cap - out.size());
            notes.push_back(cutNote(cap));
            return out;
        }
        out += block;
    }
    return out;
}

}  // namespace decode::detail
