// zstd frames (one or several in a row) through libzstd's streaming decompression.
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "decode/forms.h"

namespace decode::detail {

std::optional<std::string> unzstd(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                  const std::atomic<bool>* cancel) {
    if (b.size() < 9 || b.substr(0, 4) != std::string_view("\x28\xb5\x2f\xfd", 4))
        return std::nullopt;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) return std::nullopt;
    // A frame may ask for a window up to the default limit; more is refused, which bounds
    // the memory a hostile header can ask for.
    ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer in{b.data(), b.size(), 0};
    std::string out;
    // The frame says its size when the writer knew it; else a guess. Either way within cap.
    const unsigned long long known = ZSTD_getFrameContentSize(b.data(), b.size());
    const size_t guess = known == ZSTD_CONTENTSIZE_UNKNOWN || known == ZSTD_CONTENTSIZE_ERROR
                             ? b.size() * 8
                             : static_cast<size_t>(std::min<unsigned long long>(known, cap));
    out.reserve(std::min(cap, guess));
    const size_t chunk = ZSTD_DStreamOutSize();
    size_t last = 1;
    while (in.pos < in.size || last != 0) {
        if (cancelled(cancel)) return std::nullopt;
        const size_t before = out.size();
        const size_t room = std::min(chunk, cap - before);
        out.resize(before + room);
        ZSTD_outBuffer o{out.data() + before, room, 0};
        last = ZSTD_decompressStream(ctx.get(), &o, &in);
        out.resize(before + o.pos);
        if (ZSTD_isError(last)) return std::nullopt;
        if (out.size() >= cap && (last != 0 || in.pos < in.size)) {
            notes.push_back(cutNote(cap));
            return out;
        }
        // All input taken, room left, and the frame still open: it was cut short.
        if (in.pos == in.size && last != 0 && o.pos < room) return std::nullopt;
    }
    return out;
}

}  // namespace decode::detail
