// One transaction large enough that its nodes are split before the commit: the tree it
// leaves must read back as the model says, inside the transaction, after the commit and
// after reopening, and must pass the consistency check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_peer.h"

namespace vorn {
namespace {

using testing_helpers::TestDB;
using testutil::MBucket;
using testutil::printable;

std::string modelDiff(Tx& tx, const MBucket& want) {
    MBucket got;
    if (Error e = testutil::readTree(tx, got)) return "reading: " + std::string(e.message());
    return testutil::firstDifference(want, got);
}

// A cursor walk of one bucket must give exactly its pairs and buckets, in order.
std::string cursorDiff(Bucket& b, const MBucket& want) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : want.pairs) keys.push_back(k);
    for (const auto& [k, v] : want.subs) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    size_t i = 0;
    Cursor c = b.Cursor();
    for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next(), ++i) {
        if (i >= keys.size()) return "extra key " + printable(kv.first.view());
        if (kv.first.view() != keys[i]) {
            return "key " + printable(kv.first.view()) + ", want " + printable(keys[i]);
        }
    }
    if (i != keys.size())
        return "walk ended at " + std::to_string(i) + " of " + std::to_string(keys.size());
    // Seeks from the middle land on the key itself.
    for (size_t j = 0; j < keys.size(); j += 97) {
        auto kv = c.Seek(keys[j]);
        if (kv.first.view() != keys[j]) return "Seek " + printable(keys[j]);
    }
    return "";
}

struct BigTx {
    TestDB t;
    std::mt19937_64 rng;
    MBucket model;
    std::deque<std::string> keep;  // views handed to Put live until the commit

    BigTx(uint64_t seed, size_t largeNode) : rng(seed) {
        if (largeNode) TestPeer::setLargeNode(*t.db, largeNode);
    }
    uint64_t uniform(uint64_t n) { return rng() % n; }
    std::string_view hold(std::string s) { return keep.emplace_back(std::move(s)); }

    // Keys of 8 big-endian bytes, or of a longer text now and then, so branch elements
    // differ in size.
    std::string key(uint64_t x) {
        if (x % 7 == 0) return "long-key-" + std::to_string(x) + std::string(x % 50, 'q');
        std::string k(8, '\0');
        for (int i = 0; i < 8; ++i)
            k[static_cast<size_t>(i)] = static_cast<char>(x >> (56 - 8 * i));
        return k;
    }
    std::string value(uint64_t x) {
        std::string v(x % 5 == 0 ? 300 : 20 + x % 60, static_cast<char>('a' + x % 26));
        v[0] = static_cast<char>(x);
        return v;
    }

    // puts random keys (some of them again) and deletes some of those put, spread over
    // the top bucket "a", its nested "a/n" and "a/n/m", and the inline-born "b".
    std::string run(Tx& tx, int edits, uint64_t keySpace) {
        Bucket* a = tx.CreateBucket("a").value;
        Bucket* n = a->CreateBucket("n").value;
        Bucket* m = n->CreateBucket("m").value;
        Bucket* b = tx.CreateBucket("b").value;
        if (!a || !n || !m || !b) return "CreateBucket failed";
        MBucket& ma = model.subs["a"];
        MBucket& mn = ma.subs["n"];
        MBucket& mm = mn.subs["m"];
        MBucket& mb = model.subs["b"];
        struct Target {
            Bucket* b;
            MBucket* m;
        };
        const Target targets[] = {{a, &ma}, {n, &mn}, {m, &mm}, {b, &mb}};
        for (int i = 0; i < edits; ++i) {
            const Target& tg = targets[uniform(10) < 4 ? 0 : uniform(4)];
            const uint64_t x = uniform(keySpace);
            const std::string k = key(x);
            if (k == "n" || k == "m") continue;
            if (uniform(100) < 20 && !tg.m->pairs.empty()) {
                // Deletes of keys that are there, chosen near a random one.
                auto it = tg.m->pairs.lower_bound(k);
                if (it == tg.m->pairs.end()) it = tg.m->pairs.begin();
                const std::string victim = it->first;
                if (Error e = tg.b->Delete(victim)) return "Delete: " + std::string(e.message());
                tg.m->pairs.erase(victim);
                continue;
            }
            const std::string v = value(x + static_cast<uint64_t>(i));
            if (Error e = tg.b->Put(hold(k), hold(v))) return "Put: " + std::string(e.message());
            tg.m->pairs[k] = v;
            if (i % 4000 == 0) {
                // A nested bucket made in the middle of a grown leaf.
                const std::string name = "sub-" + std::to_string(i);
                auto r = tg.b->CreateBucket(name);
                if (r.err) return "CreateBucket: " + std::string(r.err.message());
                if (Error e = r.value->Put("x", "y")) return "Put: " + std::string(e.message());
                tg.m->subs[name].pairs["x"] = "y";
            }
        }
        if (auto d = modelDiff(tx, model); !d.empty()) return "inside the transaction: " + d;
        for (const Target& tg : targets) {
            if (auto d = cursorDiff(*tg.b, *tg.m); !d.empty()) return "cursor: " + d;
        }
        return "";
    }

