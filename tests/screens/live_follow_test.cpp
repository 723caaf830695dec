// The marks of rows that changed between two states drawn of a live file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "screens/live.h"
#include "temp_dir.h"
#include "vorn/vorn.h"

namespace {

using namespace std::chrono_literals;

// A row for a key in bucket b. The size is set along with the value, so "3" turned into "33"
// differs in both.
TreeRow pair(std::string key, std::string val) {
    TreeRow r;
    r.path = {"b", std::move(key)};
    r.val = val;
    r.valSize = val.size();
    return r;
}

TEST(LiveFollow, MarksRowsNewOrChangedSinceTheStateDrawnBeforeForThreeSeconds) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    // The directory is new, so this first open makes the file that the live open below then reads.
    ASSERT_FALSE(vorn::Open(path, 0600).err);
    vorn::Options o;
    o.Live = true;
    auto db = vorn::Open(path, 0600, &o);
    ASSERT_FALSE(db.err) << db.err.message();
    // A made-up time: every call below is given its clock reading, so the test checks expiry
    // without waiting.
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    const std::vector<TreeRow> before = {pair("a", "1"), pair("c", "3"), pair("e", "5")};
    // The state before is always tx 7. With txAfter 7 too, differing rows earn no mark. fullBefore
    // tells whether the first drawing filled the screen: if it did, a new row at the bottom may
    // have been there already, out of view, so f is marked only in the case where it is false.
    struct Case {
        const char* name;
        std::vector<TreeRow> after;
        bool fullBefore;
        uint64_t txAfter;
        std::vector<std::string> marked;
    } cases[] = {
        {"same state: nothing", {pair("a", "1"), pair("b", "2"), pair("e", "9")}, false, 7, {}},
        {"a value changed", {pair("a", "1"), pair("c", "33"), pair("e", "5")}, false, 8, {"c"}},
        {"a row inserted", {pair("a", "1"), pair("b", "2"), pair("c", "3")}, true, 8, {"b"}},
        {"rows at the end of a short tree",
         {pair("a", "1"), pair("c", "3"), pair("e", "5"), pair("f", "6")},
         false,
         8,
         {"f"}},
        {"a row pushed in at the bottom of a full screen",
         {pair("c", "3"), pair("e", "5"), pair("f", "6")},
         true,
         8,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new one for each case, so no marks carry over.
        LiveFollow f(*db.value);
        f.rowsDrawn(before, 7, c.fullBefore, t0);
        f.rowsDrawn(c.after, c.txAfter, true, t0 + 50ms);
        for (const TreeRow& r : c.after) {
            const bool want =
                std::find(c.marked.begin(), c.marked.end(), r.path[1]) != c.marked.end();
            EXPECT_EQ(f.marked(r.path, t0 + 1s), want) << r.path[1];
            // The marks date from the second drawing, at 50 ms, and are gone at exactly kMarkFor
            // after it, not just later.
            EXPECT_FALSE(f.marked(r.path, t0 + 50ms + LiveFollow::kMarkFor)) << r.path[1];
        }
        EXPECT_EQ(f.marksShowing(t0 + 1s), !c.marked.empty());
    }
}

TEST(LiveFollow, HeaderSaysTheStateAndHowLongAgoOrPaused) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    ASSERT_FALSE(vorn::Open(path, 0600).err);
    vorn::Options o;
    o.Live = true;
    auto db = vorn::Open(path, 0600, &o);
    ASSERT_FALSE(db.err);
    LiveFollow f(*db.value);
    const auto now = std::chrono::system_clock::now();
    // The prefix is 18 bytes, not characters: each middle dot takes two in UTF-8. The age after it
    // is left out of the comparison.
    EXPECT_EQ(f.header(12, now + 1h + 1s).substr(0, 18), "(live \u00b7 tx 12 \u00b7 ");
    EXPECT_NE(f.header(12, now).find(" s ago)"), std::string::npos);
    EXPECT_NE(f.header(12, now + 10min).find(" min ago)"), std::string::npos);
    f.setFollowing(false);
    // Paused takes the place of the age, so the whole string can be compared.
    EXPECT_EQ(f.header(3, now), "(live \u00b7 tx 3 \u00b7 paused)");
}

}  // namespace
