// Bucket operations: nested buckets, pairs, key and value limits, ForEach, deletion.
#include <gtest/gtest.h>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::msg;
using testing_helpers::TestDB;

class BucketTest : public ::testing::Test {
  public:
    void SetUp() override {
        auto r = t->Begin(true);
        ASSERT_FALSE(r.err);
        tx = std::move(r.value);
        auto b = tx->CreateBucket("top");
        ASSERT_FALSE(b.err);
        top = b.value;
    }
    void TearDown() override {
        if (tx && tx->db()) {
            EXPECT_FALSE(tx->Rollback());
        }
    }
    void commit() {
        ASSERT_FALSE(tx->Commit());
        auto r = t->Begin(true);
        ASSERT_FALSE(r.err);
        tx = std::move(r.value);
        top = tx->Bucket("top");
        ASSERT_NE(top, nullptr);
    }

    TestDB t;
    std::unique_ptr<Tx> tx;
    Bucket* top = nullptr;
};

TEST_F(BucketTest, CreateBucketErrorsAndTheNewValue) {
    EXPECT_TRUE(top->CreateBucket("").err == ErrBucketNameRequired);
    ASSERT_FALSE(top->CreateBucket("sub").err);
    EXPECT_TRUE(top->CreateBucket("sub").err == ErrBucketExists);
    ASSERT_FALSE(top->Put("pair", "v"));
    EXPECT_TRUE(top->CreateBucket("pair").err == ErrIncompatibleValue);
    EXPECT_TRUE(tx->CreateBucket("top").err == ErrBucketExists);
    commit();
    // The stored value of an empty bucket: a zero record and an empty leaf header.
    Cursor cur = top->Cursor();
    auto kv = cur.Seek("sub");
    ASSERT_EQ(kv.first.str(), "sub");
    EXPECT_TRUE(kv.second.isNull());
    const std::string img = t.image();
    ::testutil::Layout lay = ::testutil::readLayout(img, static_cast<uint32_t>(t->PageSize()));
    // "top" holds a nested bucket, so it has a page of its own: "pair", then "sub".
    const ::testutil::PageInfo* tp =
        lay.find([](const ::testutil::PageInfo& p) { return p.bucket == "/top"; });
    ASSERT_NE(tp, nullptr);
    ASSERT_EQ(tp->keys, (std::vector<std::string>{"pair", "sub"}));
    const size_t subEl = lay.offset(tp->id) + 16 + 16;
    EXPECT_EQ(::testutil::getU(img, subEl, 4), 1u);
    EXPECT_EQ(::testutil::getU(img, subEl + 12, 4), 32u);
    const size_t subValue = subEl + ::testutil::getU(img, subEl + 4, 4) + 3;
    std::string want(32, '\0');
    want[24] = 2;
    EXPECT_EQ(img.substr(subValue, 32), want);
}

TEST_F(BucketTest, BucketsAndPairsDoNotMix) {
    ASSERT_FALSE(top->Put("p", "v"));
    ASSERT_FALSE(top->CreateBucket("b").err);
    EXPECT_EQ(top->SubBucket("p"), nullptr);
    EXPECT_EQ(top->SubBucket("missing"), nullptr);
    EXPECT_TRUE(top->Get("b").isNull());
    EXPECT_TRUE(top->Put("b", "x") == ErrIncompatibleValue);
    EXPECT_TRUE(top->Delete("b") == ErrIncompatibleValue);
    EXPECT_TRUE(top->DeleteBucket("p") == ErrIncompatibleValue);
    EXPECT_TRUE(top->DeleteBucket("zz") == ErrBucketNotFound);
    EXPECT_EQ(top->SubBucket("b"), top->SubBucket("b")) << "one handle per writable tx";
    commit();
    EXPECT_FALSE(tx->Rollback());
    auto r = t->Begin(false);
    ASSERT_FALSE(r.err);
    Bucket* rt = r.value->Bucket("top");
    ASSERT_NE(rt, nullptr);
    EXPECT_NE(rt->SubBucket("b"), rt->SubBucket("b")) << "read-only: a new handle each time";
    EXPECT_TRUE(rt->Put("x", "y") == ErrTxNotWritable);
    EXPECT_TRUE(rt->Delete("p") == ErrTxNotWritable);
    EXPECT_TRUE(rt->CreateBucket("q").err == ErrTxNotWritable);
    EXPECT_TRUE(rt->DeleteBucket("b") == ErrTxNotWritable);
    EXPECT_FALSE(r.value->Rollback());
    EXPECT_TRUE(rt->Put("x", "y") == ErrTxClosed);
    EXPECT_TRUE(rt->ForEach([](Bytes, Bytes) { return Error(); }) == ErrTxClosed);
}

