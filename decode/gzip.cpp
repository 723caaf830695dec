// gzip (every member of a multi-member file) and zlib streams through zlib.
#include <zlib.h>

#include <climits>

#include <algorithm>

#include "decode/forms.h"

namespace decode::detail {
namespace {

constexpr size_t kChunk = size_t{256} << 10;

// windowBits 15 + 16 reads gzip, 15 zlib. A stream must end exactly at the input's end
// (gzip members may follow one another).
std::optional<std::string> inflateAll(std::string_view b, int windowBits, bool members, size_t cap,
                                      std::vector<std::string>& notes,
                                      const std::atomic<bool>* cancel) {
    if (b.size() > UINT_MAX) return std::nullopt;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
    z.avail_in = static_cast<uInt>(b.size());
    std::string out;
    // Growing by doubling would copy the output over and over.
    out.reserve(std::min(cap, b.size() * 8));
    for (;;) {
        if (cancelled(cancel)) return std::nullopt;
        const size_t before = out.size();
        const size_t room = std::min(kChunk, cap - before);
        out.resize(before + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.resize(before + room - z.avail_out);
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) return out;
            if (!members || inflateReset(&z) != Z_OK) return std::nullopt;
            continue;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) return std::nullopt;
        if (out.size() >= cap) {
            notes.push_back(cutNote(cap));
            return out;
        }
        // No progress with output room left: the stream was cut short.
        if (z.avail_in == 0 && z.avail_out != 0) return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> gunzip(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                  const std::atomic<bool>* cancel) {
    if (b.size() < 18 || static_cast<unsigned char>(b[0]) != 0x1f ||
        static_cast<unsigned char>(b[1]) != 0x8b)
        return std::nullopt;
    return inflateAll(b, 15 + 16, true, cap, notes, cancel);
}

std::optional<std::string> unzlib(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                  const std::atomic<bool>* cancel) {
    // The header's check: CMF and FLG as a big-endian number divisible by 31, deflate.
    if (b.size() < 6) return std::nullopt;
    const unsigned cmf = static_cast<unsigned char>(b[0]);
    const unsigned flg = static_cast<unsigned char>(b[1]);
    if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0) return std::nullopt;
    return inflateAll(b, 15, false, cap, notes, cancel);
}

}  // namespace decode::detail
