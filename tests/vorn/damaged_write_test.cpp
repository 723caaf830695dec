// A file that fails the engine's check is never written, and a newest state that lies
// outside the file is shown at the older one, read-only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/image_builder.h"
#include "tests/temp_dir.h"
#include "tests/vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using ::testutil::FileImage;
namespace metaoff = ::testutil::metaoff;

// Each write a caller makes, as one transaction.
const std::vector<std::pair<const char*, std::function<Error(Tx&)>>>& writes() {
    // The table is built once and lives as long as the program, so the returned reference and the
    // functions taken from it stay valid in any test. The order matters: other tests take entry 0
    // alone and then read back key "new" with value "v". The last entry changes nothing, so a
    // transaction with an empty body is tried too.
    static const std::vector<std::pair<const char*, std::function<Error(Tx&)>>> w = {
        {"put", [](Tx& tx) { return tx.Bucket("b")->Put("new", "v"); }},
        {"delete", [](Tx& tx) { return tx.Bucket("b")->Delete("a"); }},
        {"create bucket", [](Tx& tx) { return tx.CreateBucket("new").err; }},
        {"no change", [](Tx&) { return Error(); }},
    };
    return w;
}

TEST(DamagedWrites, FileFailingTheCheckIsNeverWritten) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    for (const ::testutil::Damage& d : ::testutil::damages()) {
        // Cases marked warningOnly are left to the next test, which runs just those, so the two
        // tests share out the whole damage table.
        if (d.warningOnly) continue;
        SCOPED_TRACE(d.name);
        FileImage m = ::testutil::soundImage();
        d.make(m);
        ::testutil::writeFile(path, m.bytes);
        auto r = Open(path, 0600);
        // Open has to succeed on a damaged file, since the refusal under test comes from Update
        // and not from opening.
        ASSERT_FALSE(r.err) << r.err.message();
        // The writes share one handle, so the refusal has to hold again after the first one and
        // not just on the first try.
        for (const auto& [what, fn] : writes()) {
            SCOPED_TRACE(what);
            Error e = r.value->Update(fn);
            EXPECT_EQ(e, ErrCorrupt) << e.message();
            // The message must contain this case's own text, because ErrCorrupt alone would also
            // match a refusal for some other damage.
            EXPECT_NE(std::string(e.message()).find(d.expect), std::string::npos) << e.message();
        }
        ASSERT_FALSE(r.value->Close());
        // The comparison comes after Close, so bytes written while closing would show up as well.
        EXPECT_EQ(::testutil::readFile(path), m.bytes);
    }
}

TEST(DamagedWrites, HarmlessFindingsLeaveTheFileWritable) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    for (const ::testutil::Damage& d : ::testutil::damages()) {
        if (!d.warningOnly) continue;
        SCOPED_TRACE(d.name);
        FileImage m = ::testutil::soundImage();
        d.make(m);
        ::testutil::writeFile(path, m.bytes);
        auto r = Open(path, 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        // An Error converts to true when it holds one, so this expects that nothing is held
        // against the file.
        EXPECT_FALSE(r.value->Damage());
        EXPECT_FALSE(r.value->Update(writes()[0].second));
        EXPECT_FALSE(r.value->View([](Tx& tx) -> Error {
            EXPECT_EQ(testutil::joinErrors(tx.Check()), "");
            EXPECT_EQ(tx.Bucket("b")->Get("new").str(), "v");
            return Error();
        }));
    }
}

// Compared as a whole, not searched. The numbers fit the sound image, where page 0's record is
// transaction 2 and page 1's is transaction 1.
constexpr const char* kOutside =
    "the newest state (transaction 2) lies outside the file; showing transaction 1; it is "
    "not written to";

