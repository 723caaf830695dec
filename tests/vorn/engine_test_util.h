// Helpers shared by the engine's randomized, fault, damage and concurrency tests:
// temporary folders, an in-memory model of a tree, reading a whole tree through the
// public surface, and a small independent reader of the file format for building and
// inspecting file images.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image_builder.h"
#include "temp_dir.h"
#include "text/quote.h"
#include "vorn/vorn.h"

namespace vorn::testutil {

using ::testutil::TempDir;

// The expected contents of a bucket. Keys of pairs and of nested buckets share one key
// space, as in the file.
struct MBucket {
    std::map<std::string, std::string> pairs;
    std::map<std::string, MBucket> subs;

    bool has(const std::string& k) const { return pairs.count(k) != 0 || subs.count(k) != 0; }
    friend bool operator==(const MBucket& a, const MBucket& b) {
        return a.pairs == b.pairs && a.subs == b.subs;
    }
};

// s quoted for a failure message, cut after max bytes.
inline std::string printable(std::string_view s, size_t max = 40) {
    std::string out = text::quote(s.substr(0, max), text::QuoteRule::Ascii);
    if (s.size() > max) out += "...(" + std::to_string(s.size()) + " bytes)";
    return out;
}

// The first difference between two trees, "" when they are equal.
inline std::string firstDifference(const MBucket& want, const MBucket& got,
                                   const std::string& where = "") {
    for (const auto& [k, v] : want.pairs) {
        auto it = got.pairs.find(k);
        if (it == got.pairs.end()) {
            return where + "/" + printable(k) +
                   (got.subs.count(k) ? ": a bucket, want a pair" : ": pair missing");
        }
        if (it->second != v) {
            return where + "/" + printable(k) + ": value " + printable(it->second) + ", want " +
                   printable(v);
        }
    }
    for (const auto& [k, v] : got.pairs) {
        if (want.pairs.count(k) == 0) return where + "/" + printable(k) + ": unexpected pair";
    }
    for (const auto& [k, sub] : want.subs) {
        auto it = got.subs.find(k);
        if (it == got.subs.end()) return where + "/" + printable(k) + ": bucket missing";
        auto d = firstDifference(sub, it->second, where + "/" + printable(k));
        if (!d.empty()) return d;
    }
    for (const auto& [k, sub] : got.subs) {
        if (want.subs.count(k) == 0) return where + "/" + printable(k) + ": unexpected bucket";
    }
    return "";
}

// A canonical text of a tree, for comparing trees across processes.
inline void serialize(const MBucket& b, std::string& out) {
    auto put = [&out](std::string_view s) {
        out += std::to_string(s.size());
        out += ':';
        out += s;
    };
    out += 'P' + std::to_string(b.pairs.size()) + ';';
    for (const auto& [k, v] : b.pairs) {
        put(k);
        put(v);
    }
    out += 'B' + std::to_string(b.subs.size()) + ';';
    for (const auto& [k, sub] : b.subs) {
        put(k);
        serialize(sub, out);
    }
}
inline std::string serialize(const MBucket& b) {
    std::string out;
    serialize(b, out);
    return out;
}

// Reads a bucket and everything under it with ForEach; the first error stops the walk.
inline Error readBucket(vorn::Bucket& b, MBucket& out, int depth = 0) {
    if (depth > 64) return errorf("tree deeper than 64 levels");
    return b.ForEach([&](Bytes k, Bytes v) -> Error {
        if (k.isNull() || k.empty()) return errorf("ForEach gave an absent or empty key");
        std::string key = k.str();
        if (out.has(key)) return errorf("ForEach gave the key %s twice", printable(key).c_str());
        if (v.isNull()) {
            vorn::Bucket* sub = b.SubBucket(key);
            if (sub == nullptr) {
                return errorf("ForEach reported %s as a bucket but SubBucket gives none",
                              printable(key).c_str());
            }
            return readBucket(*sub, out.subs[key], depth + 1);
        }
        out.pairs[key] = v.str();
        return Error();
    });
}

// Reads the whole tree of a transaction: top-level buckets and any plain top-level pairs.
inline Error readTree(Tx& tx, MBucket& out) {
    Error err = tx.ForEach([&](Bytes name, vorn::Bucket* b) -> Error {
        std::string key = name.str();
        if (b == nullptr) {
            // A plain pair at the top level cannot be made through the surface.
            out.pairs[key] = "<top-level pair>";
            return Error();
        }
        return readBucket(*b, out.subs[key]);
    });
    if (!err && tx.Err()) return tx.Err();
    return err;
}

inline std::string joinErrors(const std::vector<Error>& errs) {
    std::string s;
    for (const auto& e : errs) {
        s += std::string(e.message());
        s += '\n';
    }
    return s;
}

// ---- file images -------------------------------------------------------------------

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

// The byte-level builders and readers are the shared ones.
using ::testutil::fixMetaChecksum;
using ::testutil::fnv1a64;
using ::testutil::getU;
using ::testutil::kBranch;
using ::testutil::kFreelist;
using ::testutil::kLeaf;
using ::testutil::kMeta;
using ::testutil::MetaInfo;
using ::testutil::readMeta;
using ::testutil::setU;
namespace metaoff = ::testutil::metaoff;
namespace pageoff = ::testutil::pageoff;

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

inline int osPageSize() {
    return static_cast<int>(sysconf(_SC_PAGESIZE));
}

}  // namespace vorn::testutil
