// Marks and the actions on all of them: a table of marks on one small tree, each with the
// counts the confirmation shows, the JSON export, the copied paths and the file after the
// marked delete, read back through a fresh handle.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "model/marks.h"

namespace {

// Drives Marks through toggles and passes it with the database to the actions that work on marked
// items. In the database tests each round rebuilds the same small tree, sets its marks in order
// and runs the counting, the export and the path list before the delete, which takes away what
// they read. reopen() comes before dump(), so the comparison sees what is in the file. The last
// test needs no database and settles the toggle rules alone.
class MarksTest : public DbFixture {};

// The order of steps matters: toggling a/y after * on a takes y out again, while on a clean tree
// it would mark y.
struct Step {
    bool all;  // * on this holder, else Space on this item
    Path path;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // buckets and pairs count everything that goes, at any depth, while items counts only the
    // topmost marked ones. With a and b marked, the buckets are a, a/n and b (3), the pairs x, y,
    // z and k (4), and the items 2.
    uint64_t buckets, pairs, items;
    // An unmarked bucket above a marked item appears as an enclosing object but is not counted:
    // marking a/x and b gives an "a" object and a bucket count of 1.
    const char* json;
    const char* paths;
    const char* left;  // the dump after the delete
};

const char* const kTree[] = {"a/x=1", "a/y=2", "a/n/z=3", "b/k=4", "c/"};

TEST_F(MarksTest, CountsExportPathsAndDeleteOnATableOfMarks) {
    // * marks the members and not the holder, so after * on a the dump still has an empty "a/". A
    // mark inside a marked bucket changes nothing: a/n/z goes with a/n and gets no path of its
    // own.
    const Case cases[] = {
        {"items of two levels",
         {{false, {"a", "x"}}, {false, {"b"}}},
         1,
         2,
         2,
         R"({"a":{"x":"1"},"b":{"k":"4"}})",
         "a/x\nb\n",
         "a/\na/n/\na/n/z=3\na/y=2\nc/\n"},
        {"a whole bucket, an item inside a marked one goes with it",
         {{true, {"a"}}, {false, {"a", "n", "z"}}},
         1,
         3,
         3,
         R"({"a":{"n":{"z":"3"},"x":"1","y":"2"}})",
         "a/n\na/x\na/y\n",
         "a/\nb/\nb/k=4\nc/\n"},
        {"a whole bucket but one unmarked since",
         {{true, {"a"}}, {false, {"a", "y"}}},
         1,
         2,
         2,
         R"({"a":{"n":{"z":"3"},"x":"1"}})",
         "a/n\na/x\n",
         "a/\na/y=2\nb/\nb/k=4\nc/\n"},
        {"the whole top level but one",
         {{true, {}}, {false, {"c"}}},
         3,
         4,
         2,
         R"({"a":{"n":{"z":"3"},"x":"1","y":"2"},"b":{"k":"4"}})",
         "a\nb\n",
         "c/\n"},
        {"an item inside a bucket unmarked from a whole level",
         {{true, {}}, {false, {"a"}}, {false, {"a", "x"}}},
         2,
         2,
         3,
         R"({"a":{"x":"1"},"b":{"k":"4"},"c":{}})",
         "a/x\nb\nc\n",
         "a/\na/n/\na/n/z=3\na/y=2\n"},
        {"a bucket and a pair inside it",
         {{false, {"a", "n"}}, {false, {"a", "n", "z"}}},
         1,
         1,
         1,
         R"({"a":{"n":{"z":"3"}}})",
         "a/n\n",
         "a/\na/x=1\na/y=2\nb/\nb/k=4\nc/\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
            for (const char* n : {"a", "b", "c"}) {
                // The delete of the round before may have removed this bucket already, so it is
                // looked up first.
                if (tx.Bucket(n)) {
                    if (vorn::Error e = tx.DeleteBucket(n)) return e;
                }
            }
            return {};
        }));
        for (const char* line : kTree) fill({line});
        Marks m;
        for (const Step& s : c.steps) {
            if (s.all) {
                m.toggleAll(s.path);
            } else {
                m.toggle(s.path);
            }
        }
        const auto counts = countMarked(*db_, m);
        ASSERT_FALSE(counts.err);
        EXPECT_EQ(counts.value.buckets, c.buckets);
        EXPECT_EQ(counts.value.pairs, c.pairs);
        EXPECT_EQ(counts.value.items, c.items);
        const auto json = markedJSON(*db_, m);
        ASSERT_FALSE(json.err);
        EXPECT_EQ(json.value, c.json);
        std::string paths;
        // The limit is on the length of the text, not on the number of paths: the last case has
        // the single path a/n and still fails with a limit of 2.
        EXPECT_TRUE(markedPaths(*db_, m, 1 << 20, paths));
        EXPECT_EQ(paths, c.paths);
        EXPECT_FALSE(markedPaths(*db_, m, 2, paths));  // more than the limit
        ASSERT_FALSE(deleteMarked(*db_, m));
        reopen();
        EXPECT_EQ(dump(), c.left);
    }
}

