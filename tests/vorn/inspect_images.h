// Small file images laid out by hand from the format, and one damaged copy per class of
// damage the checker must see. Shared by the inspection tests and the tests that show a
// damaged file is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/vorn/engine_test_util.h"

namespace imgtest {

constexpr uint32_t P = 4096;

struct El {
    uint32_t flags = 0;
    std::string key, value;
};

// A whole image of n pages, all zero until laid out.
struct Img {
    std::string bytes;

    explicit Img(uint64_t pages) : bytes(pages * P, '\0') {}

    size_t at(uint64_t page) const { return static_cast<size_t>(page) * P; }
    void set(size_t off, int width, uint64_t v) {
        vorn::testutil::setU(bytes, off, static_cast<size_t>(width), v);
    }
    uint64_t get(size_t off, int width) const {
        return vorn::testutil::getU(bytes, off, static_cast<size_t>(width));
    }

    void header(uint64_t id, uint16_t flags, uint64_t count, uint32_t overflow = 0) {
        set(at(id), 8, id);
        set(at(id) + 8, 2, flags);
        set(at(id) + 10, 2, count);
        set(at(id) + 12, 4, overflow);
    }

    void meta(int page, uint64_t txid, uint64_t root, uint64_t freelist, uint64_t hwm) {
        header(static_cast<uint64_t>(page), vorn::testutil::kMeta, 0);
        const size_t r = at(static_cast<uint64_t>(page)) + 16;
        set(r, 4, 0xED0CDAED);
        set(r + 4, 4, 2);
        set(r + 8, 4, P);
        set(r + 16, 8, root);
        set(r + 32, 8, freelist);
        set(r + 40, 8, hwm);
        set(r + 48, 8, txid);
        sign(page);
    }
    // Signs meta page's record again after a field was set.
    void sign(int page) { vorn::testutil::fixMetaChecksum(bytes, at(static_cast<uint64_t>(page))); }
    size_t metaField(int page, size_t off) const {
        return at(static_cast<uint64_t>(page)) + 16 + off;
    }

    void freelist(uint64_t id, const std::vector<uint64_t>& ids) {
        header(id, vorn::testutil::kFreelist, ids.size());
        for (size_t i = 0; i < ids.size(); ++i) set(at(id) + 16 + 8 * i, 8, ids[i]);
    }

    // A leaf image (header, elements, then keys and values side by side).
    static std::string leafImage(uint64_t id, const std::vector<El>& els) {
        std::string img(16 + 16 * els.size(), '\0');
        vorn::testutil::setU(img, 0, 8, id);
        vorn::testutil::setU(img, 8, 2, vorn::testutil::kLeaf);
        vorn::testutil::setU(img, 10, 2, els.size());
        for (size_t i = 0; i < els.size(); ++i) {
            const size_t e = 16 + 16 * i;
            vorn::testutil::setU(img, e, 4, els[i].flags);
            vorn::testutil::setU(img, e + 4, 4, img.size() - e);
            vorn::testutil::setU(img, e + 8, 4, els[i].key.size());
            vorn::testutil::setU(img, e + 12, 4, els[i].value.size());
            img += els[i].key + els[i].value;
        }
        return img;
    }

    void leaf(uint64_t id, const std::vector<El>& els) {
        const std::string img = leafImage(id, els);
        bytes.replace(at(id), img.size(), img);
    }

    void branch(uint64_t id, const std::vector<std::pair<std::string, uint64_t>>& els) {
        header(id, vorn::testutil::kBranch, els.size());
        size_t data = 16 + 16 * els.size();
        for (size_t i = 0; i < els.size(); ++i) {
            const size_t e = at(id) + 16 + 16 * i;
            set(e, 4, data - 16 * i - 16);
            set(e + 4, 4, els[i].first.size());
            set(e + 8, 8, els[i].second);
            bytes.replace(at(id) + data, els[i].first.size(), els[i].first);
            data += els[i].first.size();
        }
    }

    static std::string bucketRef(uint64_t root) {
        std::string rec(16, '\0');
        vorn::testutil::setU(rec, 0, 8, root);
        return rec;
    }
    static std::string inlineBucket(const std::vector<El>& els) {
        return std::string(16, '\0') + leafImage(0, els);
    }

