// The loaded model's memory: blocks never overlap, keep their alignment, and freed
// blocks and whole arenas are handed out again without mixing up contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "model/arena.h"
#include "model/model.h"

namespace {

struct Block {
    unsigned char* p;
    size_t n;
    size_t align;
    unsigned char fill;
};

// Blocks that overlap spoil one another's ends, so the ends and a sample between suffice.
bool intact(const Block& b) {
    for (size_t i = 0; i < b.n; i += (i < 16 || i + 16 >= b.n) ? 1 : 512) {
        if (b.p[i] != b.fill) return false;
    }
    return b.p[b.n - 1] == b.fill;
}

// Random sizes from one byte to a few MiB (large ones get mappings of their own), random
// alignments, frees of random blocks between allocations; every live block keeps its
// bytes to the end. Three arenas in a row reuse the mappings of the one before.
TEST(ModelArena, BlocksStayApartAlignedAndIntactThroughReuse) {
    std::mt19937 rng(7);
    const size_t sizes[] = {
        1, 17, 101, 511, 512, 600, 4096, 70000, (1u << 20) - 1, 1u << 20, (3u << 20) + 5};
    const size_t aligns[] = {1, 8, 16, 64};
    for (int round = 0; round < 3; ++round) {
        ModelArena arena;
        std::vector<Block> live;
        unsigned char fill = 1;
        for (int i = 0; i < 600; ++i) {
            if (!live.empty() && rng() % 3 == 0) {
                const size_t at = rng() % live.size();
                ASSERT_TRUE(intact(live[at])) << "block " << at << " of round " << round;
                arena.deallocate(live[at].p, live[at].n, live[at].align);
                live.erase(live.begin() + static_cast<long>(at));
                continue;
            }
            const size_t n = sizes[rng() % std::size(sizes)];
            const size_t align = aligns[rng() % std::size(aligns)];
            auto* p = static_cast<unsigned char*>(arena.allocate(n, align));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            std::memset(p, fill, n);
            live.push_back({p, n, align, fill});
            fill = static_cast<unsigned char>(fill % 250 + 1);
        }
        for (const Block& b : live) ASSERT_TRUE(intact(b)) << "round " << round;
        EXPECT_GT(arena.mappedBytes(), 0u);
    }
}

// A loaded model's pairs come from its arena; a bucket's growing list and edits in place
// keep every key and value.
TEST(ModelArena, PairsInAModelArenaSurviveGrowthAndEdits) {
    VornDB db;
    db.buckets.emplace_back("b", db.memory());
    VornBucket& b = db.buckets.back();
    for (int i = 0; i < 20000; ++i) {
        b.addPair("key-" + std::to_string(i), std::string(static_cast<size_t>(i % 300), 'v'));
    }
    b.pairs[5].val = std::string(5000, 'w');  // outgrows its block in place
    b.pairs[6].key = "k";
    b.fixParents();
    EXPECT_GT(db.arenaBytes(), 0u);
    ASSERT_EQ(b.pairs.size(), 20000u);
    for (int i = 0; i < 20000; ++i) {
        const VornPair& p = b.pairs[static_cast<size_t>(i)];
        ASSERT_EQ(p.parent, &b);
        if (i == 5) {
            EXPECT_EQ(std::string_view(p.val), std::string(5000, 'w'));
            continue;
        }
        ASSERT_EQ(std::string_view(p.key), i == 6 ? "k" : "key-" + std::to_string(i));
        ASSERT_EQ(p.val.size(), static_cast<size_t>(i % 300));
    }
    EXPECT_EQ(b.pairs[6].GetPath(), (Path{"b", "k"}));
}

}  // namespace