TEST(NewestStateOutsideTheFile, OpensTheOlderStateAndNeverWrites) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    struct Case {
        const char* name;
        size_t field;  // of page 0's record, the newest
        uint64_t value;
    };
    // The first two cases point a page number past the mark. The third leaves those alone and
    // raises the mark itself to 9, more pages than the file holds.
    for (const Case& c : {Case{"root past the high-water mark", metaoff::root, 99},
                          Case{"free list past the high-water mark", metaoff::freelist, 8},
                          Case{"high-water mark past the end", metaoff::pgid, 9}}) {
        SCOPED_TRACE(c.name);
        // The checksum is recomputed after the field is changed, so the record still counts as
        // valid and newest. With a stale checksum it would be passed over silently, as in the torn
        // record test below.
        FileImage m = ::testutil::soundImage();
        ::testutil::setU(m.bytes, m.offset(0) + c.field, 8, c.value);
        ::testutil::fixMetaChecksum(m.bytes, m.offset(0));
        // The older state differs, so what is shown can be told apart.
        m.put(6, ::testutil::leafPage(m.pageSize, 6, {{"m", "13"}, {"z", "older"}}));
        ::testutil::writeFile(path, m.bytes);
        auto r = Open(path, 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(r.value->Damage(), ErrCorrupt);
        EXPECT_EQ(r.value->Damage().message(), kOutside);
        EXPECT_FALSE(r.value->View([](Tx& tx) -> Error {
            EXPECT_EQ(tx.ID(), 1u);
            EXPECT_EQ(tx.Bucket("b")->Get("z").str(), "older");
            return Error();
        }));
        for (const auto& [what, fn] : writes()) {
            SCOPED_TRACE(what);
            // Update gives the same text as Damage, even for the transaction that changes nothing.
            EXPECT_EQ(r.value->Update(fn).message(), kOutside);
        }
        ASSERT_FALSE(r.value->Close());
        EXPECT_EQ(::testutil::readFile(path), m.bytes);

        // Inspect takes the path, not a handle, and must come to the same choice of transaction as
        // Open did.
        Inspection in = Inspect(path);
        ASSERT_EQ(in.problems(), 1u);
        EXPECT_NE(in.findings.at(0).text.find("the file opens at transaction 1"),
                  std::string::npos);
    }
}

// A torn meta write fails its checksum: the older state is what it is for, silently.
TEST(NewestStateOutsideTheFile, TornRecordFallsBackAndStaysWritable) {
    testutil::TempDir dir;
    const std::string path = dir.file("f.vorn");
    FileImage m = ::testutil::soundImage();
    ::testutil::setU(m.bytes, m.offset(0) + metaoff::checksum, 8, 12345);
    ::testutil::writeFile(path, m.bytes);
    auto r = Open(path, 0600);
    ASSERT_FALSE(r.err);
    // Nothing is reported here, unlike above: a record with a wrong checksum does not count as a
    // state, so the older one is simply current and can be written on.
    EXPECT_FALSE(r.value->Damage());
    EXPECT_FALSE(r.value->Update(writes()[0].second));
}

// A file the engine wrote, cut back to its older state's pages.
TEST(NewestStateOutsideTheFile, TruncatedFile) {
    testutil::TempDir dir;
    const std::string path = dir.file("t.vorn");
    uint64_t olderTx = 0, olderHwm = 0, newestTx = 0;
    {
        auto r = Open(path, 0600);
        ASSERT_FALSE(r.err);
        DB& db = *r.value;
        ASSERT_FALSE(db.Update([](Tx& tx) { return tx.CreateBucket("b").err; }));
        // The values alone come to 30,000 bytes, so this commit needs many new pages and pushes
        // the high-water mark past that of the commit before. The cut below depends on that gap.
        ASSERT_FALSE(db.Update([](Tx& tx) -> Error {
            for (int i = 0; i < 300; ++i) {
                if (Error e = tx.Bucket("b")->Put("k" + std::to_string(i), std::string(100, 'v')))
                    return e;
            }
            return Error();
        }));
        ASSERT_FALSE(db.Close());
        const std::string img = ::testutil::readFile(path);
        const size_t P = static_cast<size_t>(db.PageSize() ? db.PageSize() : 4096);
        ::testutil::MetaInfo a = ::testutil::readMeta(img, 0), b = ::testutil::readMeta(img, P);
        // Commits alternate between the two meta pages, so the newest may be in either one. A new
        // file starts with transactions 0 and 1, so these two commits are 2 and 3, and a ends up
        // as 2.
        if (a.txid > b.txid) std::swap(a, b);
        olderTx = a.txid;
        olderHwm = a.pgid;
        newestTx = b.txid;
        ASSERT_GT(b.pgid, a.pgid);
        // Pages count from 0, so a mark of n means n pages, and the cut keeps the older state
        // whole. Both meta records sit in the first two pages and survive, the newest now naming
        // pages that are gone.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(olderHwm * P)), 0);
    }
    const std::string before = ::testutil::readFile(path);
    auto r = Open(path, 0600);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value->Damage().message(), "the newest state (transaction " +
                                               std::to_string(newestTx) +
                                               ") lies outside the file; showing transaction " +
                                               std::to_string(olderTx) + "; it is not written to");
    EXPECT_FALSE(r.value->View([](Tx& tx) -> Error {
        EXPECT_NE(tx.Bucket("b"), nullptr);
        EXPECT_EQ(testutil::joinErrors(tx.Check()), "");
        return Error();
    }));
    // Here an error is wanted: EXPECT_TRUE on an Error means the write was refused.
    EXPECT_TRUE(r.value->Update(writes()[0].second));
    ASSERT_FALSE(r.value->Close());
    EXPECT_EQ(::testutil::readFile(path), before);
}

}  // namespace
}  // namespace vorn
