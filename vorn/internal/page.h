// The file format, laid out in docs/format.md: page header, elements, meta and bucket
// records; page views and buffers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/bucket.h"
#include "vorn/errors.h"

namespace vorn {

static_assert(std::endian::native == std::endian::little, "the file format is little-endian");

using txid = uint64_t;  // pgid is in vorn/bucket.h, beside bucketRec

constexpr size_t pageHeaderSize = 16;
constexpr size_t branchPageElementSize = 16;
constexpr size_t leafPageElementSize = 16;
constexpr size_t bucketHeaderSize = 16;
constexpr size_t metaSize = 64;

constexpr uint16_t branchPageFlag = 0x01;
constexpr uint16_t leafPageFlag = 0x02;
constexpr uint16_t metaPageFlag = 0x04;
constexpr uint16_t freelistPageFlag = 0x10;
constexpr uint32_t bucketLeafFlag = 0x01;

constexpr uint32_t magic = 0xED0CDAED;
constexpr uint32_t version = 2;

constexpr size_t MaxKeySize = 32768;
constexpr size_t MaxValueSize = (size_t{1} << 31) - 2;

// Unaligned little-endian loads and stores: inline buckets put pages at any offset.
inline uint16_t ld16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t ld32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t ld64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void st16(char* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline void st32(char* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void st64(char* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// Page header fields at the start of p.
inline pgid pageId(const char* p) {
    return ld64(p);
}
inline uint16_t pageFlags(const char* p) {
    return ld16(p + 8);
}
inline uint16_t pageCount(const char* p) {
    return ld16(p + 10);
}
inline uint32_t pageOverflow(const char* p) {
    return ld32(p + 12);
}

// Writers set exactly one kind bit: any other flags on a tree page mean damage.
inline bool isTreePage(uint16_t flags) {
    return flags == branchPageFlag || flags == leafPageFlag;
}

// The name of a page's kind: "branch", "leaf", "meta", "freelist" or "unknown<%02x>".
std::string pageType(uint16_t flags);
// The words for flags met where another kind of page was expected, the same in every
// message: the kind's name when exactly one kind bit is set, else "unknown<%02x>".
std::string flagsName(uint16_t flags);

// The meta record, laid out as stored at page offset 16.
struct meta {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t pageSize = 0;
    uint32_t flags = 0;
    bucketRec root;
    vorn::pgid freelist = 0;
    vorn::pgid pgid = 0;
    vorn::txid txid = 0;
    uint64_t checksum = 0;

    // Reads the record that starts at p (page offset 16).
    static meta load(const char* p);
    // ErrInvalid, ErrVersionMismatch, ErrChecksum or none.
    Error validate() const;
    // FNV-1a of the first 56 bytes of the stored record.
    uint64_t sum64() const;
    // Fills a zeroed page buffer of at least one page: id txid % 2, meta flag, checksum.
    // Stops the program when root or freelist is not below pgid.
    void write(char* page);
};
static_assert(sizeof(meta) == metaSize);

// A buffer of whole pages, zero only in its header: whoever fills it zeroes the rest it
// leaves. The memory is the writable transaction's (BufArena), gone when it ends.
struct PageBuf {
    char* data = nullptr;
    size_t size = 0;
    bool sent = false;     // written already, while the commit was still making pages
    bool linked = false;   // met by the commit's check of the tree it links
    bool ordered = false;  // its keys were found in order when it was written
    bool buckets = false;  // then: it holds nested buckets
};

// Owned copies of bytes for one transaction; views into it live until it is dropped.
class Arena {
  public:
    // Copies s and returns a view of the copy.
    std::string_view copy(std::string_view s);
    // n zeroed bytes.
    char* alloc(size_t n);

  private:
    char* raw(size_t n);

    std::vector<std::unique_ptr<char[]>> chunks_;
    char* cur_ = nullptr;
    size_t left_ = 0;
};

// Bounds-checked element reads of a leaf or branch page whose readable extent is ext
// bytes from p. Each answers false, reading nothing outside, when the element or its
// bytes leave the extent. Inline: every step of a search makes one.
// A range [off, off + len) inside ext, without overflow.
inline bool inside(uint64_t off, uint64_t len, size_t ext) {
    return off <= ext && len <= ext - off;
}

inline bool leafElement(const char* p, size_t ext, size_t i, uint32_t& flags, std::string_view& key,
                        std::string_view& value) {
    const uint64_t el = pageHeaderSize + leafPageElementSize * i;
    if (!inside(el, leafPageElementSize, ext)) return false;
    const char* e = p + el;
    flags = ld32(e);
    const uint64_t pos = ld32(e + 4), ksize = ld32(e + 8), vsize = ld32(e + 12);
    if (!inside(el + pos, ksize + vsize, ext)) return false;
    key = std::string_view(e + pos, ksize);
    value = std::string_view(e + pos + ksize, vsize);
    return true;
}

// Only the child of branch element i, when the element lies in the page.
inline bool branchChild(const char* p, size_t ext, size_t i, pgid& child) {
    const uint64_t el = pageHeaderSize + branchPageElementSize * i;
    if (!inside(el, branchPageElementSize, ext)) return false;
    child = ld64(p + el + 8);
    return true;
}

inline bool branchElement(const char* p, size_t ext, size_t i, std::string_view& key, pgid& child) {
    const uint64_t el = pageHeaderSize + branchPageElementSize * i;
    if (!inside(el, branchPageElementSize, ext)) return false;
    const char* e = p + el;
    const uint64_t pos = ld32(e), ksize = ld32(e + 4);
    if (!inside(el + pos, ksize, ext)) return false;
    key = std::string_view(e + pos, ksize);
    child = ld64(e + 8);
    return true;
}

}  // namespace vorn
