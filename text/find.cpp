/*
 * Searches bytes for a needle by splitting the allowed start positions into 64 KiB blocks and
 * running memmem on each. When case matters not, the constructor folds the needle once and view()
 * folds each block, so both sides compare in lower case; otherwise view() hands out the caller's
 * own bytes. A block reaches past its last start, so a match across a border is found in the block
 * where it starts. Folded searches share the buffer folded_, so two threads must not run them on
 * one finder together.
 */
#include "text/find.h"

#include <algorithm>
#include <cstring>

namespace text {

namespace {

// Bytes folded and searched at a time: small enough to stay in the cache, large enough
// that memmem's set-up does not count.
constexpr size_t kBlock = size_t{64} << 10;

inline char foldByte(char c) {
    // The unsigned subtraction wraps for bytes below 'A', so one comparison checks both ends: 'Z'
    // gives 25, '@' gives 255.
    const auto u = static_cast<unsigned char>(c);
    return static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
}

}  // namespace

ByteFinder::ByteFinder(std::string_view needle, bool ignoreCase) : needle_(needle) {
    // A needle without letters reads the same either way: the plain search is faster.
    fold_ = ignoreCase && std::any_of(needle_.begin(), needle_.end(), [](char c) {
                // foldByte leaves lower case unchanged, so it is tested separately: "abc" must
                // still match "ABC".
                return foldByte(c) != c || (c >= 'a' && c <= 'z');
            });
    if (fold_) {
        for (char& c : needle_) c = foldByte(c);
    }
}

std::string_view ByteFinder::view(std::string_view hay, size_t from, size_t end) const {
    if (!fold_) return hay.substr(from, end - from);
    // The next folded view overwrites this buffer, so a caller finishes with one view before
    // asking for another.
    folded_.resize(end - from);
    const char* src = hay.data() + from;
    char* dst = folded_.data();
    for (size_t i = 0; i < end - from; ++i) dst[i] = foldByte(src[i]);
    return {dst, end - from};
}

size_t ByteFinder::first(std::string_view hay, size_t from, size_t to) const {
    const size_t n = needle_.size();
    if (n == 0) return npos;
    to = std::min(to, hay.size());
    for (size_t start = from; start < to; start += kBlock) {
        const size_t stop = std::min(to, start + kBlock);  // starts looked at: [start, stop)
        // With n = 3 and stop = 65536, end is 65538: a match at 65535 fits whole, one at 65536
        // does not.
        const size_t end = std::min(hay.size(), stop + n - 1);
        const std::string_view v = view(hay, start, end);
        if (const void* m = memmem(v.data(), v.size(), needle_.data(), n)) {
            return start + static_cast<size_t>(static_cast<const char*>(m) - v.data());
        }
    }
    return npos;
}

std::vector<size_t> ByteFinder::all(std::string_view hay, size_t from, size_t to) const {
    std::vector<size_t> out;
    const size_t n = needle_.size();
    if (n == 0) return out;
    to = std::min(to, hay.size());
    for (size_t start = from; start < to; start += kBlock) {
        const size_t stop = std::min(to, start + kBlock);
        const size_t end = std::min(hay.size(), stop + n - 1);
        const std::string_view v = view(hay, start, end);
        for (size_t at = 0; at + start < stop && v.size() - at >= n;) {
            const void* m = memmem(v.data() + at, v.size() - at, needle_.data(), n);
            if (m == nullptr) break;
            const auto pos = static_cast<size_t>(static_cast<const char*>(m) - v.data());
            if (start + pos >= stop) break;
            out.push_back(start + pos);
            // One byte on, not n, keeps overlapping matches: "aa" in "aaa" gives 0 and 1.
            at = pos + 1;
        }
    }
    return out;
}

size_t ByteFinder::last(std::string_view hay, size_t from, size_t to) const {
    const size_t n = needle_.size();
    if (n == 0) return npos;
    to = std::min(to, hay.size());
    // Block by block from the end; in a block, every match in turn, the last one kept.
    for (size_t stop = to; stop > from;) {
        // Comparing the distance first keeps stop - kBlock from wrapping below zero.
        const size_t start = stop - from > kBlock ? stop - kBlock : from;
        const size_t end = std::min(hay.size(), stop + n - 1);
        const std::string_view v = view(hay, start, end);
        size_t found = npos;
        for (size_t at = 0; at + start < stop && v.size() - at >= n;) {
            const void* m = memmem(v.data() + at, v.size() - at, needle_.data(), n);
            if (m == nullptr) break;
            const auto pos = static_cast<size_t>(static_cast<const char*>(m) - v.data());
            if (start + pos >= stop) break;
            found = start + pos;
            at = pos + 1;
        }
        if (found != npos) return found;
        stop = start;
    }
    return npos;
}

}  // namespace text
