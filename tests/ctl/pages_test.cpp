#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ctl/pages.h"

namespace vornctl {
namespace {

constexpr uint32_t P = 4096;

void put(std::vector<unsigned char>& b, size_t off, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[off + static_cast<size_t>(i)] = (v >> (8 * i)) & 0xFF;
}

// A file image laid out by hand from the format: meta pages 0 and 1, the free list on
// page 2 listing `free`, the root leaf on page 3 holding top-level bucket "b" whose
// tree is the leaf on page 4 with the given pairs.
struct Image {
    std::vector<unsigned char> bytes;
    uint64_t pages;

    Image(const std::vector<std::pair<std::string, std::string>>& pairs,
          const std::vector<uint64_t>& free, uint64_t highWater = 6)
        : bytes(highWater * P), pages(highWater) {
        for (uint64_t m = 0; m < 2; ++m) {
            size_t base = m * P;
            put(bytes, base, m, 8);
            put(bytes, base + 8, 0x04, 2);
            size_t r = base + 16;
            put(bytes, r, 0xED0CDAED, 4);
            put(bytes, r + 4, 2, 4);
            put(bytes, r + 8, P, 4);
            put(bytes, r + 16, 3, 8);  // root
            put(bytes, r + 32, 2, 8);  // free list
            put(bytes, r + 40, highWater, 8);
            put(bytes, r + 48, m, 8);  // txid
            put(bytes, r + 56, fnv1a64(&bytes[r], 56), 8);
        }
        put(bytes, 2 * P, 2, 8);
        put(bytes, 2 * P + 8, 0x10, 2);
        put(bytes, 2 * P + 10, free.size(), 2);
        for (size_t i = 0; i < free.size(); ++i) put(bytes, 2 * P + 16 + 8 * i, free[i], 8);

        // Page 3: one element, bucket "b" with root page 4.
        size_t p3 = 3 * P;
        put(bytes, p3, 3, 8);
        put(bytes, p3 + 8, 0x02, 2);
        put(bytes, p3 + 10, 1, 2);
        put(bytes, p3 + 16, 0x01, 4);  // bucketLeafFlag
        put(bytes, p3 + 20, 16, 4);    // pos: right after the element array
        put(bytes, p3 + 24, 1, 4);
        put(bytes, p3 + 28, 16, 4);
        bytes[p3 + 32] = 'b';
        put(bytes, p3 + 33, 4, 8);

        size_t p4 = 4 * P;
        put(bytes, p4, 4, 8);
        put(bytes, p4 + 8, 0x02, 2);
        put(bytes, p4 + 10, pairs.size(), 2);
        size_t data = p4 + 16 + 16 * pairs.size();
        for (size_t i = 0; i < pairs.size(); ++i) {
            size_t e = p4 + 16 + 16 * i;
            const auto& [k, v] = pairs[i];
            put(bytes, e + 4, data - e, 4);
            put(bytes, e + 8, k.size(), 4);
            put(bytes, e + 12, v.size(), 4);
            std::memcpy(&bytes[data], k.data(), k.size());
            std::memcpy(&bytes[data + k.size()], v.data(), v.size());
            data += k.size() + v.size();
        }
    }

