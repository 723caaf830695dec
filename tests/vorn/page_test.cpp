// Page kinds, the meta record and bounds-checked element reads.
#include <gtest/gtest.h>

#include <vector>

#include "db_peer.h"
#include "vorn/internal/page.h"

namespace vorn {
namespace {

TEST(Page, TypeNamesTheFirstKindBitSet) {
    const std::vector<std::pair<uint16_t, std::string>> cases = {
        {0x01, "branch"},      {0x02, "leaf"},          {0x04, "meta"},        {0x10, "freelist"},
        {0x03, "branch"},      {0x20, "unknown<20>"},   {0x00, "unknown<00>"}, {0x1234, "meta"},
        {0x08, "unknown<08>"}, {0x100, "unknown<100>"},
    };
    for (const auto& [flags, name] : cases) EXPECT_EQ(pageType(flags), name) << flags;
}

meta validMeta() {
    meta m;
    m.magic = magic;
    m.version = version;
    m.pageSize = 4096;
    m.root = {3, 0};
    m.freelist = 2;
    m.pgid = 4;
    m.txid = 7;
    m.checksum = m.sum64();
    return m;
}

TEST(Meta, ValidateChecksMagicThenVersionThenChecksum) {
    meta m = validMeta();
    EXPECT_FALSE(m.validate());
    meta zero = m;
    zero.checksum = 0;  // accepted without computing the sum
    EXPECT_FALSE(zero.validate());
    meta bad = m;
    bad.magic = 0x12345678;
    bad.version = 9;
    EXPECT_TRUE(bad.validate() == ErrInvalid);
    bad = m;
    bad.version = 3;
    EXPECT_TRUE(bad.validate() == ErrVersionMismatch);
    bad = m;
    bad.txid = 8;  // checksum no longer matches
    EXPECT_TRUE(bad.validate() == ErrChecksum);
}

TEST(Meta, SumIsFnv1aOfTheFirst56StoredBytes) {
    meta m = validMeta();
    char page[4096] = {};
    m.write(page);
    EXPECT_EQ(m.checksum, testutil::fnv1a64(page + 16, 56));
    EXPECT_EQ(ld64(page + 72), m.checksum);
}

TEST(Meta, WriteGoesToThePageOfTxidModTwo) {
    char page[4096] = {};
    meta m = validMeta();  // txid 7
    m.write(page);
    EXPECT_EQ(pageId(page), 1u);
    EXPECT_EQ(pageFlags(page), metaPageFlag);
    EXPECT_EQ(pageCount(page), 0);
    EXPECT_EQ(ld32(page + 16), magic);
    EXPECT_EQ(ld64(page + 64), 7u);
    char even[4096] = {};
    m.txid = 8;
    m.write(even);
    EXPECT_EQ(pageId(even), 0u);
}

TEST(MetaDeathTest, WriteStopsOnIdsNotBelowTheHighWaterMark) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char page[4096] = {};
    meta m = validMeta();
    m.root.root = 4;
    EXPECT_DEATH(m.write(page), "root bucket pgid \\(4\\) above high water mark \\(4\\)");
    m = validMeta();
    m.freelist = 9;
    EXPECT_DEATH(m.write(page), "freelist pgid \\(9\\) above high water mark \\(4\\)");
}

TEST(Page, ElementReadsStayInsideTheExtent) {
    // A leaf of one element, key "ab", value "c", laid out as a writer would.
    char p[64] = {};
    st16(p + 8, leafPageFlag);
    st16(p + 10, 1);
    st32(p + 16 + 4, 16);  // pos: right after the element
    st32(p + 16 + 8, 2);
    st32(p + 16 + 12, 1);
    std::memcpy(p + 32, "abc", 3);
    uint32_t flags;
    std::string_view k, v;
    ASSERT_TRUE(leafElement(p, 35, 0, flags, k, v));
    EXPECT_EQ(k, "ab");
    EXPECT_EQ(v, "c");
    EXPECT_FALSE(leafElement(p, 34, 0, flags, k, v)) << "value ends past the extent";
    EXPECT_FALSE(leafElement(p, 35, 1, flags, k, v)) << "element header past the extent";
    st32(p + 16 + 4, 0xFFFFFFF0);
    EXPECT_FALSE(leafElement(p, 64, 0, flags, k, v)) << "position wrapping around";
    st32(p + 16 + 4, 16);
    st32(p + 16 + 12, 0xFFFFFFFF);
    EXPECT_FALSE(leafElement(p, 64, 0, flags, k, v)) << "huge value size";

    char b[64] = {};
    st16(b + 8, branchPageFlag);
    st32(b + 16, 16);
    st32(b + 20, 3);
    st64(b + 24, 77);
    std::memcpy(b + 32, "key", 3);
    pgid child = 0;
    ASSERT_TRUE(branchElement(b, 35, 0, k, child));
    EXPECT_EQ(k, "key");
    EXPECT_EQ(child, 77u);
    EXPECT_FALSE(branchElement(b, 34, 0, k, child));
}

}  // namespace
}  // namespace vorn
