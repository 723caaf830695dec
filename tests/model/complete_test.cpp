// Tab completion of go-to names: the shared prefix by two seeks, the list, the bucket's
// edges, and names read back by the go-to parser.
#include "model/complete.h"

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "model/search.h"

namespace {

// Fills a database file and checks completeName against a table of prefixes, then checks that
// typedName and parseTypedPath undo each other. The table fixes the names listed, whether more
// remain past the limit, and the longest prefix shared by all matches, which can reach beyond the
// listed ones.
class Complete : public DbFixture {};

TEST_F(Complete, CommonPrefixAndListInEveryBucket) {
    // The literals break off after \xff because a hex escape swallows every hex digit that
    // follows, so an "a" or "b" written straight after it would join the number.
    fill({"apps/", "apps/apple=1", "apps/applet=2", "apps/apricot=3", "apps/apply/", "apps/b=4",
          "apps/\xff\xff"
          "a=5",
          "apps/\xff\xff"
          "b=6",
          "apricots/", "zed/"});
    struct Case {
        Path bucket;
        std::string prefix;
        std::string common;
        std::vector<std::string> names;
        bool more;
    };
    const Case cases[] = {
        {{"apps"}, "app", "appl", {"apple", "applet"}, true},
        {{"apps"}, "apple", "apple", {"apple", "applet"}, false},
        {{"apps"}, "ap", "ap", {"apple", "applet"}, true},  // listed up to the limit
        {{"apps"}, "apr", "apricot", {"apricot"}, false},
        {{"apps"}, "c", "", {}, false},
        {{"apps"},
         "\xff",
         "\xff\xff",
         {"\xff\xff"
          "a",
          "\xff\xff"
          "b"},
         false},  // no successor
        {{"apps"}, "", "", {"apple", "applet"}, true},
        {{}, "ap", "ap", {"apps", "apricots"}, false},  // the top level
        {{}, "z", "zed", {"zed"}, false},
    };
    for (const Case& c : cases) {
        // The limit is 2 inside a bucket and 3 at the top level. "app" matches apple, applet and
        // apply, so two are listed and more is true; at the top "ap" matches only two names, and
        // more is false.
        const Completion got =
            completeName(*db_, c.bucket, c.prefix, 2 + (c.bucket.empty() ? 1 : 0));
        EXPECT_FALSE(got.err) << c.prefix;
        EXPECT_EQ(got.names, c.names) << c.prefix;
        EXPECT_EQ(got.more, c.more) << c.prefix;
        // With no match the shared prefix is left unchecked.
        if (!c.names.empty()) {
            EXPECT_EQ(got.common, c.common) << c.prefix;
        }
    }
    EXPECT_TRUE(completeName(*db_, {"nope"}, "a", 5).err);
    EXPECT_TRUE(completeName(*db_, {"apps", "b"}, "a", 5).err);  // a pair, not a bucket
}

TEST_F(Complete, TypedNamesReadBackAsTheSameName) {
    // The explicit length 5 keeps the NUL and the "x" after it; from the bare literal the string
    // would end at "nul".
    const std::string names[] = {"plain",    "a/b",        "back\\slash", std::string("nul\0x", 5),
                                 "\xff\xfe", "esc\x1b[1m", "caf\xc3\xa9", "tab\there"};
    for (const std::string& n : names) {
        const std::string typed = typedName(n);
        for (char ch : typed) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and fail
            // the test.
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << typed;
        }
        // "a/b" must come back as one name under "top", not as two levels.
        const std::optional<Path> back = parseTypedPath("top/" + typed);
        ASSERT_TRUE(back) << typed;
        EXPECT_EQ(*back, (Path{"top", n})) << typed;
    }
}

}  // namespace
