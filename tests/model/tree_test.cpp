// Lookups, visible rows and cursor moves of the tree model.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"

namespace {

// fruit{ dried{ fig=brown }, empty{}, apple=red, kiwi=green }, veg{ leek=long }
std::unique_ptr<VornDB> sample() {
    // Helpers and tests address this tree by index as well as by name: buckets[0] is fruit, and
    // its pairs[0] is apple and pairs[1] is kiwi.
    auto db = std::make_unique<VornDB>();
    // The reference points into the top-level list, which a further addBucket on db can move, so
    // fruit is filled completely before veg is added and is not touched afterwards.
    VornBucket& fruit = db->addBucket("fruit");
    fruit.addBucket("dried").addPair("fig", "brown");
    fruit.addBucket("empty");
    fruit.addPair("apple", "red");
    fruit.addPair("kiwi", "green");
    db->addBucket("veg").addPair("leek", "long");
    return db;
}

std::vector<Path> visible(VornDB& db) {
    return db.buildVisiblePathSlice().value;
}

// Each path goes through both lookups, which judge it differently. {"fruit", "apple"} names a
// pair, so the bucket lookup misses it. {"fruit"} is too short for the pair lookup, which needs a
// bucket and a key. {"nope", "apple"} already fails at the bucket, and the pair lookup passes that
// message on instead of "Pair Not Found".
TEST(ModelLookup, FindsItemsAndNamesTheMisses) {
    auto db = sample();
    EXPECT_EQ(db->getBucketFromPath({"fruit", "dried"}).value->name, "dried");
    EXPECT_EQ(db->getPairFromPath({"fruit", "dried", "fig"}).value->val, "brown");

    struct Case {
        Path path;
        std::string bucketErr, pairErr;
    } cases[] = {
        {{}, "Invalid Path", "No Path"},
        {{"fruit"}, "", "Invalid Path"},
        {{"nope"}, "Bucket Not Found", "Invalid Path"},
        {{"fruit", "nope"}, "Bucket Not Found", "Pair Not Found"},
        {{"fruit", "apple"}, "Bucket Not Found", ""},
        {{"nope", "apple"}, "Bucket Not Found", "Bucket Not Found"},
        {{"FRUIT"}, "Bucket Not Found", "Invalid Path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joinPath(c.path, "/"));
        EXPECT_EQ(db->getBucketFromPath(c.path).err.message(), c.bucketErr);
        EXPECT_EQ(db->getPairFromPath(c.path).err.message(), c.pairErr);
    }
}

// A hit sets just one of the two pointers, and a miss leaves both null. The message is then
// "Invalid Path" whatever part was missing, unlike the more exact messages of the separate
// lookups.
TEST(ModelLookup, GenericPrefersPairThenBucket) {
    auto db = sample();
    GenericItem top = db->getGenericFromPath({"fruit"});
    // Comparing addresses proves that the result points at the model's own element and not at a
    // copy, so a change through it reaches the tree.
    EXPECT_EQ(top.bucket, &db->buckets[0]);
    EXPECT_EQ(top.pair, nullptr);
    GenericItem pair = db->getGenericFromPath({"fruit", "kiwi"});
    ASSERT_NE(pair.pair, nullptr);
    EXPECT_EQ(pair.pair->val, "green");
    EXPECT_EQ(pair.bucket, nullptr);
    for (const Path& p : {Path{}, Path{"fruit", "x"}, Path{"x"}}) {
        GenericItem g = db->getGenericFromPath(p);
        EXPECT_EQ(g.bucket, nullptr);
        EXPECT_EQ(g.pair, nullptr);
        EXPECT_EQ(g.err.message(), "Invalid Path");
    }
}

TEST(ModelLookup, NamesCompareByteForByte) {
    VornDB db;
    db.addBucket("a");
    db.addBucket(std::string("\xC3\xA9"));
    // The length is given because a plain literal would end at the zero byte, and this bucket
    // would then have the same name as the one before. The three names are also added in byte
    // order: 61, then C3 A9, then C3 A9 00.
    db.addBucket(std::string("\xC3\xA9\x00", 3));
    EXPECT_TRUE(db.getBucket("A").err);
    EXPECT_EQ(db.getBucket(std::string("\xC3\xA9\x00", 3)).value, &db.buckets[2]);
    EXPECT_EQ(db.getBucket("\xC3\xA9").value, &db.buckets[1]);
    // A8 differs from the stored A9 in the last byte alone, which is enough for a miss.
    EXPECT_TRUE(db.getBucket("\xC3\xA8").err);
}

TEST(ModelLookup, ParentsLeadToTheTopAfterGrowth) {
    // Enough siblings to move the lists several times while building.
    VornDB db;
    // Counting from 100 keeps the numbers at three digits, so t100 to t139 are added in byte
    // order. Each round finishes with its references before the next sibling can move the list
    // they point into.
    for (int i = 0; i < 40; ++i) {
        VornBucket& t = db.addBucket("t" + std::to_string(100 + i));
        for (int j = 0; j < 40; ++j) {
            VornBucket& n = t.addBucket("n" + std::to_string(100 + j));
            n.addPair("k", "v");
        }
    }
    for (auto& t : db.buckets) {
        EXPECT_EQ(t.parent, nullptr);
        for (auto& n : t.buckets) {
            // A parent pointer set when the child was added would dangle once the parent's list
            // had moved, so the links are checked only after all 1600 nested buckets exist.
            EXPECT_EQ(n.parent, &t);
            EXPECT_EQ(n.pairs[0].parent, &n);
            EXPECT_EQ(n.pairs[0].GetPath(), (Path{t.name, n.name, "k"}));
            // Depth counts the names in the path: t and n make 2, and a top-level bucket has 1.
            EXPECT_EQ(n.depth(), 2);
        }
    }
}

// The renamed items keep their places, so a search that trusts byte order alone could walk past
// them. Lookups by path, row numbers and cursor moves must all still find them, and unrenamed
// siblings such as kiwi too.
TEST(ModelLookup, FindsANameChangedInPlace) {
    auto db = sample();
    // Renamed before a reload: the list is out of byte order now.
    db->buckets[0].pairs[0].key = "zebra";
    db->buckets[0].buckets[0].name = "zz";
    EXPECT_EQ(db->getPairFromPath({"fruit", "zebra"}).value, &db->buckets[0].pairs[0]);
    EXPECT_EQ(db->getPairFromPath({"fruit", "kiwi"}).value, &db->buckets[0].pairs[1]);
    EXPECT_EQ(db->getBucketFromPath({"fruit", "zz"}).value, &db->buckets[0].buckets[0]);
    EXPECT_TRUE(db->getPairFromPath({"fruit", "apple"}).err);
    // The returned error is false on success. The test stops here on failure, because the row
    // numbers below hold only with fruit open.
    ASSERT_FALSE(db->toggleOpenBucket({"fruit"}));
    // The rows are fruit 0, zz 1, empty 2, zebra 3, kiwi 4, veg 5. They follow the stored order,
    // not the order of the new names, and zz is collapsed, so empty comes right after it.
    EXPECT_EQ(db->indexOfPath({"fruit", "zebra"}), 3u);
    EXPECT_EQ(db->getNextVisiblePath({"fruit", "zz"}), (Path{"fruit", "empty"}));
}

TEST(ModelVisible, EmptyModelHasNoRows) {
    VornDB db;
    EXPECT_TRUE(visible(db).empty());
    EXPECT_EQ(db.visibleCount(), 0u);
    for (const Path& p : {Path{}, Path{"a"}, Path{"a", "b"}}) {
        EXPECT_TRUE(db.getNextVisiblePath(p).empty());
        EXPECT_TRUE(db.getPrevVisiblePath(p).empty());
    }
    // Without rows the spot is still 0, so a caller must look at visibleCount before using it as a
    // row number. indexOfPath has npos to say that there is no such row.
    EXPECT_EQ(db.cursorSpot({}), 0u);
    EXPECT_EQ(db.indexOfPath({"a"}), VornDB::npos);
}

TEST(ModelVisible, BucketsBeforePairsDepthFirst) {
    auto db = sample();
    EXPECT_EQ(visible(*db), (std::vector<Path>{{"fruit"}, {"veg"}}));

    // Opening fruit puts its buckets ahead of its pairs, so dried and empty come before apple
    // although apple is first by name.
    ASSERT_FALSE(db->toggleOpenBucket({"fruit"}));
    EXPECT_EQ(visible(*db), (std::vector<Path>{{"fruit"},
                                               {"fruit", "dried"},
                                               {"fruit", "empty"},
                                               {"fruit", "apple"},
                                               {"fruit", "kiwi"},
                                               {"veg"}}));

    ASSERT_FALSE(db->toggleOpenBucket({"fruit", "dried"}));
    // An open bucket without children adds no rows, so these two toggles add just one row, fig,
    // and the total goes from six to seven.
    ASSERT_FALSE(db->toggleOpenBucket({"fruit", "empty"}));
    const std::vector<Path> all{{"fruit"},
                                {"fruit", "dried"},
                                {"fruit", "dried", "fig"},
                                {"fruit", "empty"},
                                {"fruit", "apple"},
                                {"fruit", "kiwi"},
                                {"veg"}};
    EXPECT_EQ(visible(*db), all);
    ASSERT_EQ(db->visibleCount(), all.size());
    // pathAt and indexOfPath must undo each other on all rows, 0 to 6.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(db->pathAt(i), all[i]);
        EXPECT_EQ(db->indexOfPath(all[i]), i);
    }
    EXPECT_EQ(db->visibleAt(2).depth, 3);
    EXPECT_EQ(db->visibleAt(2).pair->key, "fig");
    EXPECT_EQ(db->visibleAt(3).bucket->name, "empty");

    // Collapsing the outer bucket hides the inner one, whose flag stays.
    ASSERT_FALSE(db->closeBucket({"fruit"}));
    EXPECT_EQ(visible(*db), (std::vector<Path>{{"fruit"}, {"veg"}}));
    EXPECT_TRUE(db->buckets[0].buckets[0].expanded());
    // The item still exists in the model, but under a closed bucket it has no row number.
    EXPECT_EQ(db->indexOfPath({"fruit", "dried", "fig"}), VornDB::npos);
}

// An empty path stands for no cursor: next then gives the first row and prev the last. From a real
// row the moves do not wrap round, and an empty result means there is nowhere to go.
TEST(ModelVisible, CursorMovesAtTheEnds) {
    auto db = sample();
    ASSERT_FALSE(db->toggleOpenBucket({"veg"}));
    EXPECT_EQ(db->getNextVisiblePath({}), (Path{"fruit"}));
    EXPECT_EQ(db->getPrevVisiblePath({}), (Path{"veg", "leek"}));
    EXPECT_EQ(db->getNextVisiblePath({"fruit"}), (Path{"veg"}));
    EXPECT_EQ(db->getNextVisiblePath({"veg"}), (Path{"veg", "leek"}));
    EXPECT_TRUE(db->getNextVisiblePath({"veg", "leek"}).empty());
    EXPECT_EQ(db->getPrevVisiblePath({"veg", "leek"}), (Path{"veg"}));
    EXPECT_EQ(db->getPrevVisiblePath({"veg"}), (Path{"fruit"}));
    // The first row, collapsed: nothing before it.
    EXPECT_TRUE(db->getPrevVisiblePath({"fruit"}).empty());
    // Expanded with children: the first row itself.
    ASSERT_FALSE(db->toggleOpenBucket({"fruit"}));
    // This follows from taking the row before the first match, where the search starts at the
    // second row: fruit/dried begins with fruit, and the row before it is fruit itself.
    EXPECT_EQ(db->getPrevVisiblePath({"fruit"}), (Path{"fruit"}));
    // Expanded but empty: nothing.
    VornDB lone;
    lone.addBucket("e").setExpanded(true);
    EXPECT_TRUE(lone.getPrevVisiblePath({"e"}).empty());
    EXPECT_TRUE(lone.getNextVisiblePath({"e"}).empty());
}

// No bucket is open here, so apple and fig exist but are hidden. The other paths name nothing, the
// last because it goes on below a pair.
TEST(ModelVisible, HiddenOrMissingPathsGiveEmpty) {
    auto db = sample();
    for (const Path& p : {Path{"fruit", "apple"}, Path{"fruit", "dried", "fig"}, Path{"gone"},
                          Path{"fruit", "gone"}, Path{"veg", "leek", "deeper"}}) {
        SCOPED_TRACE(joinPath(p, "/"));
        EXPECT_TRUE(db->getNextVisiblePath(p).empty());
        EXPECT_TRUE(db->getPrevVisiblePath(p).empty());
        EXPECT_EQ(db->indexOfPath(p), VornDB::npos);
    }
}

// A row agrees with a path when the two are equal over the length of the shorter one. The last
// such row wins, and 0 is the answer when none agrees.
TEST(ModelVisible, CursorSpotIsTheLastAgreeingRow) {
    auto db = sample();
    // With these rows {"fruit"} agrees with rows 0 to 4, which gives 4. {"fruit", "dried", "fig"}
    // agrees with fruit and dried, which gives 1. The empty path has no names to differ in, so it
    // agrees with all rows and gives 5.
    ASSERT_FALSE(db->toggleOpenBucket({"fruit"}));
    // fruit, dried, empty, apple, kiwi, veg
    struct Case {
        Path path;
        size_t spot;
    } cases[] = {
        {{"fruit"}, 4},                  // last visible descendant
        {{"fruit", "dried"}, 1},         // collapsed
        {{"fruit", "dried", "fig"}, 1},  // inside a collapsed bucket
        {{"fruit", "kiwi"}, 4},
        {{"fruit", "kiwi", "x"}, 4},  // below a pair
        {{"fruit", "gone"}, 0},       // only fruit agrees
        {{"veg"}, 5},
        {{"gone"}, 0},
        {{}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joinPath(c.path, "/"));
        EXPECT_EQ(db->cursorSpot(c.path), c.spot);
    }
}

TEST(ModelVisible, ToggleAndCloseReportLookupErrors) {
    auto db = sample();
    ASSERT_FALSE(db->toggleOpenBucket({"fruit"}));
    ASSERT_FALSE(db->toggleOpenBucket({"fruit"}));
    EXPECT_FALSE(db->buckets[0].expanded());
    // Closing a bucket that is already closed succeeds and leaves it closed; unlike toggle, it can
    // be repeated without effect.
    EXPECT_FALSE(db->closeBucket({"fruit"}));
    EXPECT_FALSE(db->buckets[0].expanded());
    EXPECT_EQ(db->toggleOpenBucket({"fruit", "apple"}).message(), "Bucket Not Found");
    EXPECT_EQ(db->closeBucket({}).message(), "Invalid Path");
}

TEST(ModelPaths, CompareJoinedTexts) {
    // This must be the separator that comparePaths joins with. Because joined texts are compared,
    // a single name containing the arrow equals a path of two names, while "ab" and "a → b"
    // differ.
    const std::string arrow = " \xE2\x86\x92 ";
    struct Case {
        Path a, b;
        bool same;
    } cases[] = {
        {{}, {}, true},
        {{"a", "b"}, {"a", "b"}, true},
        {{"a" + arrow + "b"}, {"a", "b"}, true},
        {{"a", "b"}, {"a", "c"}, false},
        {{"a"}, {"a", ""}, false},
        {{""}, {}, true},
        {{"ab"}, {"a", "b"}, false},
    };
    for (const auto& c : cases) {
        // The failure text joins with a bar instead, so that two paths with the same arrow text
        // can be told apart.
        EXPECT_EQ(comparePaths(c.a, c.b), c.same)
            << joinPath(c.a, "|") << " vs " << joinPath(c.b, "|");
    }
}

}  // namespace
