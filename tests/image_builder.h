// Hand-made file images for the engine, vornctl and fuzz tests: pages, meta records,
// elements, bucket values and free lists, laid out from docs/format.md by this file alone.
// Nothing here calls the engine, so a test that builds its fixture with it still catches a
// fault in the engine's own layout or checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

inline constexpr uint16_t kBranch = 0x01;
inline constexpr uint16_t kLeaf = 0x02;
inline constexpr uint16_t kMeta = 0x04;
inline constexpr uint16_t kFreelist = 0x10;
inline constexpr uint32_t kBucketLeaf = 0x01;  // a leaf element that is a nested bucket
inline constexpr uint32_t kMagic = 0xED0CDAED;
inline constexpr uint32_t kVersion = 2;

// Field offsets from the start of a page.
namespace pageoff {
inline constexpr size_t id = 0, flags = 8, count = 10, overflow = 12, body = 16;
}
// Field offsets of the meta record, from the start of its page.
namespace metaoff {
inline constexpr size_t magic = 16, version = 20, pageSize = 24, flags = 28, root = 32,
                        sequence = 40, freelist = 48, pgid = 56, txid = 64, checksum = 72;
}

// Little-endian unsigned integers of `width` bytes; out-of-range offsets throw.
inline uint64_t getU(const std::string& img, size_t off, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(img.at(off + i));
    return v;
}
inline void setU(std::string& img, size_t off, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) {
        img.at(off + i) = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

// 64-bit FNV-1a, written out here rather than borrowed from the engine.
inline uint64_t fnv1a64(const char* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Recomputes the checksum of the meta record of the meta page that starts at pageStart.
inline void fixMetaChecksum(std::string& img, size_t pageStart) {
    setU(img, pageStart + metaoff::checksum, 8, fnv1a64(img.data() + pageStart + 16, 56));
}

struct MetaInfo {
    bool valid = false;  // magic, version and checksum as a reader checks them
    uint32_t pageSize = 0;
    uint64_t root = 0, freelist = 0, pgid = 0, txid = 0;
};

inline MetaInfo readMeta(const std::string& img, size_t pageStart) {
    MetaInfo m;
    if (img.size() < pageStart + 80) return m;
    m.pageSize = static_cast<uint32_t>(getU(img, pageStart + metaoff::pageSize, 4));
    m.root = getU(img, pageStart + metaoff::root, 8);
    m.freelist = getU(img, pageStart + metaoff::freelist, 8);
    m.pgid = getU(img, pageStart + metaoff::pgid, 8);
    m.txid = getU(img, pageStart + metaoff::txid, 8);
    const uint64_t sum = getU(img, pageStart + metaoff::checksum, 8);
    m.valid = getU(img, pageStart + metaoff::magic, 4) == kMagic &&
              getU(img, pageStart + metaoff::version, 4) == kVersion &&
              (sum == 0 || sum == fnv1a64(img.data() + pageStart + 16, 56));
    return m;
}

// The fields of a meta record; the defaults are those of a new file's.
struct MetaSpec {
    size_t pageSize = 4096;
    uint64_t root = 3, sequence = 0, freelist = 2, pgid = 4, txid = 0;
    uint32_t magic = kMagic, version = kVersion;
};

// A page header into a zeroed page.
inline void putHeader(std::string& img, size_t pageStart, uint64_t id, uint16_t flags,
                      uint16_t count, uint32_t overflow = 0) {
    setU(img, pageStart + pageoff::id, 8, id);
    setU(img, pageStart + pageoff::flags, 2, flags);
    setU(img, pageStart + pageoff::count, 2, count);
    setU(img, pageStart + pageoff::overflow, 4, overflow);
}

// A meta page of pageSize bytes: id txid % 2, the record and its checksum.
inline std::string metaPage(const MetaSpec& m) {
    std::string p(m.pageSize, '\0');
    putHeader(p, 0, m.txid % 2, kMeta, 0);
    setU(p, metaoff::magic, 4, m.magic);
    setU(p, metaoff::version, 4, m.version);
    setU(p, metaoff::pageSize, 4, m.pageSize);
    setU(p, metaoff::root, 8, m.root);
    setU(p, metaoff::sequence, 8, m.sequence);
    setU(p, metaoff::freelist, 8, m.freelist);
    setU(p, metaoff::pgid, 8, m.pgid);
    setU(p, metaoff::txid, 8, m.txid);
    fixMetaChecksum(p, 0);
    return p;
}

// One leaf element: a pair, or with kBucketLeaf a nested bucket whose value is a bucket
// value (bucketValue or inlineBucketValue).
struct Elem {
    std::string key, value;
    uint32_t flags = 0;
};

namespace detail {
// Pads a page body to whole pages and records the overflow in its header.
inline std::string whole(std::string p, size_t pageSize) {
    const size_t pages = p.size() <= pageSize ? 1 : (p.size() + pageSize - 1) / pageSize;
    p.resize(pages * pageSize, '\0');
    setU(p, pageoff::overflow, 4, pages - 1);
    return p;
}
inline uint16_t count16(size_t n) {
    if (n > 0xFFFF) throw std::length_error("more elements than a page header counts");
    return static_cast<uint16_t>(n);
}
// Header and leaf elements with keys and values packed after them, as writers lay them.
inline std::string leafBody(uint64_t id, const std::vector<Elem>& elems) {
    std::string p(pageoff::body + 16 * elems.size(), '\0');
    putHeader(p, 0, id, kLeaf, count16(elems.size()));
    for (size_t i = 0; i < elems.size(); ++i) {
        const size_t el = pageoff::body + 16 * i;
        setU(p, el, 4, elems[i].flags);
        setU(p, el + 4, 4, p.size() - el);
        setU(p, el + 8, 4, elems[i].key.size());
        setU(p, el + 12, 4, elems[i].value.size());
        p += elems[i].key;
        p += elems[i].value;
    }
    return p;
}
}  // namespace detail

// A leaf page, with overflow pages when its elements need them.
inline std::string leafPage(size_t pageSize, uint64_t id, const std::vector<Elem>& elems) {
    return detail::whole(detail::leafBody(id, elems), pageSize);
}

// A branch page: each key with the child page it leads to.
inline std::string branchPage(size_t pageSize, uint64_t id,
                              const std::vector<std::pair<std::string, uint64_t>>& children) {
    std::string p(pageoff::body + 16 * children.size(), '\0');
    putHeader(p, 0, id, kBranch, detail::count16(children.size()));
    for (size_t i = 0; i < children.size(); ++i) {
        const size_t el = pageoff::body + 16 * i;
        setU(p, el, 4, p.size() - el);
        setU(p, el + 4, 4, children[i].first.size());
        setU(p, el + 8, 8, children[i].second);
        p += children[i].first;
    }
    return detail::whole(std::move(p), pageSize);
}

// A free-list page listing ids as given; from 0xFFFF ids on, the count is escaped.
inline std::string freelistPage(size_t pageSize, uint64_t id, const std::vector<uint64_t>& ids) {
    const bool escaped = ids.size() >= 0xFFFF;
    std::string p(pageoff::body + (escaped ? 8 : 0) + 8 * ids.size(), '\0');
    putHeader(p, 0, id, kFreelist, escaped ? 0xFFFF : static_cast<uint16_t>(ids.size()));
    size_t at = pageoff::body;
    if (escaped) {
        setU(p, at, 8, ids.size());
        at += 8;
    }
    for (uint64_t v : ids) {
        setU(p, at, 8, v);
        at += 8;
    }
    return detail::whole(std::move(p), pageSize);
}

// The value of a nested bucket whose tree starts at page root.
inline std::string bucketValue(uint64_t root, uint64_t sequence = 0) {
    std::string v(16, '\0');
    setU(v, 0, 8, root);
    setU(v, 8, 8, sequence);
    return v;
}

// The value of an inline bucket: a record with root 0, then its page image with id 0.
inline std::string inlineBucketValue(const std::vector<Elem>& elems, uint64_t sequence = 0) {
    return bucketValue(0, sequence) + detail::leafBody(0, elems);
}

// A whole file: pages placed at id × pageSize, the file growing as pages are put.
struct FileImage {
    size_t pageSize;
    std::string bytes;

    explicit FileImage(size_t p) : pageSize(p) {}
    size_t offset(uint64_t id) const { return static_cast<size_t>(id) * pageSize; }
    FileImage& put(uint64_t id, const std::string& page) {
        const size_t at = offset(id);
        if (bytes.size() < at + page.size()) bytes.resize(at + page.size(), '\0');
        bytes.replace(at, page.size(), page);
        return *this;
    }
    FileImage& meta(const MetaSpec& m) {
        MetaSpec s = m;
        s.pageSize = pageSize;
        return put(m.txid % 2, metaPage(s));
    }
};

// The four pages of a new file: meta records with txid 0 and 1 naming root 3, free list 2
// and high-water mark 4, an empty free list and an empty root leaf.
inline std::string newFileImage(size_t pageSize) {
    FileImage f(pageSize);
    f.meta({.txid = 0}).meta({.txid = 1});
    f.put(2, freelistPage(pageSize, 2, {}));
    f.put(3, leafPage(pageSize, 3, {}));
    return f.bytes;
}

}  // namespace testutil
