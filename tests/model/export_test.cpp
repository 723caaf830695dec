// Exports of values and JSON to files.
#include <fcntl.h>
#include <sys/stat.h>

#include "db_fixture.h"

namespace {

using Export = DbFixture;

// A bucket exports as an object of its contents, without its own name, in key order and with no
// spaces. A pair exports as an object holding just itself.
TEST_F(Export, WorkedExampleByteForByte) {
    fill({"fruit/apple=red", "fruit/kiwi=green", "fruit/dried/fig=brown"});
    const std::string out = dir_ + "/out";
    ASSERT_FALSE(exportJSON(*db_, {"fruit"}, out));
    EXPECT_EQ(readFile(out), R"({"apple":"red","dried":{"fig":"brown"},"kiwi":"green"})");
    // The exact size also rules out a trailing newline, which only exportValue adds.
    EXPECT_EQ(readFile(out).size(), 54u);
    ASSERT_FALSE(exportJSON(*db_, {"fruit", "apple"}, out));
    EXPECT_EQ(readFile(out), R"({"apple":"red"})");
    ASSERT_FALSE(exportJSON(*db_, {"fruit", "dried"}, out));
    EXPECT_EQ(readFile(out), R"({"fig":"brown"})");
    ASSERT_FALSE(exportValue(*db_, {"fruit", "apple"}, out));
    EXPECT_EQ(readFile(out), "red\n");
}

TEST_F(Export, EmptyBucketsAndValues) {
    fill({"empty/", "holder/e/", "v/k="});
    const std::string out = dir_ + "/out";
    struct Case {
        Path path;
        std::string json;
    } cases[] = {
        {{"empty"}, "{}"},           {{"holder"}, R"({"e":{}})"},       {{"v"}, R"({"k":""})"},
        {{"v", "k"}, R"({"k":""})"}, {{"v", "missing"}, R"({"k":""})"},  // names nothing: the
                                                                         // holding bucket
    };
    for (const auto& c : cases) {
        // For {"v", "missing"} the last name does not exist, so bucket v is exported; it holds
        // only k, which makes the result equal to that of {"v", "k"}.
        ASSERT_FALSE(exportJSON(*db_, c.path, out));
        EXPECT_EQ(readFile(out), c.json) << joinPath(c.path, "/");
    }
    ASSERT_FALSE(exportValue(*db_, {"v", "k"}, out));
    EXPECT_EQ(readFile(out), "\n");
}

// The bucket holds a key with its own name. Looking "a" up inside the bucket would export only the
// "inner" pair and lose b.
TEST_F(Export, OneNameExportsTheTopLevelBucketItself) {
    fill({"a/a=inner", "a/b=x"});
    const std::string out = dir_ + "/out";
    ASSERT_FALSE(exportJSON(*db_, {"a"}, out));
    EXPECT_EQ(readFile(out), R"({"a":"inner","b":"x"})");
}

TEST_F(Export, EscapesWhatJsonRequires) {
    // A quote, a backslash, a newline, a tab, two other control bytes and 0x7F, used as both key
    // and value so that both go through the escaping.
    const std::string nasty = "q\"b\\n\nc\x01t\t\x1f\x7f";
    ASSERT_FALSE(db_->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        return b.value->Put(nasty, nasty);
    }));
    const std::string out = dir_ + "/out.json";
    ASSERT_FALSE(exportJSON(*db_, {"b"}, out));
    EXPECT_EQ(readFile(out), R"({"q\"b\\n\nc\u0001t\t\u001f)"
                             "\x7f"
                             R"(":"q\"b\\n\nc\u0001t\t\u001f)"
                             "\x7f"
                             R"("})");
    // An independent reader gives back the stored strings.
    const std::string script = dir_ + "/check.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 runs it.
    std::ofstream(script) << "import json,sys\n"
                             "d=json.load(open(sys.argv[1]))\n"
                             "s='q\"b\\\\n\\nc\\x01t\\t\\x1f\\x7f'\n"
                             "sys.exit(0 if d=={s:s} else 1)\n";
    EXPECT_EQ(std::system(("python3 " + script + " " + out).c_str()), 0);
}

TEST_F(Export, ReplacesExistingFilesWithMode0660LessUmask) {
    fill({"a/k=v"});
    const std::string one = dir_ + "/one", two = dir_ + "/two";
    // Longer than the new contents, so a file that was overwritten without being cut short would
    // keep a tail of this text.
    std::ofstream(one) << "a much longer text that was there before";
    ASSERT_FALSE(exportValue(*db_, {"a", "k"}, one));
    EXPECT_EQ(readFile(one), "v\n");

    for (mode_t mask : {mode_t{022}, mode_t{007}, mode_t{0}}) {
        const mode_t old = umask(mask);
        // The mode applies only when a file is created, so the one from the previous round has to
        // go first.
        std::filesystem::remove(two);
        vorn::Error e = exportJSON(*db_, {"a"}, two);
        // The umask belongs to the whole process. It is restored before the ASSERT, which could
        // leave the test early.
        umask(old);
        ASSERT_FALSE(e);
        struct stat st {};
        ASSERT_EQ(stat(two.c_str(), &st), 0);
        // Mask 022 gives 0640; 007 and 0 both leave 0660.
        EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);
        EXPECT_EQ(readFile(two), R"({"k":"v"})");
    }
    EXPECT_EQ(readFile(one), "v\n");
}

TEST_F(Export, InvalidPathsAndUnwritableFiles) {
    fill({"a/b/k=v"});
    const std::string out = dir_ + "/out";
    EXPECT_EQ(exportValue(*db_, {"x", "k"}, out).message(), "exportValue: Invalid Bucket");
    EXPECT_EQ(exportValue(*db_, {"a", "missing", "k"}, out).message(),
              "exportValue: Invalid Path: a/missing/k");
    EXPECT_TRUE(exportJSON(*db_, {"x"}, out));
    // A missing name in the middle is an error, unlike a missing last name, which falls back to
    // its bucket.
    EXPECT_TRUE(exportJSON(*db_, {"a", "missing", "k"}, out));
    // A refused export must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(exportValue(*db_, {"a", "b", "k"}, dir_ + "/no/such/dir"));
    EXPECT_TRUE(writeToFile(dir_, "x", true));  // a folder
}

}  // namespace
