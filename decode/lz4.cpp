// LZ4 frames (one or several in a row) through liblz4's frame API.
#include <lz4frame.h>

#include <memory>

#include <algorithm>

#include "decode/forms.h"

namespace decode::detail {

std::optional<std::string> unlz4(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                 const std::atomic<bool>* cancel) {
    if (b.size() < 7 || b.substr(0, 4) != std::string_view("\x04\x22\x4d\x18", 4))
        return std::nullopt;
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return std::nullopt;
    std::unique_ptr<LZ4F_dctx, LZ4F_errorCode_t (*)(LZ4F_dctx*)> ctx(raw,
                                                                     LZ4F_freeDecompressionContext);
    constexpr size_t kChunk = size_t{256} << 10;
    std::string out;
    // Growing by doubling would copy the output over and over.
    out.reserve(std::min(cap, b.size() * 8));
    size_t pos = 0;
    size_t hint = 1;
    while (pos < b.size()) {
        if (cancelled(cancel)) return std::nullopt;
        const size_t before = out.size();
        size_t room = std::min(kChunk, cap - before);
        out.resize(before + room);
        size_t inSize = b.size() - pos;
        hint = LZ4F_decompress(ctx.get(), out.data() + before, &room, b.data() + pos, &inSize,
                               nullptr);
        out.resize(before + room);
        if (LZ4F_isError(hint)) return std::nullopt;
        pos += inSize;
        if (out.size() >= cap && (hint != 0 || pos < b.size())) {
            notes.push_back(cutNote(cap));
            return out;
        }
        if (inSize == 0 && room == 0) return std::nullopt;  // no progress
    }
    // hint 0: the last frame ended exactly at the input's end.
    if (hint != 0) return std::nullopt;
    return out;
}

}  // namespace decode::detail
