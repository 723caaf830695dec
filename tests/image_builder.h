// Hand-made file images for the engine, model, vornctl and fuzz tests: pages, meta
// records, elements, bucket values and free lists, laid out from docs/format.md by this
// file alone, and a small reader that finds the pages of a file the engine wrote. Nothing
// here calls the engine, so a test that builds or aims its fixture with it still catches a
// fault in the engine's own layout or checksum.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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
    // A file of the given number of pages, all zero until laid out.
    FileImage(size_t p, uint64_t pages)
        : pageSize(p), bytes(static_cast<size_t>(pages) * p, '\0') {}
    size_t offset(uint64_t id) const { return static_cast<size_t>(id) * pageSize; }
    // Offset of element i of page id, and of the key of that leaf element.
    size_t element(uint64_t id, size_t i) const { return offset(id) + pageoff::body + 16 * i; }
    size_t leafKey(uint64_t id, size_t i) const {
        const size_t e = element(id, i);
        return e + getU(bytes, e + 4, 4);
    }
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

// ---- fixtures --------------------------------------------------------------------------

// The page size of the fixtures below.
inline constexpr size_t kFixturePageSize = 4096;

// The sound file: page 0 holds the current record (transaction 2), page 1 the older
// (transaction 1) of the same state; the free list on page 2 lists page 7; the root leaf
// on page 3 holds bucket "b" (a branch on page 4 over leaves 5 and 6) and the inline
// bucket "i".
inline FileImage soundImage() {
    FileImage m(kFixturePageSize, 8);
    m.meta({.root = 3, .freelist = 2, .pgid = 8, .txid = 2});
    m.meta({.root = 3, .freelist = 2, .pgid = 8, .txid = 1});
    m.put(2, freelistPage(m.pageSize, 2, {7}));
    m.put(3, leafPage(m.pageSize, 3,
                      {{"b", bucketValue(4), kBucketLeaf},
                       {"i", inlineBucketValue({{"x", "1"}}), kBucketLeaf}}));
    m.put(4, branchPage(m.pageSize, 4, {{"a", 5}, {"m", 6}}));
    m.put(5, leafPage(m.pageSize, 5, {{"a", "1"}, {"c", "3"}}));
    m.put(6, leafPage(m.pageSize, 6, {{"m", "13"}, {"z", "26"}}));
    return m;
}

// A chain of buckets "n", one leaf page each, levels deep; the last holds k = v.
inline FileImage chain(size_t levels) {
    const uint64_t pages = 4 + levels;
    FileImage m(kFixturePageSize, pages);
    m.meta({.root = 3, .freelist = 2, .pgid = pages, .txid = 2});
    m.meta({.root = 3, .freelist = 2, .pgid = pages, .txid = 1});
    m.put(2, freelistPage(m.pageSize, 2, {}));
    for (uint64_t id = 3; id < pages - 1; ++id) {
        m.put(id, leafPage(m.pageSize, id, {{"n", bucketValue(id + 1), kBucketLeaf}}));
    }
    m.put(pages - 1, leafPage(m.pageSize, pages - 1, {{"k", "v"}}));
    return m;
}

// One class of damage: how to make it from the sound file, and what the check says.
struct Damage {
    const char* name;
    std::function<void(FileImage&)> make;
    bool warningOnly;    // harmless to reading: reported as a warning, writes still allowed
    std::string expect;  // a line the check must print (warnings with "warning: ")
};

