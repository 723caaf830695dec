// An edit by path on a file that fails the engine's check, or whose newest state lies
// outside it, is refused with the reason and leaves the file as it was.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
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

}  // namespace
