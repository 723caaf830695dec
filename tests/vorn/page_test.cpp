// Page kinds, the meta record and bounds-checked element reads.
#include <gtest/gtest.h>

#include <vector>

#include "db_peer.h"
#include "image_builder.h"
#include "vorn/internal/page.h"

namespace vorn {
namespace {

// Checks how pages are named, signed, validated, written and read within bounds. Expected bytes
// come from the image builder in testutil, so the engine's reading and writing are held against a
// separate layout. The meta tests start from one valid record, loaded by validMeta out of
// validMetaPage, and change copies of it; the element test shortens the extent or damages size and
// position fields.
TEST(Page, TypeNamesTheFirstKindBitSet) {
    // 0x1234 has both 0x04 and 0x10 set and goes by the lower bit. With no known bit the name
    // shows the whole value in hex, padded to two digits.
    const std::vector<std::pair<uint16_t, std::string>> cases = {
        {0x01, "branch"},      {0x02, "leaf"},          {0x04, "meta"},        {0x10, "freelist"},
        {0x03, "branch"},      {0x20, "unknown<20>"},   {0x00, "unknown<00>"}, {0x1234, "meta"},
        {0x08, "unknown<08>"}, {0x100, "unknown<100>"},
    };
    for (const auto& [flags, name] : cases) EXPECT_EQ(pageType(flags), name) << flags;
}

// A record laid out and signed by the image builder, not by meta::sum64.
std::string validMetaPage(uint64_t txid = 7) {
    return ::testutil::metaPage(
        {.pageSize = 4096, .root = 3, .freelist = 2, .pgid = 4, .txid = txid});
}

meta validMeta() {
    // The page is a temporary that is gone after this statement, so the record must be copied out
    // of it.
    return meta::load(validMetaPage().data() + pageHeaderSize);
}

TEST(Meta, ChecksumIsFnv1aOfTheFirst56Bytes) {
    // The builder's own hash against published FNV-1a 64 vectors, so neither side can
    // agree with the other on a wrong sum.
    const std::pair<std::string, uint64_t> vectors[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const auto& [in, want] : vectors)
        EXPECT_EQ(::testutil::fnv1a64(in.data(), in.size()), want) << in;

    const std::string page = validMetaPage();
    const meta m = validMeta();
    // Loading must keep the stored sum as it is; the next check then computes it afresh from the
    // fields.
    EXPECT_EQ(m.checksum, ::testutil::getU(page, ::testutil::metaoff::checksum, 8));
    EXPECT_EQ(m.sum64(), m.checksum);
    meta other = m;
    other.root.sequence = 1;  // every one of the 56 bytes counts
    EXPECT_NE(other.sum64(), m.checksum);
}

TEST(Meta, ValidateChecksMagicThenVersionThenChecksum) {
    const meta m = validMeta();
    EXPECT_FALSE(m.validate());
    meta zero = m;
    zero.checksum = 0;  // accepted without computing the sum
    zero.txid = 99;
    EXPECT_FALSE(zero.validate());
    struct Case {
        const char* what;
        void (*damage)(meta&);
        Error want;
    } cases[] = {
        {"magic and version", [](meta& x) { x.magic = 0x12345678, x.version = 9; }, ErrInvalid},
        {"version", [](meta& x) { x.version = 3; }, ErrVersionMismatch},
        {"txid, checksum kept", [](meta& x) { x.txid = 8; }, ErrChecksum},
        {"checksum", [](meta& x) { x.checksum ^= 1; }, ErrChecksum},
        {"reserved flags", [](meta& x) { x.flags = 1; }, ErrChecksum},
    };
    // The order shows in the errors: with magic and version both wrong the magic is reported, and
    // a changed version, which also makes the sum stale, is reported before the checksum.
    for (const Case& c : cases) {
        meta bad = m;
        c.damage(bad);
        EXPECT_TRUE(bad.validate() == c.want) << c.what << ": " << bad.validate().message();
    }
}

TEST(Meta, WriteLaysOutThePageAsTheFormatSays) {
    for (uint64_t txid : {7u, 8u}) {
        const std::string want = validMetaPage(txid);  // id txid % 2, meta flag, record, sum
        meta m = validMeta();
        m.txid = txid;
        m.checksum = 0;  // write signs it
        std::string page(4096, '\0');
        m.write(page.data());
        // Compares all 4096 bytes, so write must also leave the space after the record untouched.
        EXPECT_TRUE(page == want) << "txid " << txid;
    }
}

TEST(MetaDeathTest, WriteStopsOnIdsNotBelowTheHighWaterMark) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char page[4096] = {};
    meta m = validMeta();
    // The mark is 4 and ids must lie below it, so 4 itself is the lowest one refused.
    m.root.root = 4;
    EXPECT_DEATH(m.write(page), "root bucket pgid \\(4\\) above high water mark \\(4\\)");
    // Starts again from a valid record, so that only the freelist id is wrong.
    m = validMeta();
    m.freelist = 9;
    EXPECT_DEATH(m.write(page), "freelist pgid \\(9\\) above high water mark \\(4\\)");
}

TEST(Page, ElementReadsStayInsideTheExtent) {
    // A leaf of one element, key "ab", value "c": the element at 16, its bytes at 32.
    std::string p = ::testutil::leafPage(64, 0, {{"ab", "c"}});
    uint32_t flags;
    std::string_view k, v;
    // The value ends at 32 + 2 + 1 = 35, so an extent of 35 is just enough.
    ASSERT_TRUE(leafElement(p.data(), 35, 0, flags, k, v));
    EXPECT_EQ(k, "ab");
    EXPECT_EQ(v, "c");
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(leafElement(p.data(), 34, 0, flags, k, v)) << "value ends past the extent";
    EXPECT_FALSE(leafElement(p.data(), 35, 1, flags, k, v)) << "element header past the extent";
    // Offsets within the element header: 4 is the position, 8 the key size, 12 the value size. The
    // position counts from the element at 16, and 16 + 0xFFFFFFF0 would wrap to 0 in 32 bits.
    struct Case {
        const char* what;
        size_t field;
        uint64_t value;
    } damaged[] = {
        {"position wrapping around", 4, 0xFFFFFFF0},
        {"huge key size", 8, 0xFFFFFFFF},
        {"huge value size", 12, 0xFFFFFFFF},
    };
    for (const Case& c : damaged) {
        std::string bad = p;
        ::testutil::setU(bad, 16 + c.field, 4, c.value);
        EXPECT_FALSE(leafElement(bad.data(), 64, 0, flags, k, v)) << c.what;
    }

    std::string b = ::testutil::branchPage(64, 0, {{"key", 77}});
    pgid child = 0;
    ASSERT_TRUE(branchElement(b.data(), 35, 0, k, child));
    EXPECT_EQ(k, "key");
    EXPECT_EQ(child, 77u);
    EXPECT_FALSE(branchElement(b.data(), 34, 0, k, child));
    ::testutil::setU(b, 16 + 4, 4, 0xFFFFFFFF);
    // In a branch element the field at offset 4 is the key size, where a leaf element has its
    // position.
    EXPECT_FALSE(branchElement(b.data(), 64, 0, k, child)) << "huge key size";
}

}  // namespace
}  // namespace vorn