inline std::vector<Damage> damages() {
    using I = FileImage;
    std::vector<Damage> d;
    auto meta1 = [](size_t field, size_t width, uint64_t v, bool resign) {
        return [=](I& m) {
            setU(m.bytes, m.offset(1) + field, width, v);
            if (resign) fixMetaChecksum(m.bytes, m.offset(1));
        };
    };
    // The other meta page, each field a reader relies on.
    d.push_back({"older meta: magic", meta1(metaoff::magic, 4, 0xDEADBEEF, true), true,
                 "warning: meta page 1: invalid database; the file opens at transaction 2 (meta "
                 "page 0)"});
    d.push_back({"older meta: version", meta1(metaoff::version, 4, 3, true), true,
                 "warning: meta page 1: version mismatch; the file opens at transaction 2 (meta "
                 "page 0)"});
    d.push_back({"older meta: checksum", meta1(metaoff::checksum, 8, 5, false), true,
                 "warning: meta page 1: checksum error; the file opens at transaction 2 (meta "
                 "page 0)"});
    d.push_back({"older meta: transaction parity", meta1(metaoff::txid, 8, 0, true), true,
                 "warning: meta page 1: holds transaction 0, which belongs on meta page 0"});
    d.push_back({"older meta: header id",
                 [](I& m) { setU(m.bytes, m.offset(1) + pageoff::id, 8, 5); }, true,
                 "warning: meta page 1: header names page 5"});
    d.push_back({"older meta: header flags",
                 [](I& m) { setU(m.bytes, m.offset(1) + pageoff::flags, 2, 0x14); }, true,
                 "warning: meta page 1: invalid page type unknown<14>"});
    // The free list.
    d.push_back({"free list: header id",
                 [](I& m) { setU(m.bytes, m.offset(2) + pageoff::id, 8, 9); }, false,
                 "free-list page 2: header names page 9"});
    d.push_back({"free list: flags",
                 [](I& m) { setU(m.bytes, m.offset(2) + pageoff::flags, 2, 0x12); }, false,
                 "free-list page 2: invalid page type unknown<12>"});
    d.push_back({"free list: escaped count of few ids",
                 [](I& m) {
                     setU(m.bytes, m.offset(2) + pageoff::count, 2, 0xFFFF);
                     setU(m.bytes, m.offset(2) + pageoff::body, 8, 1);
                     setU(m.bytes, m.offset(2) + pageoff::body + 8, 8, 7);
                 },
                 true, "warning: free-list page 2: escaped count of 1 ids, fewer than 65535"});
    // Elements and bucket values.
    d.push_back({"leaf element: unknown flags",
                 [](I& m) { setU(m.bytes, m.element(5, 0), 4, 0x4); }, true,
                 "warning: page 5 (bucket b): element 0 has unknown flags 0x4"});
    d.push_back({"bucket value: wrong size",
                 [](I& m) {
                     m.put(3, leafPage(m.pageSize, 3,
                                       {{"b", bucketValue(4) + "x", kBucketLeaf},
                                        {"i", inlineBucketValue({{"x", "1"}}), kBucketLeaf}}));
                 },
                 false, "page 3: bucket b has a value of 17 bytes, not 16"});
    d.push_back({"inline bucket: value too long",
                 [](I& m) {
                     m.put(3,
                           leafPage(m.pageSize, 3,
                                    {{"b", bucketValue(4), kBucketLeaf},
                                     {"i", inlineBucketValue({{"x", "1"}}) + "zz", kBucketLeaf}}));
                 },
                 false, "page 3 (inline bucket i): value of 52 bytes, its page holds 50"});
    d.push_back(
        {"inline bucket: page header",
         [](I& m) {
             std::string v = inlineBucketValue({{"x", "1"}});
             setU(v, 16 + pageoff::id, 8, 7);
             m.put(3, leafPage(m.pageSize, 3,
                               {{"b", bucketValue(4), kBucketLeaf}, {"i", v, kBucketLeaf}}));
         },
         false, "page 3 (inline bucket i): page header names page 7 with 0 overflow pages"});
    d.push_back({"element bytes overlap the element array",
                 [](I& m) { setU(m.bytes, m.element(5, 1) + 4, 4, 0); }, false,
                 "page 5 (bucket b): element 1 overlaps the element array"});
    // Tree shape.
    d.push_back({"branch key range", [](I& m) { m.bytes[m.leafKey(5, 1)] = 'n'; }, false,
                 "page 5 (bucket b): key of element 1 outside the range of its parent branch"});
    // Inside the range, but past the child's first key: a search for "m" misses it.
    d.push_back({"branch key not the child's first key",
                 [](I& m) {
                     const size_t e = m.element(4, 1);
                     m.bytes[e + getU(m.bytes, e, 4)] = 'k';
                 },
                 false,
                 "page 6 (bucket b): first key is not the key its parent branch names it by"});
    d.push_back({"page header names another page",
                 [](I& m) { setU(m.bytes, m.offset(6) + pageoff::id, 8, 5); }, false,
                 "page 6 (bucket b): header names page 5"});
    d.push_back({"empty branch page",
                 [](I& m) { setU(m.bytes, m.offset(4) + pageoff::count, 2, 0); }, false,
                 "page 4 (bucket b): branch page without elements"});
    // Page 7 drops off the list; its id stays behind the count, as an overwritten count
    // leaves it.
    d.push_back({"leaked pages", [](I& m) { setU(m.bytes, m.offset(2) + pageoff::count, 2, 0); },
                 false, "page 7: unreachable, neither in use nor free"});
    d.push_back({"page free and in use",
                 [](I& m) {
                     m.put(2, freelistPage(m.pageSize, 2, {6, 7}));
                 },
                 false, "page 6 (bucket b): on the free list but in use"});
    return d;
}

// ---- reading images --------------------------------------------------------------------

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The page size of files the engine makes here.
inline int osPageSize() {
    return static_cast<int>(sysconf(_SC_PAGESIZE));
}

// Where the pages of a valid file are: found by walking it with this reader alone, so
// the damage tests do not trust the engine to tell them where to aim.
struct PageInfo {
    uint64_t id = 0;
    uint16_t flags = 0;
    uint16_t count = 0;
    uint32_t overflow = 0;
    std::string bucket;  // path of the bucket whose tree holds it ("" for the root bucket)
    int depth = 0;       // 0 for a bucket's root page
    std::vector<uint64_t> children;
    std::vector<std::string> keys;
};

