// Node editing, serialising and reading back, and splitting at commit.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "db_peer.h"
#include "vorn/engine_test_util.h"

namespace vorn {
namespace {

using testing_helpers::TestDB;

// Exercises single nodes in memory: ordered put and del, search, the bytes that write lays out and
// read views again, and the places where split cuts. Each fixture test runs in one writable
// transaction that SetUp begins and TearDown rolls back, so nothing is committed. Tests take fresh
// leaves from leaf(), fill them through put or straight into inodes, and compare contents through
// keys(). Keys and values in inodes are views, so the strings behind them must outlive the node's
// use. A last test, outside the fixture, holds the key comparisons against plain byte order.
class NodeTest : public ::testing::Test {
  public:
    void SetUp() override {
        auto r = t.db->Begin(true);
        ASSERT_FALSE(r.err);
        tx = std::move(r.value);
    }
    void TearDown() override { EXPECT_FALSE(tx->Rollback()); }
    node* leaf() { return TestPeer::newNode(*tx, TestPeer::root(*tx), true); }

    TestDB t;
    // Declared after t so that it is destroyed first: members go in reverse order, and this
    // transaction came from that database.
    std::unique_ptr<Tx> tx;
};

// Gives "key=value;" per element in stored order, not sorted here, so a misplaced element shows.
// Flags and page ids are left out and need checks of their own.
std::string keys(const node& n) {
    std::string s;
    for (const auto& in : n.inodes) s += std::string(in.key) + "=" + std::string(in.value) + ";";
    return s;
}

// The first argument of put is the key searched for, the second the key stored, and the last one
// the element's flags.
TEST_F(NodeTest, PutInsertsInOrderAndReplacesByTheOldKey) {
    node* n = leaf();
    n->put("m", "m", "1", 0, 0);
    n->put("c", "c", "2", 0, 0);
    n->put("x", "x", "3", 0, 0);
    EXPECT_EQ(keys(*n), "c=2;m=1;x=3;");
    // A match on the old key overwrites that element in place: there are still three, with a new
    // value and new flags.
    n->put("m", "m", "new", 0, bucketLeafFlag);
    EXPECT_EQ(keys(*n), "c=2;m=new;x=3;");
    EXPECT_EQ(n->inodes[1].flags, bucketLeafFlag);
    n->put("x", "x", "", 0, 0);
    EXPECT_EQ(keys(*n), "c=2;m=new;x=;");
    n->put("\x80", "\x80", "5", 0, 0);  // unsigned bytes: after every ASCII key
    EXPECT_EQ(n->inodes.back().key.view(), "\x80");
    n->put("p", "zz", "4", 0, 0);  // absent old key: inserted where "p" sorts
    // "zz" stands before "x" although it sorts after it: put places by the old key alone, so
    // keeping the order is up to whoever picks the new key.
    EXPECT_EQ(keys(*n), "c=2;m=new;zz=4;x=;\x80=5;");
}

// A search begun at any index, right or wrong, finds what the search of the whole node
// finds: the commit's links start where the last one ended.
TEST_F(NodeTest, SearchFromAnyStartAgreesWithTheWholeSearch) {
    node* n = leaf();
    std::vector<std::string> held;
    // Keys sharing their first eight bytes, and more than a scan's reach of them.
    for (int i = 0; i < 60; i += 2) held.push_back("prefix00" + std::to_string(100 + i));
    // "a" to "j" sort before the prefixed keys, so the node holds ten elements that differ in the
    // first byte, then thirty that tie on the first eight.
    for (int i = 0; i < 10; ++i) held.push_back(std::string(1, char('a' + i)));
    for (const std::string& k : held) n->put(k, k, "", 0, 0);
    std::vector<std::string> sought = held;
    // The odd numbers are absent: 101 to 157 fall in the gaps, 159 and 161 past the end. 99 has
    // only two digits, so "prefix0099" also sorts after "prefix00158".
    for (int i = -1; i < 62; i += 2) sought.push_back("prefix00" + std::to_string(100 + i));
    // The ends and the ties: "0" belongs at index 0; "prefix0", "prefix00" and "prefix000" all
    // belong at index 10, just before "prefix00100"; "zz" and "\xff" belong at 40, past the last
    // element.
    sought.insert(sought.end(), {"0", "prefix0", "prefix00", "prefix000", "zz", "\xff"});
    for (const std::string& k : sought) {
        bool wantExact = false;
        const size_t want = searchInodes(n->inodes, k, &wantExact);
        // Runs to one more than size(), so a start outside the node must give the right answer
        // too.
        for (size_t from = 0; from <= n->inodes.size() + 1; ++from) {
            // Preset to the wrong answer, so a search that forgets to set it fails.
            bool exact = !wantExact;
            EXPECT_EQ(n->searchFrom(from, k, &exact), want) << k << " from " << from;
            EXPECT_EQ(exact, wantExact) << k << " from " << from;
        }
    }
    // put with a start sets it past the element it placed.
    size_t near = 0;
    // The key is already there at index 15 (ten letters, then 100 to 108), so it is replaced and
    // near becomes 16.
    n->put("prefix00110", "prefix00110", "v", 0, 0, &near);
    EXPECT_EQ(n->inodes[near - 1].key.view(), "prefix00110");
    EXPECT_EQ(n->inodes[near - 1].value, "v");
    // Starts at 16, which is where the new key belongs: it goes in there, near becomes 17, and
    // "prefix00112" has moved up to 17.
    n->put("prefix00111", "prefix00111", "w", 0, 0, &near);
    EXPECT_EQ(n->inodes[near - 1].key.view(), "prefix00111");
    EXPECT_EQ(n->inodes[near].key.view(), "prefix00112");
}

TEST_F(NodeTest, DelOfAnAbsentKeyLeavesTheNodeBalanced) {
    node* n = leaf();
    n->put("a", "a", "1", 0, 0);
    // Nothing is removed, so the node must not be marked as unbalanced; the later removal of "a"
    // does mark it.
    n->del("b");
    EXPECT_FALSE(n->unbalanced);
    EXPECT_EQ(n->inodes.size(), 1u);
    n->del("a");
    EXPECT_TRUE(n->unbalanced);
    EXPECT_TRUE(n->inodes.empty());
}

TEST_F(NodeTest, WriteLaysOutElementsThenKeysAndValues) {
    node* n = leaf();
    n->put("a", "a", "b", 0, 0);
    n->put("cd", "cd", "", 0, 0);
    // A 16-byte page header, then for each element a 16-byte header plus its key and value: 52
    // bytes in all.
    EXPECT_EQ(n->size(), 16u + 16 + 2 + 16 + 2);
    std::vector<char> p(n->size(), 0);
    n->write(p.data());
    EXPECT_EQ(pageFlags(p.data()), leafPageFlag);
    EXPECT_EQ(pageCount(p.data()), 2);
    // A position counts from its own element's header, not from the page start. The two headers
    // end at 16 + 2 * 16 = 48, so element 0 at 16 stores 48 - 16 = 32.
    EXPECT_EQ(ld32(p.data() + 16 + 4), 32u);  // pos of element 0
    EXPECT_EQ(ld32(p.data() + 16 + 8), 1u);
    EXPECT_EQ(ld32(p.data() + 16 + 12), 1u);
    EXPECT_EQ(ld32(p.data() + 32 + 4), 18u);  // element 1: from offset 32 to 50
    EXPECT_EQ(ld32(p.data() + 32 + 8), 2u);
    EXPECT_EQ(ld32(p.data() + 32 + 12), 0u);
    // Keys and values are packed pair by pair with no gap or terminator: "a", "b", "cd" and an
    // empty value.
    EXPECT_EQ(std::string(p.data() + 48, 4), "abcd");

    node* back = leaf();
    ASSERT_FALSE(back->read(p.data(), p.size(), 42));
    EXPECT_EQ(keys(*back), "a=b;cd=;");
    EXPECT_EQ(back->key, "a");
    // The id is the one passed to read; nothing here stored 42 in the page.
    EXPECT_EQ(back->pgid, 42u);
    EXPECT_TRUE(back->isLeaf);
    // Read is a view: nothing was copied.
    EXPECT_EQ(back->inodes[0].key.data(), p.data() + 48);

    // One byte short: the key "cd" ends at 52 but the extent at 51, so read must refuse it, naming
    // the page id in its message.
    std::vector<char> cut(p.begin(), p.end() - 1);
    node* damaged = leaf();
    Error e = damaged->read(cut.data(), cut.size(), 42);
    EXPECT_TRUE(e == ErrCorrupt);
    EXPECT_NE(std::string(e.message()).find("42"), std::string::npos);
}

TEST_F(NodeTest, EmptyNodesWriteOnlyTheirFlagAndReadBackWithoutAKey) {
    node* n = leaf();
    char p[16] = {};
    n->write(p);
    EXPECT_EQ(pageFlags(p), leafPageFlag);
    EXPECT_EQ(pageCount(p), 0);
    node* back = leaf();
    ASSERT_FALSE(back->read(p, sizeof p, 3));
    EXPECT_TRUE(back->inodes.empty());
    EXPECT_TRUE(back->key.empty());
    // A node with no elements counts as below 0 and below 16 alike, although its header alone
    // takes 16 bytes.
    EXPECT_TRUE(n->sizeLessThan(0));
    EXPECT_TRUE(n->sizeLessThan(16));
}

TEST_F(NodeTest, SizeLessThanStopsAtTheBound) {
    node* n = leaf();
    n->put("k", "k", "v", 0, 0);  // 16 + 18 = 34
    EXPECT_TRUE(n->sizeLessThan(35));
    // The bound is strict: a size equal to it is not less.
    EXPECT_FALSE(n->sizeLessThan(34));
}

TEST_F(NodeTest, WriteOf65535ElementsStops) {
    // In this style the death statement runs in a child process that executes the test again from
    // its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    node* n = leaf();
    std::vector<std::string> ks;
    ks.reserve(65535);
    for (int i = 0; i < 65535; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08d", i);
        ks.emplace_back(buf);
    }
    // 65534 elements are the most that write accepts; one more must end the process instead of
    // storing the count.
    for (int i = 0; i < 65534; ++i)
        n->inodes.push_back(inode{.flags = 0,
                                  .laid = false,
                                  .pgid = 0,
                                  .key = std::string_view(ks[static_cast<size_t>(i)]),
                                  .value = ""});
    std::vector<char> p(n->size(), 0);
    n->write(p.data());
    EXPECT_EQ(pageCount(p.data()), 65534);
    n->inodes.push_back(inode{
        .flags = 0, .laid = false, .pgid = 0, .key = std::string_view(ks.back()), .value = ""});
    p.assign(n->size(), 0);
    // The message takes its page id from the first eight bytes of the buffer, which assign has
    // just zeroed.
    st64(p.data(), 9);
    EXPECT_DEATH(n->write(p.data()), "inode overflow: 65535 \\(pgid=9\\)");
}

// A leaf of n elements with values of vsize bytes and keys "k00", "k01", ...
node* filled(NodeTest& f, int n, size_t vsize, std::vector<std::string>& keep) {
    node* nd = f.leaf();
    // The keys view the strings in keep. A reallocation would move short strings, whose bytes may
    // sit inside the string object, and leave those views dangling.
    keep.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "k%02d", i);
        keep.emplace_back(buf);
        nd->inodes.push_back(inode{.flags = 0,
                                   .laid = false,
                                   .pgid = 0,
                                   .key = std::string_view(keep.back()),
                                   .value = ""});
    }
    // Every value views this one static string, so vsize may be at most 65536. An element takes 16
    // + 3 + vsize bytes.
    static const std::string big(1 << 16, 'v');
    for (auto& in : nd->inodes) in.value = std::string_view(big.data(), vsize);
    return nd;
}