    // Offset of element i of page id, and of its key.
    size_t element(uint64_t id, size_t i) const { return at(id) + 16 + 16 * i; }
    size_t leafKey(uint64_t id, size_t i) const {
        const size_t e = element(id, i);
        return e + get(e + 4, 4);
    }
};

// The sound file: page 0 holds the current record (transaction 2), page 1 the older
// (transaction 1) of the same state; the free list on page 2 lists page 7; the root leaf
// on page 3 holds bucket "b" (a branch on page 4 over leaves 5 and 6) and the inline
// bucket "i".
inline Img soundImage() {
    Img m(8);
    m.meta(0, 2, 3, 2, 8);
    m.meta(1, 1, 3, 2, 8);
    m.freelist(2, {7});
    m.leaf(3, {{1, "b", Img::bucketRef(4)}, {1, "i", Img::inlineBucket({{0, "x", "1"}})}});
    m.branch(4, {{"a", 5}, {"m", 6}});
    m.leaf(5, {{0, "a", "1"}, {0, "c", "3"}});
    m.leaf(6, {{0, "m", "13"}, {0, "z", "26"}});
    return m;
}

// A chain of buckets "n", one leaf page each, levels deep; the last holds k = v.
inline Img chain(size_t levels) {
    const uint64_t pages = 4 + levels;
    Img m(pages);
    m.meta(0, 2, 3, 2, pages);
    m.meta(1, 1, 3, 2, pages);
    m.freelist(2, {});
    for (uint64_t id = 3; id < pages - 1; ++id) m.leaf(id, {{1, "n", Img::bucketRef(id + 1)}});
    m.leaf(pages - 1, {{0, "k", "v"}});
    return m;
}

// One class of damage: how to make it from the sound file, and what the check says.
struct Damage {
    const char* name;
    std::function<void(Img&)> make;
    bool warningOnly;    // harmless to reading: reported as a warning, writes still allowed
    std::string expect;  // a line the check must print (warnings with "warning: ")
};

inline std::vector<Damage> damages() {
    using I = Img;
    std::vector<Damage> d;
    auto meta1 = [](size_t off, int width, uint64_t v, bool resign) {
        return [=](I& m) {
            m.set(m.metaField(1, off), width, v);
            if (resign) m.sign(1);
        };
    };
    // The other meta page, each field a reader relies on.
    d.push_back({"older meta: magic", meta1(0, 4, 0xDEADBEEF, true), true,
                 "warning: meta page 1: invalid database; the file opens at transaction 2 (meta "
                 "page 0)"});
    d.push_back({"older meta: version", meta1(4, 4, 3, true), true,
                 "warning: meta page 1: version mismatch; the file opens at transaction 2 (meta "
                 "page 0)"});
    d.push_back({"older meta: checksum", meta1(56, 8, 5, false), true,
                 "warning: meta page 1: checksum error; the file opens at transaction 2 (meta "
                 "page 0)"});
    d.push_back({"older meta: transaction parity", meta1(48, 8, 0, true), true,
                 "warning: meta page 1: holds transaction 0, which belongs on meta page 0"});
    d.push_back({"older meta: header id", [](I& m) { m.set(m.at(1), 8, 5); }, true,
                 "warning: meta page 1: header names page 5"});
    d.push_back({"older meta: header flags", [](I& m) { m.set(m.at(1) + 8, 2, 0x14); }, true,
                 "warning: meta page 1: invalid page type unknown<14>"});
    // The free list.
    d.push_back({"free list: header id", [](I& m) { m.set(m.at(2), 8, 9); }, false,
                 "free-list page 2: header names page 9"});
    d.push_back({"free list: flags", [](I& m) { m.set(m.at(2) + 8, 2, 0x12); }, false,
                 "free-list page 2: invalid page type unknown<12>"});
    d.push_back({"free list: escaped count of few ids",
                 [](I& m) {
                     m.set(m.at(2) + 10, 2, 0xFFFF);
                     m.set(m.at(2) + 16, 8, 1);
                     m.set(m.at(2) + 24, 8, 7);
                 },
                 true, "warning: free-list page 2: escaped count of 1 ids, fewer than 65535"});
    // Elements and bucket values.
    d.push_back({"leaf element: unknown flags", [](I& m) { m.set(m.element(5, 0), 4, 0x4); }, true,
                 "warning: page 5 (bucket b): element 0 has unknown flags 0x4"});
    d.push_back({"bucket value: wrong size",
                 [](I& m) {
                     m.leaf(3, {{1, "b", I::bucketRef(4) + "x"},
                                {1, "i", I::inlineBucket({{0, "x", "1"}})}});
                 },
                 false, "page 3: bucket b has a value of 17 bytes, not 16"});
    d.push_back({"inline bucket: value too long",
                 [](I& m) {
                     m.leaf(3, {{1, "b", I::bucketRef(4)},
                                {1, "i", I::inlineBucket({{0, "x", "1"}}) + "zz"}});
                 },
                 false, "page 3 (inline bucket i): value of 52 bytes, its page holds 50"});
    d.push_back({"inline bucket: page header",
                 [](I& m) {
                     std::string v = I::inlineBucket({{0, "x", "1"}});
                     vorn::testutil::setU(v, 16, 8, 7);
                     m.leaf(3, {{1, "b", I::bucketRef(4)}, {1, "i", v}});
                 },
                 false,
                 "page 3 (inline bucket i): page header names page 7 with 0 overflow pages"});
    d.push_back({"element bytes overlap the element array",
                 [](I& m) { m.set(m.element(5, 1) + 4, 4, 0); }, false,
                 "page 5 (bucket b): element 1 overlaps the element array"});
    // Tree shape.
    d.push_back({"branch key range", [](I& m) { m.bytes[m.leafKey(5, 1)] = 'n'; }, false,
                 "page 5 (bucket b): key of element 1 outside the range of its parent branch"});
    d.push_back({"page header names another page", [](I& m) { m.set(m.at(6), 8, 5); }, false,
                 "page 6 (bucket b): header names page 5"});
    d.push_back({"empty branch page", [](I& m) { m.set(m.at(4) + 10, 2, 0); }, false,
                 "page 4 (bucket b): branch page without elements"});
    d.push_back({"leaked pages", [](I& m) { m.freelist(2, {}); }, false,
                 "page 7: unreachable, neither in use nor free"});
    d.push_back({"page free and in use",
                 [](I& m) {
                     m.freelist(2, {6, 7});
                 },
                 false, "page 6 (bucket b): on the free list but in use"});
    return d;
}

}  // namespace imgtest
