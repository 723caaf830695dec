// The cursor's place in its bucket ("row N of M"): walked in steps from the place found
// last, it must equal the plain index of the item among the bucket's members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "db_fixture.h"
#include "model/window.h"

namespace {

class Position : public DbFixture {};

std::string keyOf(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05d", i);
    return buf;
}

// Asks until the walk is done, as the main loop's idle steps do.
std::optional<uint64_t> settle(TreeWindow& w, const Path& p) {
    std::optional<uint64_t> at = w.position(p);
    for (int guard = 0; !at && w.positionPending() && guard < 100000; ++guard) {
        w.positionStep();
        at = w.position(p);
    }
    return at;
}

TEST_F(Position, WalkedInStepsItEqualsThePlainIndex) {
    constexpr int kPairs = 6000;
    ASSERT_FALSE(db_->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto top = tx.CreateBucket("top");
        if (top.err) return top.err;
        auto big = top.value->CreateBucket("big");
        if (big.err) return big.err;
        // Nested buckets whose names fall between the pairs' keys: shown first all the same.
        for (const char* n : {"k00100x", "k03000x", "a"}) {
            if (auto c = big.value->CreateBucket(n); c.err) return c.err;
        }
        for (int i = 0; i < kPairs; ++i) {
            if (vorn::Error e = big.value->Put(keyOf(i), "v")) return e;
        }
        return {};
    }));
    TreeWindow w(*db_);
    w.reload();
    // No time for a step: each one walks a thousand keys and stops.
    w.setStepBudget(std::chrono::microseconds(0));
    const Path big{"top", "big"};
    ASSERT_TRUE(w.finishCount(big, {}));
    const std::vector<std::string> nested{"a", "k00100x", "k03000x"};
    for (size_t i = 0; i < nested.size(); ++i) {
        EXPECT_EQ(w.position({"top", "big", nested[i]}), i);
    }
    EXPECT_EQ(w.position({"top"}), 0u);

    std::mt19937 rng(7);
    std::vector<int> order{0, kPairs - 1, 1, 5999, 2500, 2499, 2501, 100, 101, 3000, 0};
    for (int i = 0; i < 40; ++i) order.push_back(static_cast<int>(rng() % kPairs));
    for (int i : order) {
        SCOPED_TRACE(i);
        EXPECT_EQ(settle(w, {"top", "big", keyOf(i)}), nested.size() + static_cast<size_t>(i));
    }

    // After an edit the place is found again: a pair in front moves the others down.
    ASSERT_FALSE(w.edit(big, {"a0"}, [&] { return insertPair(*db_, big, "a0", "v"); }));
    ASSERT_TRUE(w.finishCount(big, {}));
    EXPECT_EQ(settle(w, {"top", "big", keyOf(10)}), nested.size() + 11);
    EXPECT_EQ(settle(w, {"top", "big", "a0"}), nested.size());
    // Nothing is known of a path that names nothing.
    EXPECT_FALSE(settle(w, {"top", "nothing", "x"}));
}

// The top level holds pairs beside its buckets, all in key order: each has its place
// among them, and the number of members is every key of it.
TEST_F(Position, AtTheTopLevelBucketsAndPairsAreInKeyOrder) {
    ASSERT_FALSE(db_->Update([&](vorn::Tx& tx) -> vorn::Error {
        for (const char* n : {"a", "c"}) {
            if (auto c = tx.CreateBucket(n); c.err) return c.err;
        }
        for (const char* k : {"b", "d"}) {
            if (vorn::Error e = tx.Put(k, "v")) return e;
        }
        return {};
    }));
    TreeWindow w(*db_);
    w.reload();
    EXPECT_EQ(w.topMembers(), 4u);
    const char* order[] = {"a", "b", "c", "d", "b", "a", "d"};
    const uint64_t at[] = {0, 1, 2, 3, 1, 0, 3};
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(settle(w, {order[i]}), at[i]);
    }
    EXPECT_FALSE(settle(w, {"bb"}));
    // A new pair at the top level is counted and moves the ones after it.
    ASSERT_FALSE(w.edit({}, {"bb"}, [&] {
        return db_->Update([](vorn::Tx& tx) -> vorn::Error { return tx.Put("bb", "v"); });
    }));
    EXPECT_EQ(w.topMembers(), 5u);
    EXPECT_EQ(settle(w, {"d"}), 4u);
}

}  // namespace