// A leaf of up to four pairs is split only when it does not fit a page, and then in
// halves that each fit one.
TEST_F(NodeTest, FewElementsSplitOnlyWhenTheyOutgrowAPage) {
    struct Case {
        int n;
        size_t vsize;
        std::vector<size_t> parts;  // elements per part
    };
    const std::vector<Case> cases = {
        {4, 100, {4}},     {2, 2000, {2}},  // 16 + 2 * 2019 fits
        {4, 2000, {2, 2}},                  // 16 + 4 * 2019 > 4096
        {3, 2000, {1, 2}}, {4, 1000, {4}},  // 16 + 4 * 1019 = 4092 fits
        {4, 1010, {2, 2}},                  // 16 + 4 * 1029 > 4096
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " of " + std::to_string(c.vsize));
        std::vector<std::string> keep;
        node* n = filled(*this, c.n, c.vsize, keep);
        std::vector<size_t> got;
        // A leaf that is not cut comes back as a single part, hence {4}. Three elements halve to 3
        // / 2 = 1 and the remaining 2.
        for (node* part : n->split(4096)) got.push_back(part->inodes.size());
        EXPECT_EQ(got, c.parts);
    }
}

TEST_F(NodeTest, SplitPartsKeepTwoElementsAndTheThreshold) {
    std::vector<std::string> keep;
    node* n = filled(*this, 5, 1000, keep);  // each element 1019 bytes
    auto parts = n->split(4096);
    ASSERT_GE(parts.size(), 2u);
    size_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_GE(parts[i]->inodes.size(), 2u) << i;
        total += parts[i]->inodes.size();
        if (i + 1 < parts.size()) {
            // Two elements already take 16 + 2 * 1019 = 2054 bytes, over the threshold of 2048
            // (half a page), yet must stay together. Hence the allowance of one element.
            EXPECT_LE(parts[i]->size(), 2048u + 1019) << i;
        }
    }
    EXPECT_EQ(total, 5u);

    std::vector<std::string> keep2;
    node* many = filled(*this, 40, 200, keep2);  // elements of 219 bytes
    auto pieces = many->split(4096);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        // Nine elements take 16 + 9 * 219 = 1987 bytes and a tenth would make 2206. The last piece
        // is left out of this bound because it takes whatever remains.
        EXPECT_LE(pieces[i]->size(), 2048u) << i;
        EXPECT_GE(pieces[i]->inodes.size(), 2u);
    }
    EXPECT_GE(pieces.back()->inodes.size(), 2u);
    ASSERT_NE(many->parent, nullptr) << "a root that splits gets a new parent";
    EXPECT_EQ(many->parent->children.size(), pieces.size());
}

