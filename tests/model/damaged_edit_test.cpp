// An edit by path on a file that fails the engine's check, or whose newest state lies
// outside it, is refused with the reason and leaves the file as it was.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "tests/temp_dir.h"
#include "tests/vorn/engine_test_util.h"
#include "tests/vorn/inspect_images.h"
#include "vorn/vorn.h"

namespace {

using imgtest::Img;

void expectEditsRefused(const std::string& path, const std::string& bytes,
                        const std::string& footer) {
    vorn::testutil::writeFile(path, bytes);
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
    EXPECT_EQ(vorn::testutil::readFile(path), bytes);
}

TEST(DamagedEdits, FileFailingTheCheckIsNeverWritten) {
    testutil::TempDir dir;
    for (const imgtest::Damage& d : imgtest::damages()) {
        if (d.warningOnly) continue;
        SCOPED_TRACE(d.name);
        Img m = imgtest::soundImage();
        d.make(m);
        expectEditsRefused(dir.file("f.vorn"), m.bytes, "File is damaged");
    }
}

TEST(DamagedEdits, NewestStateOutsideTheFileIsShownNotWritten) {
    testutil::TempDir dir;
    Img m = imgtest::soundImage();
    m.set(m.metaField(0, 16), 8, 99);
    m.sign(0);
    expectEditsRefused(dir.file("f.vorn"), m.bytes,
                       "File is damaged: the newest state (transaction 2) lies outside the "
                       "file; showing transaction 1; it is not written to");
}

}  // namespace
