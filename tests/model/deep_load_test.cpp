// Files nested as deep as the engine allows are read and reloaded whole; deeper foreign
// files are cut at the limit, and said so.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "tests/image_builder.h"
#include "tests/temp_dir.h"
#include "vorn/vorn.h"

namespace {

// Levels of the first bucket chain in the model, and the pairs at its end.
std::pair<size_t, size_t> depthOf(const VornDB& m) {
    size_t depth = 1;
    const VornBucket* b = &m.buckets.at(0);
    while (!b->buckets.empty()) {
        b = &b->buckets[0];
        ++depth;
    }
    return {depth, b->pairs.size()};
}

TEST(DeepLoad, NestingToTheLimitIsShownWhole) {
    testutil::TempDir dir;
    const std::string path = dir.file("d.vorn");
    testutil::writeFile(path, testutil::chain(vorn::MaxBucketNesting).bytes);
    auto r = vorn::Open(path, 0600);
    ASSERT_FALSE(r.err);
    LoadResult first = refreshDatabase(*r.value);
    EXPECT_EQ(first.problem, "");
    EXPECT_EQ(depthOf(*first.model), std::make_pair(vorn::MaxBucketNesting, size_t{1}));
    LoadResult again = refreshDatabase(*r.value, first.model.get());
    EXPECT_EQ(again.problem, "");
    EXPECT_EQ(depthOf(*again.model), std::make_pair(vorn::MaxBucketNesting, size_t{1}));
}

TEST(DeepLoad, DeeperForeignFileIsCutAndSaidSo) {
    testutil::TempDir dir;
    const std::string path = dir.file("d.vorn");
    testutil::writeFile(path, testutil::chain(vorn::MaxBucketNesting + 2).bytes);
    auto r = vorn::Open(path, 0600, nullptr);
    ASSERT_FALSE(r.err);
    LoadResult l = refreshDatabase(*r.value);
    EXPECT_NE(l.problem.find("Buckets nested deeper than " +
                             std::to_string(vorn::MaxBucketNesting) + " levels are not shown"),
              std::string::npos)
        << l.problem;
    // The first bucket past the limit is named; what it holds is left out.
    EXPECT_EQ(depthOf(*l.model), std::make_pair(vorn::MaxBucketNesting + 1, size_t{0}));
}

}  // namespace
