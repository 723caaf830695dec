// An edit by path on a file that fails the engine's check, or whose newest state lies
// outside it, is refused with the reason and leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "model/model.h"
#include "model/window.h"
#include "tests/image_builder.h"
#include "tests/temp_dir.h"
#include "vorn/vorn.h"

namespace {

using testutil::FileImage;

// Writes the image to disk, opens it and loads the model before trying any edit; the problem text
// of the load must contain `footer`. The four edits must each return an error, and after Close the
// file must equal the bytes it started with, so a write made by an edit or while closing would
// show.
void expectEditsRefused(const std::string& path, const std::string& bytes,
                        const std::string& footer) {
    testutil::writeFile(path, bytes);
    auto r = vorn::Open(path, 0600);
    ASSERT_FALSE(r.err) << r.err.message();
    vorn::DB& db = *r.value;
    LoadResult load = refreshDatabase(db);
    EXPECT_NE(load.problem.find(footer), std::string::npos) << load.problem;
    EXPECT_TRUE(insertPair(db, {"b"}, "new", "v"));
    EXPECT_TRUE(updatePairValue(db, {"b", "a"}, "changed"));
    EXPECT_TRUE(deleteKey(db, {"b", "m"}));
    EXPECT_TRUE(insertBucket(db, {"b"}, "nested"));
    ASSERT_FALSE(db.Close());
    EXPECT_EQ(testutil::readFile(path), bytes);
}

TEST(DamagedEdits, FileFailingTheCheckIsNeverWritten) {
    testutil::TempDir dir;
    for (const testutil::Damage& d : testutil::damages()) {
        // Damages marked as warnings only are passed over, since every image that goes through the
        // helper must have its edits refused.
        if (d.warningOnly) continue;
        SCOPED_TRACE(d.name);
        FileImage m = testutil::soundImage();
        d.make(m);
        expectEditsRefused(dir.file("f.vorn"), m.bytes, "File is damaged");
    }
}

TEST(DamagedEdits, NewestStateOutsideTheFileIsShownNotWritten) {
    testutil::TempDir dir;
    FileImage m = testutil::soundImage();
    // The root field is set to 99 and the checksum is then redone to match, so the load reaches
    // the state outside the file instead of stopping at a bad checksum.
    testutil::setU(m.bytes, m.offset(0) + testutil::metaoff::root, 8, 99);
    testutil::fixMetaChecksum(m.bytes, m.offset(0));
    expectEditsRefused(dir.file("f.vorn"), m.bytes,
                       "File is damaged: the newest state (transaction 2) lies outside the "
                       "file; showing transaction 1; it is not written to");
}

// Damage that came after the first write's check (another program wrote the file): the
// commit that would link it is refused, the window says the file is damaged, and no later
// edit of the session writes.
TEST(DamagedEdits, ACommitRefusedForDamageStopsTheSessionsWrites) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    FileImage m = testutil::soundImage();
    testutil::writeFile(path, m.bytes);
    auto r = vorn::Open(path, 0600);
    ASSERT_FALSE(r.err) << r.err.message();
    vorn::DB& db = *r.value;
    TreeWindow w(db);
    w.reload();
    // Only the root leaf is written: pages 4 to 6 stay where the image has them.
    ASSERT_FALSE(w.edit({"i"}, {"y"}, [&] { return insertPair(db, {"i"}, "y", "2"); }));
    {
        // Bucket b's branch names leaf 6 by "k"; its first key is "m".
        const size_t e = m.element(4, 1);
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(e + testutil::getU(m.bytes, e, 4)), SEEK_SET);
        std::fputc('k', f);
        std::fclose(f);
    }
    const std::string planted = testutil::readFile(path);
    vorn::Error e = w.edit({"b"}, {"b"}, [&] { return insertPair(db, {"b"}, "b", "2"); });
    EXPECT_EQ(e, vorn::ErrCorrupt) << e.message();
    EXPECT_EQ(w.problem().rfind("File is damaged: the commit would link a damaged page", 0), 0u)
        << w.problem();
    EXPECT_TRUE(w.edit({"i"}, {"z"}, [&] { return insertPair(db, {"i"}, "z", "3"); }));
    EXPECT_TRUE(w.edit({}, {"new"}, [&] { return insertBucket(db, {}, "new"); }));
    ASSERT_FALSE(db.Close());
    EXPECT_EQ(testutil::readFile(path).substr(0, 2 * m.pageSize),
              planted.substr(0, 2 * m.pageSize));
}

}  // namespace
