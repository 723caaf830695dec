// A commit checks the pages it links before its meta page is written: damage that the
// check before the first write could not see (it came later, or the writer made it)
// never reaches a committed state, and the handle writes no more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/image_builder.h"
#include "tests/temp_dir.h"
#include "tests/vorn/db_peer.h"
#include "tests/vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using ::testutil::FileImage;

// Overwrites bytes of the file behind the handle's back, as another program would.
void poke(const std::string& path, size_t off, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(off)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(CommitCheck, RefusesToLinkPlantedDamage) {
    struct Case {
        const char* name;
        // Plants the fault after the first check passed; the write then links it.
        std::function<void(DB&, const std::string& path, const FileImage&)> plant;
        std::function<Error(Tx&)> write;
        const char* expect;
    };
    const Case cases[] = {
        {"an unchanged leaf named by a key before its first",
         [](DB&, const std::string& path, const FileImage& m) {
             const size_t e = m.element(4, 1);
             poke(path, e + ::testutil::getU(m.bytes, e, 4), "k");
         },
         // Leaf 5 is written again; its parent, written too, still names leaf 6 by "k".
         [](Tx& tx) { return tx.Bucket("b")->Put("b", "2"); },
         "page 6: its first key is not its branch key"},
        {"an unchanged leaf whose last key leaves its range",
         [](DB&, const std::string& path, const FileImage& m) { poke(path, m.leafKey(5, 1), "p"); },
         [](Tx& tx) { return tx.Bucket("b")->Put("y", "2"); }, "page 5: a key past its range"},
        {"an unchanged page that is on the free list",
         [](DB& db, const std::string&, const FileImage&) {
             // As a free list that lost track would hold it; pending under a later
             // transaction, so that it is not handed out meanwhile.
             TestPeer::fl(db).free(1000, 6, 0);
         },
         [](Tx& tx) { return tx.Bucket("b")->Put("b", "2"); },
         "page 6: linked while on the free list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        const std::string path = dir.file("f.vorn");
        const FileImage m = ::testutil::soundImage();
        ::testutil::writeFile(path, m.bytes);
        auto r = Open(path, 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        DB& db = *r.value;
        // The first write passes the full check on the sound file; it changes only the
        // root leaf, so pages 4 to 6 stay where the image has them.
        ASSERT_FALSE(db.Update([](Tx& tx) { return tx.Bucket("i")->Put("y", "2"); }));
        c.plant(db, path, m);
        const std::string planted = ::testutil::readFile(path);

        Error e = db.Update(c.write);
        EXPECT_EQ(e, ErrCorrupt) << e.message();
        EXPECT_NE(std::string(e.message()).find(c.expect), std::string::npos) << e.message();
        // Nothing committed: the meta pages are as they were.
        const std::string after = ::testutil::readFile(path);
        EXPECT_EQ(after.substr(0, 2 * m.pageSize), planted.substr(0, 2 * m.pageSize));
        // And no more writes from this handle, whatever they touch.
        Error again = db.Update([](Tx& tx) { return tx.CreateBucket("other").err; });
        EXPECT_EQ(again, ErrCorrupt) << again.message();
        EXPECT_EQ(db.Damage(), ErrCorrupt);
        ASSERT_FALSE(db.Close());
    }
}

// The rule the check guards, on the file of the report: after a write, a file that
// passed the check still passes it.
TEST(CommitCheck, SoundWritesPassAndKeepTheFileSound) {
    testing_helpers::TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) -> Error {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        for (int i = 0; i < 2000; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "k%05d", i);
            if (Error e = b.value->Put(k, std::string(i % 7 == 0 ? 3000 : 20, 'v'))) return e;
        }
        return Error();
    }));
    for (int round = 0; round < 50; ++round) {
        ASSERT_FALSE(t->Update([round](Tx& tx) -> Error {
            char k[16];
            std::snprintf(k, sizeof k, "k%05d", round * 37 % 2000);
            if (round % 3 == 0) return tx.Bucket("b")->Delete(k);
            return tx.Bucket("b")->Put(std::string(k) + "x",
                                       std::string(static_cast<size_t>(round) * 100, 'w'));
        }));
    }
    EXPECT_FALSE(t->View([](Tx& tx) -> Error {
        EXPECT_EQ(testutil::joinErrors(tx.Check()), "");
        return Error();
    }));
}

// A full disk: the commit that grew the file fails, and the file is cut back to what it
// held, so the blocks it took are given back; the handle goes on writing.
TEST(FailedCommit, GivesBackWhatItGrewTheFileBy) {
    testing_helpers::TestDB t;
    ASSERT_FALSE(t->Update([](Tx& tx) { return tx.CreateBucket("b").err; }));
    struct stat st {};
    ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
    const off_t before = st.st_size;
    const std::string image = ::testutil::readFile(t.path);
    FileOps real = t->ops;
    t->ops.writevAt = [real](WriteParts parts, int64_t off) -> Result<size_t> {
        if (off > 4 * 4096) return {0, osError(ENOSPC)};
        return real.writevAt(parts, off);
    };
    Error e = t->Update([](Tx& tx) -> Error {
        for (int i = 0; i < 2000; ++i) {
            if (Error pe = tx.Bucket("b")->Put("k" + std::to_string(i), std::string(4000, 'v')))
                return pe;
        }
        return Error();
    });
    EXPECT_TRUE(e);
    ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, before);
    EXPECT_EQ(::testutil::readFile(t.path).substr(0, 2 * 4096), image.substr(0, 2 * 4096));
    t->ops = real;
    ASSERT_FALSE(
        t->Update([](Tx& tx) { return tx.Bucket("b")->Put("after", std::string(50000, 'a')); }));
    EXPECT_FALSE(t->View([](Tx& tx) -> Error {
        EXPECT_EQ(testutil::joinErrors(tx.Check()), "");
        EXPECT_EQ(tx.Bucket("b")->Get("after").size(), 50000u);
        return Error();
    }));
}

}  // namespace
}  // namespace vorn
