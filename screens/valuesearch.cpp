/*
 * Does long work on a text in slices that the caller repeats. The search walks two parts of the
 * text, split at its origin, and keeps its place between calls so that each goes on where the last
 * one stopped. The line counter keeps running totals of line feeds per whole block, which lineAt
 * reads and extend adds to.
 */
#include "screens/valuesearch.h"

#include <algorithm>

namespace {

// Bytes searched between two looks at the clock.
constexpr size_t kChunk = size_t{4} << 20;

}  // namespace

ValueSearch::Status ValueSearch::step(std::string_view d,
                                      std::chrono::steady_clock::time_point until) {
    const size_t size = d.size();
    const size_t origin = std::min(origin_, size);
    for (;;) {
        // The starts this part looks at: [lo, hi).
        const bool first = phase_ == 0;
        // With origin 10 in 100 bytes, forwards looks at starts 10 to 99, then 0 to 9; backwards
        // takes the same two parts in the other order.
        const size_t lo = forward_ == first ? origin : 0;
        const size_t hi = forward_ == first ? size : origin;
        if (!cur_) cur_ = forward_ ? lo : hi;
        size_t& cur = *cur_;
        // The text may be shorter than at the last call, so the kept place is brought back inside
        // the part.
        cur = std::clamp(cur, lo, hi);
        if (forward_) {
            while (cur < hi) {
                const size_t stop = std::min(hi, cur + std::min(kChunk, hi - cur));
                const size_t m = finder_.first(d, cur, stop);
                seen_ += stop - cur;
                cur = stop;
                if (m != text::ByteFinder::npos) {
                    match_ = m;
                    return Status::Found;
                }
                // The clock is read after a chunk, so a call whose time is already up still gets
                // on by one. The last chunk falls through to the change of part.
                if (std::chrono::steady_clock::now() >= until && cur < hi) return Status::Running;
            }
        } else {
            while (cur > lo) {
                const size_t start = cur - std::min(kChunk, cur - lo);
                const size_t m = finder_.last(d, start, cur);
                seen_ += cur - start;
                cur = start;
                if (m != text::ByteFinder::npos) {
                    match_ = m;
                    return Status::Found;
                }
                if (std::chrono::steady_clock::now() >= until && cur > lo) return Status::Running;
            }
        }
        if (phase_ == 1) return Status::NotFound;
        phase_ = 1;
        cur_.reset();
        if (std::chrono::steady_clock::now() >= until) return Status::Running;
    }
}

std::optional<uint64_t> LineCounter::lineAt(std::string_view d, size_t off, size_t budget) {
    off = std::min(off, d.size());
    // Start of the block holding off: at 2.5 MiB this is 2 MiB, so the answer is 1 + counts_[2] +
    // the line feeds in the half MiB after it.
    const size_t need = off / block * block;
    if (need > counted() + budget) {
        wanted_ = std::max(wanted_, need);
        return std::nullopt;
    }
    if (need > counted()) {
        // extend() stops at wanted_, so it has to be raised before the call.
        wanted_ = std::max(wanted_, need);
        extend(d, need - counted());
    }
    const size_t from = need;
    return 1 + counts_[need / block] +
           static_cast<uint64_t>(std::count(d.begin() + static_cast<long>(from),
                                            d.begin() + static_cast<long>(off), '\n'));
}

void LineCounter::extend(std::string_view d, size_t bytes) {
    // Only whole blocks are counted; lineAt scans the rest itself.
    const size_t goal = std::min({wanted_, counted() + bytes, d.size() / block * block});
    while (counted() < goal) {
        const size_t from = counted();
        counts_.push_back(counts_.back() + static_cast<uint64_t>(std::count(
                                               d.begin() + static_cast<long>(from),
                                               d.begin() + static_cast<long>(from + block), '\n')));
    }
    // Past the text's last whole block there is nothing more to count.
    if (wanted_ > d.size() / block * block) wanted_ = d.size() / block * block;
}