TEST_F(NodeTest, FillPercentIsClamped) {
    // The fill is a setting of the bucket, not of the node, so it is set just before the split and
    // put back to 0.5 after.
    auto partsWith = [&](double fill) {
        std::vector<std::string> keep;
        node* n = filled(*this, 40, 200, keep);
        TestPeer::root(*tx).FillPercent = fill;
        size_t count = n->split(4096).size();
        TestPeer::root(*tx).FillPercent = 0.5;
        return count;
    };
    EXPECT_EQ(partsWith(0.05), partsWith(0.1));
    EXPECT_EQ(partsWith(2.0), partsWith(1.0));
    // A lower fill cuts sooner: parts of about a tenth of a page against parts of up to a whole
    // one.
    EXPECT_GT(partsWith(0.1), partsWith(1.0));
}

TEST_F(NodeTest, SplitIndexStopsAtTheThresholdButKeepsTwo) {
    std::vector<std::string> keep;
    node* n = filled(*this, 6, 100, keep);  // elements of 119 bytes
    // Gives the index of the first element of the next part, and the size of the header with the
    // elements before it. Reaching the threshold exactly still fits: 16 + 3 * 119 = 373.
    auto [index, size] = n->splitIndex(16 + 3 * 119);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(size, 16u + 3 * 119);
    auto [i2, s2] = n->splitIndex(10);  // the first two always stay
    EXPECT_EQ(i2, 2u);
    EXPECT_EQ(s2, 16u + 2 * 119);
    auto [i3, s3] = n->splitIndex(100000);  // everything fits: the last three go
    EXPECT_EQ(i3, 3u);
    (void)s3;
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Searches decide by the first eight bytes as one number and compare the rest only on a
// tie: every way of comparing keys must order them as plain unsigned bytes do.
TEST(KeyCompare, AllWaysAgreeWithBytewiseOrder) {
    using namespace std::string_literals;
    // The s suffix keeps zero bytes inside the keys. "" and "\x00", or "abcdefgh" with and without
    // a zero after it, differ in length alone; 0x7f against 0x80 shows whether bytes compare as
    // unsigned.
    const std::vector<std::string> keys = {
        ""s,
        "a"s,
        "\x00"s,
        "\xff"s,
        "abcdefg"s,
        "abcdefgh"s,
        "abcdefgi"s,
        "abcdefgh\x00"s,
        "abcdefgha"s,
        "abcdefghb"s,
        "abcdefgh\xff\xff\xff\xff\xff\xff\xff\xff"s,
        "\x00\x00\x00\x00\x00\x00\x00\x01"s,
        "\x80\x00\x00\x00\x00\x00\x00\x00"s,
        "\x7f\xff\xff\xff\xff\xff\xff\xff\xff"s,
    };
    for (const std::string& a : keys) {
        for (const std::string& b : keys) {
            const int want = std::string_view(a).compare(b);
            const int got = compareKeys(a, b);
            // Only the signs are compared, since the size of a compare result means nothing.
            EXPECT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0))
                << testutil::printable(a) << " vs " << testutil::printable(b);
            EXPECT_EQ(sameKey(a, b), a == b)
                << testutil::printable(a) << " vs " << testutil::printable(b);
            // The probe holds b and is asked whether b sorts after a, so it must say yes just when
            // a compares below b.
            EXPECT_EQ(KeyProbe(b).greater(a), want < 0)
                << testutil::printable(a) << " vs " << testutil::printable(b);
        }
    }
}

}  // namespace
}  // namespace vorn
