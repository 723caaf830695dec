// A bucket's page figures, against the inspection of the whole file.
#include <gtest/gtest.h>

#include "db_peer.h"
#include "vorn/examine.h"

namespace vorn {
namespace {

using testing_helpers::TestDB;

// Files of one bucket (small, multi-level, with values longer than a page): the bucket's
// own pages are every tree page the inspection finds but the root bucket's one leaf.
TEST(BucketPages, AgreeWithTheInspectionOfTheFile) {
    struct Case {
        int pairs;
        size_t value;
    };
    for (const Case& c : {Case{3, 10}, Case{3000, 40}, Case{50, 9000}}) {
        SCOPED_TRACE(c.pairs);
        TestDB t;
        ASSERT_FALSE(t->Update([&](Tx& tx) {
            auto b = tx.CreateBucket("b");
            for (int i = 0; !b.err && i < c.pairs; ++i) {
                if (Error e =
                        b.value->Put("k" + std::to_string(100000 + i), std::string(c.value, 'v')))
                    return e;
            }
            return b.err;
        }));
        Bucket::PageFigures f;
        ASSERT_FALSE(t->View([&](Tx& tx) {
            auto r = tx.Bucket("b")->Pages();
            f = r.value;
            return r.err;
        }));
        const Inspection in = Inspect(t.path);
        ASSERT_TRUE(in.error.empty()) << in.error;
        if (c.pairs == 3) {
            // Small enough to live inline in the root's leaf: no pages of its own.
            EXPECT_EQ(f.depth, 0u);
            EXPECT_EQ(f.leaf + f.branch, 0u);
            continue;
        }
        EXPECT_EQ(f.leaf, in.figures.leafPages - 1);
        EXPECT_EQ(f.branch, in.figures.branchPages);
        EXPECT_EQ(f.overflow, in.figures.overflowPages);
        EXPECT_EQ(f.depth, in.figures.treeDepth);
        EXPECT_GT(f.usedBytes, uint64_t{0});
        EXPECT_LE(f.usedBytes, f.pagedBytes);
        EXPECT_EQ(f.pagedBytes,
                  (f.leaf + f.branch + f.overflow) * static_cast<uint64_t>(t->PageSize()));
    }
}

}  // namespace
}  // namespace vorn
