/*
 * Stamps, loads and checks the meta record, names page kinds for messages, and hands out byte
 * buffers cut from larger chunks. A meta is summed just before it is copied into its page, and
 * validate computes the same sum again over the loaded record to compare the two.
 */
#include "vorn/internal/page.h"

#include <cstdio>

#include "vorn/internal/assert.h"

namespace vorn {

std::string pageType(uint16_t flags) {
    if (flags & branchPageFlag) return "branch";
    if (flags & leafPageFlag) return "leaf";
    if (flags & metaPageFlag) return "meta";
    if (flags & freelistPageFlag) return "freelist";
    char buf[24];
    std::snprintf(buf, sizeof buf, "unknown<%02x>", flags);
    return buf;
}

// Unlike pageType, which tests the bits in turn and calls 0x03 a branch, this wants the whole
// value to match one kind, so 0x03 gives unknown<03>.
std::string flagsName(uint16_t flags) {
    for (uint16_t kind : {branchPageFlag, leafPageFlag, metaPageFlag, freelistPageFlag}) {
        if (flags == kind) return pageType(flags);
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "unknown<%02x>", flags);
    return buf;
}

meta meta::load(const char* p) {
    meta m;
    std::memcpy(&m, p, metaSize);
    return m;
}

uint64_t meta::sum64() const {
    const auto* p = reinterpret_cast<const unsigned char*>(this);
    uint64_t h = 0xcbf29ce484222325ULL;
    // 56 is metaSize less the eight-byte checksum at the end, so the sum does not cover itself.
    for (size_t i = 0; i < 56; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

Error meta::validate() const {
    if (magic != vorn::magic) return ErrInvalid;
    if (version != vorn::version) return ErrVersionMismatch;
    if (checksum != 0 && checksum != sum64()) return ErrChecksum;
    return Error();
}

void meta::write(char* p) {
    if (root.root >= pgid) {
        stopf("root bucket pgid (%llu) above high water mark (%llu)",
              static_cast<unsigned long long>(root.root), static_cast<unsigned long long>(pgid));
    }
    if (freelist >= pgid) {
        stopf("freelist pgid (%llu) above high water mark (%llu)",
              static_cast<unsigned long long>(freelist), static_cast<unsigned long long>(pgid));
    }
    st64(p, txid % 2);
    st16(p + 8, static_cast<uint16_t>(pageFlags(p) | metaPageFlag));
    // The sum covers the other fields, so they must be final here, and the copy below must carry
    // it.
    checksum = sum64();
    std::memcpy(p + pageHeaderSize, this, metaSize);
}

namespace {
constexpr size_t arenaChunk = 64 << 10;
}

char* Arena::raw(size_t n) {
    if (n > arenaChunk / 4) {
        // Above 16 KiB a request gets its own chunk; cur_ and left_ stay put, so the current chunk
        // goes on filling.
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
        return chunks_.back().get();
    }
    // The old tail is given up: with 100 bytes left, a request for 200 opens a new chunk and
    // leaves 65336.
    if (left_ < n) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(arenaChunk));
        cur_ = chunks_.back().get();
        left_ = arenaChunk;
    }
    char* at = cur_;
    cur_ += n;
    left_ -= n;
    return at;
}

char* Arena::alloc(size_t n) {
    char* at = raw(n);
    std::memset(at, 0, n);
    return at;
}

std::string_view Arena::copy(std::string_view s) {
    if (s.empty()) return {};
    char* at = raw(s.size());
    std::memcpy(at, s.data(), s.size());
    return std::string_view(at, s.size());
}

}  // namespace vorn