TEST_F(BucketTest, KeyAndValueLimits) {
    EXPECT_TRUE(top->Put("", "v") == ErrKeyRequired);
    EXPECT_TRUE(top->Put("", std::string_view(nullptr, MaxValueSize + 1)) == ErrKeyRequired)
        << "the key is tested first";
    EXPECT_TRUE(top->Put("k", std::string_view("", MaxValueSize + 1)) == ErrValueTooLarge);
    const std::string longest(MaxKeySize, 'k');
    EXPECT_FALSE(top->Put(longest, "v"));
    EXPECT_TRUE(top->Put(longest + "k", "v") == ErrKeyTooLarge);
    commit();
    EXPECT_EQ(top->Get(longest).str(), "v");
}

TEST_F(BucketTest, PutReplacesAndCopiesItsArguments) {
    {
        std::string k = "key", v = "first";
        ASSERT_FALSE(top->Put(k, v));
        k.assign("XXX");
        v.assign("XXXXX");  // the stored bytes are the engine's own
    }
    EXPECT_EQ(top->Get("key").str(), "first");
    ASSERT_FALSE(top->Put("key", "second"));
    EXPECT_EQ(top->Get("key").str(), "second");
    ASSERT_FALSE(top->Put("empty", ""));
    Bytes e = top->Get("empty");
    EXPECT_FALSE(e.isNull());
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(top->Get("nope").isNull());
    commit();
    EXPECT_EQ(top->Get("key").str(), "second");
    EXPECT_FALSE(top->Get("empty").isNull());
}

TEST_F(BucketTest, DeleteOfAMissingKeyJustBeforeANestedBucket) {
    ASSERT_FALSE(top->Put("a", "1"));
    ASSERT_FALSE(top->CreateBucket("c").err);
    EXPECT_FALSE(top->Delete("0")) << "next key is a pair";
    EXPECT_TRUE(top->Delete("b") == ErrIncompatibleValue) << "next key is the bucket c";
    EXPECT_FALSE(top->Delete("d")) << "nothing after it in the leaf";
    EXPECT_FALSE(top->Delete("a"));
    EXPECT_TRUE(top->Get("a").isNull());
}

TEST_F(BucketTest, ForEachTellsBucketsFromEmptyValuesAndStopsAtAnError) {
    ASSERT_FALSE(top->Put("a", ""));
    ASSERT_FALSE(top->CreateBucket("b").err);
    ASSERT_FALSE(top->Put("c", "x"));
    for (int pass = 0; pass < 2; ++pass) {
        std::string seen;
        EXPECT_FALSE(top->ForEach([&](Bytes k, Bytes v) {
            seen += k.str() + (v.isNull() ? "(bucket)" : "=" + v.str()) + ";";
            return Error();
        }));
        EXPECT_EQ(seen, "a=;b(bucket);c=x;");
        commit();
    }
    int calls = 0;
    Error stopHere = errorf("stop");
    EXPECT_TRUE(top->ForEach([&](Bytes, Bytes) { return ++calls, stopHere; }) == stopHere);
    EXPECT_EQ(calls, 1);
}

TEST_F(BucketTest, DeleteBucketFreesEveryLevel) {
    auto a = top->CreateBucket("a");
    ASSERT_FALSE(a.err);
    // Big enough at every level to have pages of their own.
    Bucket* level = a.value;
    for (int depth = 0; depth < 3; ++depth) {
        for (int i = 0; i < 30; ++i) {
            ASSERT_FALSE(level->Put("k" + std::to_string(i), std::string(300, 'v')));
        }
        auto next = level->CreateBucket("n" + std::to_string(depth));
        ASSERT_FALSE(next.err);
        level = next.value;
    }
    commit();
    EXPECT_FALSE(tx->Rollback());
    tx.reset();
    const std::string before = t.image();
    const uint32_t P = static_cast<uint32_t>(t->PageSize());
    const size_t pagesBefore = ::testutil::readLayout(before, P).pages.size();
    ASSERT_GT(pagesBefore, 8u);
    ASSERT_FALSE(t->Update([](Tx& w) { return w.Bucket("top")->DeleteBucket("a"); }));
    // StrictMode checked that nothing leaked; the tree is down to the two roots.
    ::testutil::Layout lay = ::testutil::readLayout(t.image(), P);
    EXPECT_EQ(lay.pages.size(), 1u);
    ASSERT_FALSE(t->View([](Tx& v) {
        EXPECT_EQ(v.Bucket("top")->SubBucket("a"), nullptr);
        return Error();
    }));
}

TEST_F(BucketTest, DeleteBucketInsideAChangedBucketDeletesEveryNestedBucket) {
    // The nested buckets of "a" were changed in this transaction, so its walk reads
    // nodes that the deletions change.
    auto a = top->CreateBucket("a");
    ASSERT_FALSE(a.err);
    for (int i = 0; i < 6; ++i) {
        auto s = a.value->CreateBucket("s" + std::to_string(i));
        ASSERT_FALSE(s.err);
        for (int k = 0; k < 20; ++k) {
            ASSERT_FALSE(s.value->Put("k" + std::to_string(k), std::string(400, 'x')));
        }
    }
    commit();
    Bucket* ab = top->SubBucket("a");
    for (int i = 0; i < 6; ++i) {
        ASSERT_FALSE(ab->SubBucket("s" + std::to_string(i))->Put("touch", "t"));
    }
    ASSERT_FALSE(ab->Put("zz", "v"));
    ASSERT_FALSE(top->DeleteBucket("a"));
    ASSERT_FALSE(tx->Commit()) << "StrictMode finds no leaked page";
}