    std::string verify(const std::string& when) {
        std::string fault;
        Error e = t->View([&](Tx& tx) -> Error {
            fault = modelDiff(tx, model);
            if (fault.empty()) {
                auto problems = tx.Check();
                if (!problems.empty()) fault = "Check: " + testutil::joinErrors(problems);
            }
            return Error();
        });
        if (e) fault = "View: " + std::string(e.message());
        return fault.empty() ? "" : when + ": " + fault;
    }
};

TEST(LargeTransaction, RandomEditsInOneTransactionMatchTheModel) {
    struct Case {
        uint64_t seed;
        size_t largeNode;  // 0: the engine's own limit
        int edits;
        uint64_t keySpace;
    };
    // Small limits split branches and roots again and again; the engine's own limit
    // with enough keys splits leaves several times before the commit.
    const Case cases[] = {
        {1, 4, 3000, 5000},     {2, 8, 6000, 3000},   {3, 33, 12000, 1 << 20},
        {4, 0, 40000, 1 << 30}, {5, 0, 30000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        BigTx big(c.seed, c.largeNode);
        auto r = big.t->Begin(true);
        ASSERT_FALSE(r.err);
        const int64_t splitsBefore = r.value->Stats().Split;
        ASSERT_EQ(big.run(*r.value, c.edits, c.keySpace), "");
        EXPECT_GT(r.value->Stats().Split, splitsBefore + 3);
        ASSERT_FALSE(r.value->Commit());  // StrictMode checks the file it wrote
        EXPECT_EQ(big.verify("after the commit"), "");
        big.t.reopen();
        EXPECT_EQ(big.verify("after reopening"), "");
        // The next transaction edits the committed tree: deletes of most keys merge
        // the leaves split before.
        ASSERT_FALSE(big.t->Update([&](Tx& tx) -> Error {
            Bucket* a = tx.Bucket("a");
            MBucket& ma = big.model.subs["a"];
            std::vector<std::string> gone;
            for (const auto& [k, v] : ma.pairs) {
                if (big.uniform(10) < 9) gone.push_back(k);
            }
            for (const auto& k : gone) {
                if (Error e = a->Delete(k)) return e;
                ma.pairs.erase(k);
            }
            return Error();
        }));
        EXPECT_EQ(big.verify("after deleting most of a"), "");
    }
}

TEST(LargeTransaction, RollingBackLeavesTheFileAsItWas) {
    BigTx big(9, 16);
    ASSERT_FALSE(big.t->Update([](Tx& tx) -> Error {
        auto r = tx.CreateBucket("keep");
        if (r.err) return r.err;
        return r.value->Put("k", "v");
    }));
    const std::string before = big.t.image();
    {
        auto r = big.t->Begin(true);
        ASSERT_FALSE(r.err);
        Bucket* keep = r.value->Bucket("keep");
        for (uint64_t i = 0; i < 2000; ++i) {
            ASSERT_FALSE(keep->Put(big.hold(big.key(i * 7919 % 2000 + 1)), "v"));
        }
        ASSERT_GT(r.value->Stats().Split, 10);
        ASSERT_FALSE(r.value->Rollback());
    }
    EXPECT_EQ(big.t.image(), before);
    big.model.subs["keep"].pairs["k"] = "v";
    EXPECT_EQ(big.verify("after the rollback"), "");
}

// An ascending load is split before its commit at the points the commit would choose:
// the file holds the very leaves of one split only at commit, all full, and as many
// branch pages (whose cuts depend on how many leaves the commit makes of each node).
TEST(LargeTransaction, AscendingLoadWritesTheLeavesOfSplittingAtCommit) {
    struct Shape {
        std::multiset<std::vector<std::string>> leaves;
        size_t branches = 0, fileSize = 0;
        int64_t splitsBeforeCommit = 0;
    };
    auto load = [](size_t largeNode) {
        Shape s;
        TestDB t;
        TestPeer::setLargeNode(*t.db, largeNode);
        EXPECT_FALSE(t->Update([&s](Tx& tx) -> Error {
            auto r = tx.CreateBucket("b");
            if (r.err) return r.err;
            char k[16];
            for (int i = 0; i < 30000; ++i) {
                std::snprintf(k, sizeof k, "k%08d", i);
                if (Error e = r.value->Put(k, std::string(static_cast<size_t>(40 + i % 90), 'v')))
                    return e;
            }
            s.splitsBeforeCommit = tx.Stats().Split;
            return Error();
        }));
        const std::string img = t.image();
        ::testutil::Layout lay = ::testutil::readLayout(img, static_cast<uint32_t>(t->PageSize()));
        for (const auto& [id, p] : lay.pages) {
            if (p.bucket != "/b") continue;
            if (p.flags == ::testutil::kLeaf) {
                s.leaves.insert(p.keys);
            } else {
                ++s.branches;
            }
        }
        s.fileSize = img.size();
        return s;
    };
    const Shape inTx = load(100), atCommit = load(size_t{1} << 30);
    EXPECT_GT(inTx.splitsBeforeCommit, 100);
    EXPECT_EQ(atCommit.splitsBeforeCommit, 0);
    EXPECT_GT(atCommit.leaves.size(), 800u);
    EXPECT_TRUE(inTx.leaves == atCommit.leaves);
    EXPECT_EQ(inTx.branches, atCommit.branches);
    EXPECT_EQ(inTx.fileSize, atCommit.fileSize);
}

// Puts that split the leaf a cursor stands on: the walk goes on without reading past
// the node and ends, every key it gives is one that was put, and the tree stays whole.
TEST(LargeTransaction, CursorWalkWhilePutsSplitItsLeaf) {
    BigTx big(11, 8);
    auto r = big.t->Begin(true);
    ASSERT_FALSE(r.err);
    Bucket* b = r.value->CreateBucket("b").value;
    MBucket& mb = big.model.subs["b"];
    for (uint64_t i = 1; i <= 64; ++i) {
        ASSERT_FALSE(b->Put(big.hold(big.key(i * 1000)), "v"));
        mb.pairs[big.key(i * 1000)] = "v";
    }
    const int64_t splitsBefore = r.value->Stats().Split;
    Cursor c = b->Cursor();
    int steps = 0;
    for (auto kv = c.First(); !kv.first.isNull() && steps < 10000; kv = c.Next(), ++steps) {
        EXPECT_EQ(mb.pairs.count(kv.first.str()), 1u) << printable(kv.first.view());
        // Keys right after the current one, so the leaf it stands on grows past the limit.
        const std::string cur = kv.first.str();
        for (uint64_t j = 1; j <= 3 && steps < 60; ++j) {
            std::string k = cur + std::string(j, '+');
            ASSERT_FALSE(b->Put(big.hold(k), "w"));
            mb.pairs[k] = "w";
        }
    }
    EXPECT_LT(steps, 10000);
    EXPECT_GT(r.value->Stats().Split, splitsBefore + 5);
    EXPECT_EQ(modelDiff(*r.value, big.model), "");
    ASSERT_FALSE(r.value->Commit());
    EXPECT_EQ(big.verify("after the commit"), "");
}

}  // namespace
}  // namespace vorn