    PageWalk walk() const {
        char name[] = "/tmp/vornctl-pages-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        PageWalk w = walkPages(name);
        unlink(name);
        return w;
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

TEST(PageWalk, CountsASoundFile) {
    Image img({{"a", "1"}, {"bb", "22"}, {"c", ""}}, {5});
    PageWalk w = img.walk();
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(joined(w.violations), "");
    const PageStats& s = w.stats;
    EXPECT_EQ(s.pageSize, P);
    EXPECT_EQ(s.txid, 1u);  // the newer of the two meta records
    EXPECT_EQ(s.highWater, 6u);
    EXPECT_EQ(s.freePages, 1u);
    EXPECT_EQ(s.leafPages, 2u);
    EXPECT_EQ(s.buckets, 1u);
    EXPECT_EQ(s.pairs, 3u);
    EXPECT_EQ(s.keyBytes, 1u + 1 + 2 + 1);
    EXPECT_EQ(s.valueBytes, 3u);
    EXPECT_EQ(s.nestingDepth, 1u);
    EXPECT_EQ(s.treeDepth, 1u);
}

TEST(PageWalk, NamesEachViolation) {
    struct Case {
        const char* what;
        Image img;
        std::string want;
    };
    std::vector<Case> cases;
    cases.push_back({"unsorted", Image({{"b", "1"}, {"a", "2"}}, {5}),
                     "page 4 (bucket b): keys out of order at element 1\n"});
    cases.push_back({"duplicate key", Image({{"a", "1"}, {"a", "2"}}, {5}),
                     "page 4 (bucket b): keys out of order at element 1\n"});
    cases.push_back({"free and used", Image({{"a", "1"}}, {4, 5}),
                     "page 4 (bucket b): on the free list but in use\n"});
    cases.push_back(
        {"twice free", Image({{"a", "1"}}, {5, 5}), "page 5: twice on the free list\n"});
    cases.push_back(
        {"leaked", Image({{"a", "1"}}, {}), "page 5: unreachable, neither in use nor free\n"});
    cases.push_back({"leaked run", Image({{"a", "1"}}, {5}, 9),
                     "pages 6-8: unreachable, neither in use nor free\n"});
    {
        Image img({{"a", "1"}}, {5});
        put(img.bytes, 3 * P + 33, 3, 8);  // bucket b's root is the page holding b
        cases.push_back({"cycle", img,
                         "page 3 (bucket b): referenced twice\n"
                         "page 4: unreachable, neither in use nor free\n"});
    }
    {
        Image img({{"a", "1"}}, {5});
        put(img.bytes, 4 * P + 16 + 8, 5000, 4);  // ksize past the page
        cases.push_back({"bounds", img, "page 4 (bucket b): element 0 points outside the page\n"});
    }
    {
        Image img({{"a", "1"}}, {5});
        put(img.bytes, 3 * P + 33, 99, 8);
        cases.push_back({"range", img,
                         "page 99 (bucket b): page id out of range (high-water mark 6)\n"
                         "page 4: unreachable, neither in use nor free\n"});
    }
    for (const Case& c : cases) {
        PageWalk w = c.img.walk();
        EXPECT_EQ(w.error, "") << c.what;
        EXPECT_EQ(joined(w.violations), c.want) << c.what;
    }
}

TEST(PageWalk, RefusesFilesItCannotWalk) {
    Image bad({{"a", "1"}}, {5});
    put(bad.bytes, 16, 0, 4);
    put(bad.bytes, P + 16, 0, 4);
    EXPECT_EQ(bad.walk().error, "no usable meta page: invalid database");
    Image one({{"a", "1"}}, {5});
    put(one.bytes, P + 16 + 48, 9, 8);  // page 1's newer txid no longer matches its sum
    PageWalk w = one.walk();
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.stats.txid, 0u);  // page 0's record is used

    // A record that passes its checksum but points outside the file is damage, reported;
    // the other record's state is walked, as the engine would open it.
    Image unfit({{"a", "1"}}, {5});
    put(unfit.bytes, P + 16 + 16, 99, 8);
    put(unfit.bytes, P + 16 + 56, fnv1a64(&unfit.bytes[P + 16], 56), 8);
    w = unfit.walk();
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.stats.txid, 0u);
    ASSERT_FALSE(w.violations.empty());
    EXPECT_EQ(w.violations[0],
              "meta page 1 (transaction 1): root page 99 outside the high-water mark 6; the "
              "state of the other meta page is in use");
    EXPECT_EQ(walkPages("/nonexistent/file").error, "No such file or directory");
}

// Damage anywhere outside the meta pages yields a walk, never a crash or a hang.
TEST(PageWalk, SurvivesRandomDamage) {
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) {
        Image img({{"a", "1"}, {"bb", "22"}, {"ccc", std::string(100, 'x')}}, {5});
        int edits = 1 + static_cast<int>(rng() % 20);
        for (int e = 0; e < edits; ++e) {
            size_t at = 2 * P + rng() % (img.bytes.size() - 2 * P);
            // Bias toward headers and elements, where damage matters.
            if (rng() % 2) at = (2 + rng() % 4) * P + rng() % 64;
            img.bytes[at] = static_cast<unsigned char>(rng());
        }
        PageWalk w = img.walk();
        EXPECT_EQ(w.error, "");
        EXPECT_LE(w.stats.leafPages + w.stats.branchPages, img.pages);
    }
}

}  // namespace
}  // namespace vornctl