TEST(Buckets, DeepNestingIsConsistent) {
    TestDB t;  // StrictMode: the commit checks the whole file
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto b = tx.CreateBucket("l0");
        for (int i = 1; !b.err && i < 200; ++i) {
            EXPECT_FALSE(
                b.value->Put("pad", std::string(2000, 'p')));  // pages of its own at each level
            b = b.value->CreateBucket("l" + std::to_string(i));
        }
        return b.err;
    }));
    ASSERT_FALSE(t->View([](Tx& tx) {
        EXPECT_TRUE(tx.Check().empty()) << testutil::joinErrors(tx.Check());
        Bucket* b = tx.Bucket("l0");
        for (int i = 1; b && i < 200; ++i) b = b->SubBucket("l" + std::to_string(i));
        EXPECT_NE(b, nullptr);
        return Error();
    }));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Files whose damage lies across buckets: a loop of nested buckets, a tree page that the
// free list also holds. Reads report the damage; writes refuse it and leave the file.
TEST(Buckets, DamageAcrossBucketsIsReportedNotFollowed) {
    TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) {
        auto a = tx.CreateBucket("a");
        auto b = a.value->CreateBucket("b");
        EXPECT_FALSE(b.value->Put("x", std::string(2000, 'x')));  // b has a page of its own
        return a.value->Put("y", std::string(2000, 'y'));
    }));
    t.close();
    const std::string good = t.image();
    const uint32_t P = static_cast<uint32_t>(::testutil::osPageSize());
    ::testutil::Layout lay = ::testutil::readLayout(good, P);
    const ::testutil::PageInfo* aPage =
        lay.find([](const ::testutil::PageInfo& p) { return p.bucket == "/a"; });
    ASSERT_NE(aPage, nullptr);
    ASSERT_EQ(aPage->keys.at(0), "b");

    // b's root made the page that holds b: b holds itself for ever.
    std::string loop = good;
    const size_t el = lay.offset(aPage->id) + 16;
    const size_t value = el + ::testutil::getU(loop, el + 4, 4) + 1;
    ASSERT_NE(::testutil::getU(loop, value, 8), 0u);
    ::testutil::setU(loop, value, 8, aPage->id);
    ::testutil::writeFile(t.path, loop);
    t.open(nullptr, false);  // not strict: the damage is for the edit to meet
    testutil::MBucket m;
    Error e = t->View([&](Tx& tx) { return testutil::readTree(tx, m); });
    EXPECT_TRUE(e == ErrCorrupt) << msg(e);
    t.close();

    // a's page also on the free list: an edit of a would free it twice.
    std::string listed = good;
    const size_t fl = lay.offset(lay.meta.freelist);
    const uint64_t n = ::testutil::getU(listed, fl + 10, 2);
    ASSERT_GT(n, 0u);
    ::testutil::setU(listed, fl + 16, 8, aPage->id);  // ids need not be sorted on the page
    ::testutil::writeFile(t.path, listed);
    t.open(nullptr, false);  // not strict: the damage is for the edit to meet
    e = t->Update([](Tx& tx) { return tx.Bucket("a")->Put("y", "changed"); });
    EXPECT_TRUE(e == ErrCorrupt) << msg(e);
    t.close();
    EXPECT_EQ(t.image(), listed);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The count tells whether every key of a bucket has one length, counted from the pages
// (committed) and from the nodes (in a writable transaction), whole or in steps.
TEST_F(BucketTest, CountTellsWhetherTheKeysShareOneLength) {
    auto count = [&](size_t pages) {
        BucketCount c;
        for (int guard = 0; !c.done && guard < 100000; ++guard) {
            const Error e = CountStep(*top, c, pages);
            EXPECT_FALSE(e) << e.message();
            if (e) break;
        }
        return c.keySize();
    };
    EXPECT_EQ(count(0), -1);  // no key
    auto put = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            std::string k(8, '\0');
            k[6] = static_cast<char>(i >> 8);
            k[7] = static_cast<char>(i & 0xFF);
            ASSERT_FALSE(top->Put(k, "v"));
        }
    };
    put(0, 3);
    EXPECT_EQ(count(0), 8);  // the node of this transaction
    commit();
    put(3, 5000);
    commit();
    EXPECT_EQ(count(0), 8);  // pages
    EXPECT_EQ(count(1), 8);
    ASSERT_FALSE(top->CreateBucket("nested-of-14").err);  // a bucket's name is a key too
    commit();
    EXPECT_EQ(count(0), -1);
    EXPECT_EQ(count(1), -1);
    ASSERT_FALSE(top->DeleteBucket("nested-of-14"));
    ASSERT_FALSE(top->Put("\xff", "last"));  // alone on the last page
    commit();
    EXPECT_EQ(count(1), -1);
}

}  // namespace
}  // namespace vorn