struct Layout {
    uint32_t pageSize = 0;
    int currentMeta = -1;  // 0 or 1
    MetaInfo meta;
    std::map<uint64_t, PageInfo> pages;  // every page reachable from the current meta
    std::set<uint64_t> reachable;        // including overflow pages and the free-list page
    std::vector<uint64_t> freeIds;

    // The first page matching pred, or null.
    const PageInfo* find(const std::function<bool(const PageInfo&)>& pred) const {
        for (const auto& [id, p] : pages) {
            if (pred(p)) return &p;
        }
        return nullptr;
    }
    size_t offset(uint64_t pgid) const { return static_cast<size_t>(pgid) * pageSize; }
};

namespace detail {
inline void walkTree(const std::string& img, Layout& lay, uint64_t pgid, const std::string& bucket,
                     int depth) {
    const size_t P = lay.pageSize;
    if (depth > 32 || lay.pages.count(pgid) || (pgid + 1) * P > img.size()) return;
    const size_t base = pgid * P;
    PageInfo pi;
    pi.id = pgid;
    pi.flags = static_cast<uint16_t>(getU(img, base + 8, 2));
    pi.count = static_cast<uint16_t>(getU(img, base + 10, 2));
    pi.overflow = static_cast<uint32_t>(getU(img, base + 12, 4));
    pi.bucket = bucket;
    pi.depth = depth;
    for (uint64_t i = 0; i <= pi.overflow; ++i) lay.reachable.insert(pgid + i);
    std::vector<std::pair<std::string, std::string>> subBuckets;  // name, value
    for (uint16_t i = 0; i < pi.count; ++i) {
        size_t el = base + 16 + 16 * size_t{i};
        if (pi.flags & kBranch) {
            size_t pos = getU(img, el, 4), ksize = getU(img, el + 4, 4);
            pi.keys.push_back(img.substr(el + pos, ksize));
            pi.children.push_back(getU(img, el + 8, 8));
        } else {
            uint32_t fl = static_cast<uint32_t>(getU(img, el, 4));
            size_t pos = getU(img, el + 4, 4), ksize = getU(img, el + 8, 4),
                   vsize = getU(img, el + 12, 4);
            pi.keys.push_back(img.substr(el + pos, ksize));
            if (fl & 1)
                subBuckets.emplace_back(pi.keys.back(), img.substr(el + pos + ksize, vsize));
        }
    }
    auto children = pi.children;
    lay.pages[pgid] = pi;
    for (uint64_t c : children) walkTree(img, lay, c, bucket, depth + 1);
    for (const auto& [name, value] : subBuckets) {
        uint64_t root = getU(value, 0, 8);
        if (root != 0) walkTree(img, lay, root, bucket + "/" + name, 0);
    }
}
}  // namespace detail

// Reads the layout of a valid file image with the given page size.
inline Layout readLayout(const std::string& img, uint32_t pageSize) {
    Layout lay;
    lay.pageSize = pageSize;
    MetaInfo m0 = readMeta(img, 0), m1 = readMeta(img, pageSize);
    if (m0.valid && (!m1.valid || m0.txid >= m1.txid)) {
        lay.currentMeta = 0;
        lay.meta = m0;
    } else if (m1.valid) {
        lay.currentMeta = 1;
        lay.meta = m1;
    } else {
        return lay;
    }
    lay.reachable.insert(0);
    lay.reachable.insert(1);
    size_t fl = lay.meta.freelist * pageSize;
    if (fl + 16 <= img.size()) {
        uint32_t ov = static_cast<uint32_t>(getU(img, fl + 12, 4));
        for (uint64_t i = 0; i <= ov; ++i) lay.reachable.insert(lay.meta.freelist + i);
        uint64_t n = getU(img, fl + 10, 2);
        size_t at = fl + 16;
        if (n == 0xFFFF) {
            n = getU(img, fl + 16, 8);
            at += 8;
        }
        for (uint64_t i = 0; i < n && at + 8 * (i + 1) <= img.size(); ++i) {
            lay.freeIds.push_back(getU(img, at + 8 * i, 8));
        }
    }
    detail::walkTree(img, lay, lay.meta.root, "", 0);
    return lay;
}
inline Layout readLayout(const FileImage& img) {
    return readLayout(img.bytes, static_cast<uint32_t>(img.pageSize));
}

// A file read whole, at the page size its first meta record names.
inline FileImage readImage(const std::string& path) {
    FileImage img(0);
    img.bytes = readFile(path);
    img.pageSize = readMeta(img.bytes, 0).pageSize;
    return img;
}

}  // namespace testutil