// Pairs stand beside the buckets at the top level: a top level marked whole takes them
// too, and a pair of the top level is marked by itself as any item.
TEST_F(MarksTest, PairsOfTheTopLevelAreMarkedCountedExportedAndDeleted) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
            for (const char* n : {"a", "b", "c"}) {
                if (tx.Bucket(n)) {
                    if (vorn::Error e = tx.DeleteBucket(n)) return e;
                }
            }
            // b2 needs no delete beforehand, as Put sets its value whether or not the key is
            // there. It sorts between b and c.
            return tx.Put("b2", "9");
        }));
        for (const char* line : kTree) fill({line});
        Marks m;
        if (whole) {
            // The empty path is the holder of the top level. Taking c out again leaves a, b and b2
            // as the 3 items, with a/n as the third bucket and b2 as the fifth pair.
            m.toggleAll({});
            m.toggle({"c"});
        } else {
            m.toggle({"b2"});
        }
        const auto counts = countMarked(*db_, m);
        ASSERT_FALSE(counts.err);
        EXPECT_EQ(counts.value.buckets, whole ? 3u : 0u);
        EXPECT_EQ(counts.value.pairs, whole ? 5u : 1u);
        EXPECT_EQ(counts.value.items, whole ? 3u : 1u);
        const auto json = markedJSON(*db_, m);
        ASSERT_FALSE(json.err);
        EXPECT_EQ(json.value,
                  whole ? R"({"a":{"n":{"z":"3"},"x":"1","y":"2"},"b":{"k":"4"},"b2":"9"})"
                        : R"({"b2":"9"})");
        std::string paths;
        EXPECT_TRUE(markedPaths(*db_, m, 1 << 20, paths));
        EXPECT_EQ(paths, whole ? "a\nb\nb2\n" : "b2\n");
        EXPECT_EQ(markedTouched(*db_, m),
                  whole ? (std::vector<Path>{{"a"}, {"b"}, {"b2"}}) : (std::vector<Path>{{"b2"}}));
        ASSERT_FALSE(deleteMarked(*db_, m));
        reopen();
        // Without the * only b2 goes, and the whole tree around it stays.
        EXPECT_EQ(dump(), whole ? "c/\n" : "a/\na/n/\na/n/z=3\na/x=1\na/y=2\nb/\nb/k=4\nc/\n");
    }
}

TEST(Marks, TogglingTwiceLeavesNothingMarked) {
    Marks m;
    m.toggle({"a", "x"});
    EXPECT_TRUE(m.marked({"a", "x"}));
    m.toggle({"a", "x"});
    EXPECT_TRUE(m.empty());
    // The result tells which way it went: true when the members are now marked, false when the
    // marks were cleared.
    EXPECT_TRUE(m.toggleAll({"a"}));
    // The mark belongs to the holder, so it covers any name under it, even one that no file holds.
    EXPECT_TRUE(m.marked({"a", "anything"}));
    EXPECT_FALSE(m.marked({"a"}));
    EXPECT_FALSE(m.toggleAll({"a"}));
    EXPECT_TRUE(m.empty());
    // * over items marked one by one takes them in; unmarking one then keeps * from clearing.
    m.toggle({"a", "x"});
    EXPECT_TRUE(m.toggleAll({"a"}));
    m.toggle({"a", "y"});
    EXPECT_FALSE(m.marked({"a", "y"}));
    // The callback gives the number of members of a holder: 5 less the unmarked y is 4. x, marked
    // before the *, is not counted a second time.
    EXPECT_EQ(m.count([](const Path&) { return uint64_t{5}; }), 4u);
    // Because y was an exception, this * marks everything again and drops the exception instead of
    // clearing.
    EXPECT_TRUE(m.toggleAll({"a"}));
    EXPECT_TRUE(m.marked({"a", "y"}));
}

}  // namespace
