// Edits by path, checked against the file after reopening it.
#include "db_fixture.h"

#include <fstream>
#include <iterator>

namespace {

using Edit = DbFixture;

// Deletes a pair, a nested bucket that still holds a pair, and a top-level bucket, each by the
// same call. The refusals that follow must leave the dump as it was.
TEST_F(Edit, DeleteRemovesTheNamedItemOnly) {
    fill({"a/b/c=1", "a/k=2", "a/l=3", "t/u=4"});
    ASSERT_FALSE(deleteKey(*db_, {"a", "k"}));
    ASSERT_FALSE(deleteKey(*db_, {"a", "b"}));
    ASSERT_FALSE(deleteKey(*db_, {"t"}));
    reopen();
    EXPECT_EQ(dump(), "a/\na/l=3\n");
    // Here "x" on the way to the key is missing. In the next call the path is well formed but "t"
    // is already gone, so the engine's own error comes back; an empty path names nothing to
    // delete.
    EXPECT_EQ(deleteKey(*db_, {"a", "x", "y"}).message(), "deleteKey: Invalid Path");
    EXPECT_EQ(deleteKey(*db_, {"t"}), vorn::ErrBucketNotFound);
    EXPECT_EQ(deleteKey(*db_, {}).message(), "deleteKey: Invalid Path");
    EXPECT_EQ(dump(), "a/\na/l=3\n");
}

TEST_F(Edit, UpdateValueSetsOrCreates) {
    fill({"a/k=old"});
    ASSERT_FALSE(updatePairValue(*db_, {"a", "k"}, "new"));
    // Only the last name may be missing: the key is created, here with an empty value that dumps
    // as "a/fresh=".
    ASSERT_FALSE(updatePairValue(*db_, {"a", "fresh"}, ""));
    reopen();
    EXPECT_EQ(dump(), "a/\na/fresh=\na/k=new\n");
    // A missing bucket on the way, at the top or further down, is refused and not created.
    EXPECT_EQ(updatePairValue(*db_, {"x", "k"}, "v").message(), "updatePairValue: Invalid Path");
    EXPECT_EQ(updatePairValue(*db_, {"a", "x", "k"}, "v").message(),
              "updatePairValue: Invalid Path");
}

TEST_F(Edit, UpdateKeyMovesTheValue) {
    fill({"a/k=val", "a/z=other"});
    // A key is changed by deleting the old pair and putting its value under the new key, so a
    // refusal has to bring the old pair back. The reopen after each refusal checks the committed
    // state and not just the open handle.
    ASSERT_FALSE(updatePairKey(*db_, {"a", "k"}, "m"));
    reopen();
    EXPECT_EQ(dump(), "a/\na/m=val\na/z=other\n");

    // An empty key is refused and the deletion rolled back.
    EXPECT_EQ(updatePairKey(*db_, {"a", "m"}, ""), vorn::ErrKeyRequired);
    reopen();
    EXPECT_EQ(dump(), "a/\na/m=val\na/z=other\n");

    // Onto an existing key: refused, both pairs stay as they were.
    EXPECT_EQ(updatePairKey(*db_, {"a", "m"}, "z").message(), "key 'z' exists");
    reopen();
    EXPECT_EQ(dump(), "a/\na/m=val\na/z=other\n");
    // Onto its own key: nothing to do.
    EXPECT_FALSE(updatePairKey(*db_, {"a", "m"}, "m"));
    EXPECT_EQ(dump(), "a/\na/m=val\na/z=other\n");
    EXPECT_TRUE(updatePairKey(*db_, {"nope", "z"}, "y"));
}

TEST_F(Edit, InsertBucketWhereThePathSays) {
    fill({"a/b/", "a/k=v"});
    ASSERT_FALSE(insertBucket(*db_, {}, "top"));
    ASSERT_FALSE(insertBucket(*db_, {"a", "b"}, "inside"));
    // The path ends in a pair, so the new bucket goes into the bucket that holds the pair:
    // a/beside, not a/k/beside.
    ASSERT_FALSE(insertBucket(*db_, {"a", "k"}, "beside"));
    ASSERT_FALSE(insertBucket(*db_, {"a"}, "child"));
    reopen();
    // Buckets and pairs of one bucket share a single key order, so k comes after child.
    EXPECT_EQ(dump(), "a/\na/b/\na/b/inside/\na/beside/\na/child/\na/k=v\ntop/\n");

    // The texts depend on the level: a clash at the top carries the "insertBucket: " prefix, one
    // inside a bucket does not. In the third case "nope", at index 1 of the path, is the missing
    // name.
    struct Case {
        Path path;
        std::string name, err;
    } cases[] = {
        {{}, "a", "insertBucket: bucket 'a' exists"},
        {{"nope"}, "x", "insertBucket: Invalid Path nope"},
        {{"a", "nope", "deeper"}, "x", "insertBucket: Invalid Path 1"},
        {{"a"}, "b", "bucket 'b' exists"},
        {{"a"}, "k", "key 'k' exists"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(insertBucket(*db_, c.path, c.name).message(), c.err) << joinPath(c.path, "/");
    }
    // Still the engine's kinds of refusal.
    EXPECT_EQ(insertBucket(*db_, {}, "a"), vorn::ErrBucketExists);
    EXPECT_EQ(insertBucket(*db_, {"a"}, "b"), vorn::ErrBucketExists);
    // The name is held by a pair, not a bucket, and the kind of error tells the two apart.
    EXPECT_EQ(insertBucket(*db_, {"a"}, "k"), vorn::ErrIncompatibleValue);
    EXPECT_EQ(dump(), "a/\na/b/\na/b/inside/\na/beside/\na/child/\na/k=v\ntop/\n");
}

TEST_F(Edit, InsertPairPutsIntoTheNamedBucket) {
    fill({"a/b/", "a/k=old"});
    // An existing key keeps its value, and a bucket's name is not taken by a pair.
    EXPECT_EQ(insertPair(*db_, {"a"}, "k", "new").message(), "insertPair: key 'k' exists");
    EXPECT_EQ(insertPair(*db_, {"a"}, "b", "new").message(), "insertPair: bucket 'b' exists");
    ASSERT_FALSE(insertPair(*db_, {"a", "b"}, "x", ""));
    reopen();
    EXPECT_EQ(dump(), "a/\na/b/\na/b/x=\na/k=old\n");
    EXPECT_EQ(insertPair(*db_, {"a"}, "", "v").message(),
              "insertPair: " + std::string(vorn::ErrKeyRequired.message()));
    // A missing top-level bucket, a missing nested one, and a pair where a bucket is needed.
    // Unlike insertBucket, a path ending in a pair is not taken to mean its holder. Only the 12
    // characters of "insertPair: " are compared.
    for (const Path& p : {Path{"nope"}, Path{"a", "nope"}, Path{"a", "k"}}) {
        EXPECT_EQ(insertPair(*db_, p, "k", "v").message().substr(0, 12), "insertPair: ");
    }
    EXPECT_EQ(dump(), "a/\na/b/\na/b/x=\na/k=old\n");
    // The empty path is the top level: the pair goes beside the buckets, under the same
    // rules (a bucket's name is not taken).
    ASSERT_FALSE(insertPair(*db_, {}, "k", "v"));
    EXPECT_EQ(insertPair(*db_, {}, "a", "v").message(), "insertPair: bucket 'a' exists");
    EXPECT_EQ(insertPair(*db_, {}, "k", "w").message(), "insertPair: key 'k' exists");
    reopen();
    std::string top;
    ASSERT_FALSE(db_->View([&](vorn::Tx& tx) {
        top = tx.Get("k").str();
        return vorn::Error();
    }));
    // Still the first value: the refused insert of "w" changed nothing.
    EXPECT_EQ(top, "v");
}

TEST_F(Edit, UnchangedEditsLeaveTheFileAlone) {
    fill({"a/k=same", "a/b/"});
    // Reads the raw file, since a dump would look the same even if an edit had rewritten pages
    // with equal contents.
    auto bytes = [&] {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    EXPECT_FALSE(updatePairValue(*db_, {"a", "k"}, "same"));
    EXPECT_FALSE(updatePairKey(*db_, {"a", "k"}, "k"));
    EXPECT_FALSE(renameBucket(*db_, {"a", "b"}, "b"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(bytes() == before) << "the file changed";
    // A real change still writes.
    EXPECT_FALSE(updatePairValue(*db_, {"a", "k"}, "other"));
    EXPECT_TRUE(bytes() != before) << "the change was not written";
}

// Three levels of nested buckets with pairs at every level.
const std::initializer_list<std::string> deepTree = {
    "p/keep=0",           "p/old/a=1",         "p/old/z=",     "p/old/l1/b=2", "p/old/l1/l2/c=3",
    "p/old/l1/l2/l3/d=4", "p/old/l1/l2/l3/e/", "p/old/m1/f=5", "p/taken/",     "p/pair=6"};

// Works out the dump expected after a rename: lines starting with from get to instead, so
// "p/old/a=1" becomes "p/new/a=1", and all are sorted again. Line order matches the dump's key
// order only while no name is the beginning of a sibling's name: keys "a" and "a-b" would dump in
// that order, but "a-b=" sorts before "a=" because '-' is less than '='.
std::string renamed(std::string d, const std::string& from, const std::string& to) {
    std::string out;
    std::stringstream ss(d);
    std::vector<std::string> lines;
    for (std::string l; std::getline(ss, l);) {
        if (l.rfind(from, 0) == 0) l = to + l.substr(from.size());
        lines.push_back(l);
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Renames a nested bucket first and then the top-level one that holds it, so the second
// expectation builds on the dump taken after the first.
TEST_F(Edit, RenameKeepsTheWholeSubtree) {
    fill(deepTree);
    const std::string before = dump();
    ASSERT_FALSE(renameBucket(*db_, {"p", "old"}, "new"));
    reopen();
    const std::string after = dump();
    EXPECT_EQ(after, renamed(before, "p/old/", "p/new/"));
    EXPECT_EQ(after.find("p/old"), std::string::npos);
    // The empty bucket e at the bottom has no pair to show that it was copied, so it is looked for
    // by name.
    EXPECT_NE(after.find("p/new/l1/l2/l3/e/\n"), std::string::npos);

    ASSERT_FALSE(renameBucket(*db_, {"p"}, "q"));
    reopen();
    EXPECT_EQ(dump(), renamed(after, "p/", "q/"));
}

TEST_F(Edit, RenameRefusalsLoseNothing) {
    fill(deepTree);
    const std::string before = dump();
    struct Case {
        Path path;
        std::string name;
        bool fails;
    } cases[] = {
        {{"p", "old"}, "taken", true},  // a bucket's name
        {{"p", "old"}, "pair", true},   // a pair's name
        {{"p", "old"}, "", true},
        {{"p", "old"}, "old", false},  // the same name: nothing to do
        {{"nope"}, "x", true},
        {{"p", "nope"}, "x", true},
    };
    // Reopening after every case means a rename that was half committed would show in the dump,
    // and each case starts from the same tree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(renameBucket(*db_, c.path, c.name)), c.fails);
        reopen();
        EXPECT_EQ(dump(), before);
    }
    EXPECT_EQ(renameBucket(*db_, {"nope"}, "x").message(), "renameBucket: Invalid Bucket");
    EXPECT_EQ(renameBucket(*db_, {"p", "nope"}, "x").message(), "renameBucket: Invalid Path");
    EXPECT_EQ(renameBucket(*db_, {"p", "old"}, "taken"), vorn::ErrBucketExists);
}

// Writes a bucket built in memory, with a pair and a nested bucket, into the file. The same record
// is written twice, inside a and at the top level, so writing it must not use it up.
TEST_F(Edit, AddBucketFromModelRecord) {
    fill({"a/"});
    VornBucket bb("copy");
    bb.addPair("k", "v");
    bb.addBucket("inner").addPair("x", "");
    ASSERT_FALSE(addBucketFromVornBucket(*db_, {"a"}, bb));
    ASSERT_FALSE(addBucketFromVornBucket(*db_, {}, bb));
    reopen();
    EXPECT_EQ(dump(),
              "a/\na/copy/\na/copy/inner/\na/copy/inner/x=\na/copy/k=v\n"
              "copy/\ncopy/inner/\ncopy/inner/x=\ncopy/k=v\n");
    // The top level already has "copy" from the call above. The text is the engine's own after the
    // prefix, without the name that insertBucket by path puts in.
    EXPECT_EQ(addBucketFromVornBucket(*db_, {}, bb).message(),
              "insertBucket: " + std::string(vorn::ErrBucketExists.message()));
}

}  // namespace

namespace {

TEST_F(Edit, ReadPairValueGivesTheWholeValueOrSaysWhy) {
    fill({"a/k=" + std::string(100000, 'v'), "a/b/"});
    const auto whole = readPairValue(*db_, {"a", "k"});
    ASSERT_FALSE(whole.err) << whole.err.message();
    EXPECT_EQ(whole.value, std::string(100000, 'v'));
    // A top-level bucket, a nested bucket, a missing key and a missing bucket all get the same
    // message, so callers cannot tell them apart by it.
    for (const Path& p : {Path{"a"}, Path{"a", "b"}, Path{"a", "none"}, Path{"x", "k"}}) {
        EXPECT_EQ(readPairValue(*db_, p).err.message(), "readPairValue: Invalid Path")
            << joinPath(p, "/");
    }
}

}  // namespace

namespace {

std::string topValue(vorn::DB& db, const std::string& k) {
    std::string v = "<none>";
    (void)db.View([&](vorn::Tx& tx) {
        if (vorn::Bytes b = tx.Get(k); !b.isNull()) v = b.str();
        return vorn::Error();
    });
    return v;
}

// Pairs beside the top-level buckets: a path of one name reaches them in every edit, under
// the rules of any bucket (a name is a pair or a bucket, never both).
TEST_F(Edit, TopLevelPairsTakeEveryEdit) {
    fill({"a/k=1"});
    ASSERT_FALSE(insertPair(*db_, {}, "top", "v"));
    EXPECT_EQ(readPairValue(*db_, {"top"}).value, "v");
    ASSERT_FALSE(updatePairValue(*db_, {"top"}, "w"));
    ASSERT_FALSE(updatePairKey(*db_, {"top"}, "moved"));
    EXPECT_EQ(topValue(*db_, "top"), "<none>");
    EXPECT_EQ(topValue(*db_, "moved"), "w");
    // Names that are taken stay as they are.
    EXPECT_EQ(updatePairKey(*db_, {"moved"}, "a"), vorn::ErrBucketExists);
    EXPECT_EQ(updatePairValue(*db_, {"a"}, "x"), vorn::ErrIncompatibleValue);
    // The error follows what holds the name: a pair in the way of a bucket gives
    // ErrIncompatibleValue, as does setting a value on bucket a, while a pair renamed onto that
    // bucket gives ErrBucketExists.
    EXPECT_EQ(insertBucket(*db_, {}, "moved"), vorn::ErrIncompatibleValue);
    EXPECT_EQ(renameBucket(*db_, {"a"}, "moved"), vorn::ErrIncompatibleValue);
    EXPECT_EQ(insertPair(*db_, {}, "moved", "y"), ErrKeyExists);
    reopen();
    EXPECT_EQ(dump(), "a/\na/k=1\nmoved=w\n");

    const std::string value = dir_ + "/moved.txt";
    const std::string json = dir_ + "/moved.json";
    // The value export writes the bare value and a newline; the JSON export wraps the pair in an
    // object with one member and adds no newline.
    ASSERT_FALSE(exportValue(*db_, {"moved"}, value));
    ASSERT_FALSE(exportJSON(*db_, {"moved"}, json));
    std::ifstream v(value), j(json);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "w\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(j), {}), "{\"moved\":\"w\"}");

    ASSERT_FALSE(deleteKey(*db_, {"moved"}));
    reopen();
    EXPECT_EQ(dump(), "a/\na/k=1\n");
}

}  // namespace
