// The inspection of raw files and the checker behind it, on hand-built images: the
// figures of a sound file, one image per class of damage, the meta pages, and damage
// anywhere never costing a crash.
#include "vorn/examine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/image_builder.h"
#include "tests/temp_dir.h"
#include "tests/vorn/engine_test_util.h"
#include "vorn/internal/check.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using ::testutil::Damage;
using ::testutil::FileImage;
using ::testutil::fixMetaChecksum;
using ::testutil::setU;
namespace metaoff = ::testutil::metaoff;
namespace pageoff = ::testutil::pageoff;

// The lines check prints for the findings.
std::string lines(const Inspection& in) {
    std::string s;
    // Findings keep their order and the error, if there is one, comes last, so an empty string
    // means no warning, no problem and no error at once. Tests that compare the whole string
    // therefore also catch unexpected extra lines.
    for (const Finding& f : in.findings) {
        s += (f.severity == Finding::Severity::Warning ? "warning: " : "") + f.text + "\n";
    }
    if (!in.error.empty()) s += in.error + "\n";
    return s;
}

// The helpers share one path: inspect() writes the image there and engineCheck() opens whatever
// was written last. A test that wants the engine's view of an image must call inspect() on it
// first.
class Inspect : public ::testing::Test {
  protected:
    Inspection inspect(const std::string& bytes) {
        ::testutil::writeFile(path_, bytes);
        // The qualifier is needed because inside the fixture the plain name Inspect means the
        // class itself.
        return vorn::Inspect(path_);
    }
    // The engine's own check of the file, as a writer's first transaction or a reader's
    // Check sees it; "open: ..." when Open refuses it.
    std::string engineCheck() {
        auto r = Open(path_, 0600);
        if (r.err) return "open: " + std::string(r.err.message());
        std::string out;
        // The callback returns success even when Check finds problems. They travel in out, so an
        // error from View means the transaction itself failed and is appended under its own
        // prefix.
        Error e = r.value->View([&](Tx& tx) -> Error {
            out = testutil::joinErrors(tx.Check());
            return Error();
        });
        if (e) out += "view: " + std::string(e.message());
        return out;
    }

    // Must stay declared before path_, whose initializer calls dir_.file(); members are
    // initialized in declaration order.
    testutil::TempDir dir_;
    std::string path_ = dir_.file("f.vorn");
};

TEST_F(Inspect, CountsASoundFile) {
    const FileImage sound = ::testutil::soundImage();
    Inspection in = inspect(sound.bytes);
    EXPECT_EQ(lines(in), "");
    const Figures& f = in.figures;
    EXPECT_EQ(f.pageSize, sound.pageSize);
    EXPECT_EQ(f.txid, 2u);  // the newer of the two records
    // The page counts below add up to this mark: 2 meta pages, 1 free, 1 free-list, 1 branch, 3
    // leaf and 0 unreachable make 8.
    EXPECT_EQ(f.highWater, 8u);
    EXPECT_EQ(f.fileSize, 8u * sound.pageSize);
    EXPECT_EQ(f.freePages, 1u);
    EXPECT_EQ(f.freelistPages, 1u);
    EXPECT_EQ(f.branchPages, 1u);
    EXPECT_EQ(f.leafPages, 3u);
    EXPECT_EQ(f.unreachablePages, 0u);
    // Bucket b has pages of its own, while i is stored inline in the leaf that names it and adds
    // no leaf page. The root is not counted as a bucket.
    EXPECT_EQ(f.buckets, 2u);
    EXPECT_EQ(f.inlineBuckets, 1u);
    EXPECT_EQ(f.pairs, 5u);
    // Bucket names count as key bytes although buckets are not pairs: 2 for b and i, 4 for a, c, m
    // and z, 1 for x, 7 in all. The value bytes below have one term for each of the five pairs, so
    // what is stored for a bucket is left out.
    EXPECT_EQ(f.keyBytes, 2u + 4 + 1);  // b, i; a c m z; x
    EXPECT_EQ(f.valueBytes, 1u + 1 + 2 + 2 + 1);
    // The deepest tree is that of b, a branch page over leaves. Nesting is 1 because both buckets
    // sit directly in the root.
    EXPECT_EQ(f.treeDepth, 2u);
    EXPECT_EQ(f.nestingDepth, 1u);
    // The engine reads the same file as sound.
    EXPECT_EQ(engineCheck(), "");
}

TEST_F(Inspect, ReportsEachClassOfDamage) {
    for (const Damage& d : ::testutil::damages()) {
        SCOPED_TRACE(d.name);
        // A fresh image for each entry, so that damages do not add up.
        FileImage m = ::testutil::soundImage();
        d.make(m);
        Inspection in = inspect(m.bytes);
        const std::string out = lines(in);
        // A search rather than an exact match, since one damage may bring further lines with it.
        // The newline pins the end of the expected text, so a longer message that merely starts
        // the same way does not pass.
        EXPECT_NE(out.find(d.expect + "\n"), std::string::npos) << out;
        // Damage inside a file that can still be opened is reported as findings; the error field
        // stays empty.
        EXPECT_EQ(in.error, "");
        if (d.warningOnly) {
            EXPECT_EQ(in.problems(), 0u) << out;
            EXPECT_GT(in.warnings(), 0u);
            EXPECT_EQ(engineCheck(), "");
        } else {
            EXPECT_GT(in.problems(), 0u);
            // The engine's check of the same state finds the same fault.
            const std::string engine = engineCheck();
            EXPECT_NE(engine.find(d.expect), std::string::npos) << engine;
        }
    }
}

TEST_F(Inspect, MetaPages) {
    struct Case {
        const char* name;
        std::function<void(FileImage&)> make;
        std::string want;  // all of check's lines
    };
    // Builds an edit of one field in meta page 0, the newer record. With resign the checksum is
    // renewed, so the record passes that test and is judged by the edited field; without it the
    // checksum itself is what fails. The inner lambda copies its captures because it runs after
    // this call has returned.
    auto cur = [](size_t field, size_t width, uint64_t v, bool resign) {
        return [=](FileImage& m) {
            setU(m.bytes, m.offset(0) + field, width, v);
            if (resign) fixMetaChecksum(m.bytes, m.offset(0));
        };
    };
    // When just the newer record is unusable, its line also names the older state the file opens
    // at. Transaction 3 on page 0 is different: the record is readable and stays the newest, but 3
    // % 2 = 1 puts it on page 1, so no older state is mentioned. When both records fail, the
    // closing line says that none is usable. Cutting the file at page 7 is such a case, as both
    // records still claim 8 pages.
    const std::vector<Case> cases = {
        {"newest record torn", cur(metaoff::checksum, 8, 1, false),
         "meta page 0 (transaction 2): checksum error; the file opens at transaction 1 (meta "
         "page 1), an older state\n"},
        {"newest record names a root past its high-water mark", cur(metaoff::root, 8, 99, true),
         "meta page 0 (transaction 2): root page 99 outside the high-water mark 8; the file "
         "opens at transaction 1 (meta page 1), an older state\n"},
        {"newest record past the end of the file", cur(metaoff::pgid, 8, 9, true),
         "meta page 0 (transaction 2): high-water mark 9 beyond the file's 8 pages; the file "
         "opens at transaction 1 (meta page 1), an older state\n"},
        {"current record on the wrong page", cur(metaoff::txid, 8, 3, true),
         "meta page 0: holds transaction 3, which belongs on meta page 1\n"},
        {"both records damaged",
         [](FileImage& m) {
             // The checksums are not renewed here, yet the lines name the magic and the version:
             // those two are judged before the checksum.
             setU(m.bytes, m.offset(0) + metaoff::magic, 4, 0);
             setU(m.bytes, m.offset(1) + metaoff::version, 4, 7);
         },
         "meta page 0: invalid database\nmeta page 1: version mismatch\nno usable meta page\n"},
        {"free-list page past the end in both",
         [](FileImage& m) {
             // Both records get the same bad page and a valid checksum, so there is no older state
             // left to fall back to.
             for (uint64_t i = 0; i < 2; ++i) {
                 setU(m.bytes, m.offset(i) + metaoff::freelist, 8, 50);
                 fixMetaChecksum(m.bytes, m.offset(i));
             }
         },
         "meta page 0: free-list page 50 outside the high-water mark 8\n"
         "meta page 1: free-list page 50 outside the high-water mark 8\n"
         "no usable meta page\n"},
        {"file cut short", [](FileImage& m) { m.bytes.resize(m.offset(7)); },
         "meta page 0: high-water mark 8 beyond the file's 7 pages\n"
         "meta page 1: high-water mark 8 beyond the file's 7 pages\n"
         "no usable meta page\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileImage m = ::testutil::soundImage();
        c.make(m);
        Inspection in = inspect(m.bytes);
        EXPECT_EQ(lines(in), c.want);
        EXPECT_GT(in.problems(), 0u);
    }
    // These two fail before there is a page to look at, so the reason is in the error field.
    EXPECT_EQ(vorn::Inspect(dir_.file("missing")).error, "No such file or directory");
    EXPECT_EQ(inspect("short").error, "file size too small");
}

// Leaked pages come as one line per run of page ids, whatever lost them.
TEST_F(Inspect, LeaksOneLinePerRun) {
    FileImage m(::testutil::kFixturePageSize, 12);
    const FileImage sound = ::testutil::soundImage();
    // The sound image fills pages 0 to 7 of the larger file, which leaves 8 to 11 as pages no tree
    // refers to.
    m.bytes.replace(0, sound.bytes.size(), sound.bytes);
    for (uint64_t i = 0; i < 2; ++i) {
        // Both records must cover the added pages; with the mark still at 8, pages 8 to 11 would
        // lie outside the range the check accounts for.
        setU(m.bytes, m.offset(i) + metaoff::pgid, 8, 12);
        fixMetaChecksum(m.bytes, m.offset(i));
    }
    // Listing 9 as free splits the leaked pages 8 to 11 into two runs: 8 alone, then 10-11.
    m.put(2, ::testutil::freelistPage(m.pageSize, 2, {7, 9}));
    EXPECT_EQ(lines(inspect(m.bytes)),
              "page 8: unreachable, neither in use nor free\n"
              "pages 10-11: unreachable, neither in use nor free\n");
}

TEST_F(Inspect, CyclesAndWildIdsEndTheWalk) {
    struct Case {
        const char* name;
        std::function<void(FileImage&)> make;
        std::string want;
    };
    // A wrong child id in page 4 gives two lines, one for the id and one for page 6, which nothing
    // refers to any more. Page 1 is refused although it is below the mark of 8, because meta pages
    // are never part of a tree. In the last two cases the damaged page is still referred to, so no
    // unreachable line follows.
    const std::vector<Case> cases = {
        {"bucket is its own holder",
         [](FileImage& m) {
             // Bucket b now has page 3, the very leaf that holds it, as its root. The walk stops
             // at the second visit, and the former tree of b, pages 4 to 6, is left without a
             // reference.
             m.put(3,
                   ::testutil::leafPage(m.pageSize, 3,
                                        {{"b", ::testutil::bucketValue(3), ::testutil::kBucketLeaf},
                                         {"i", ::testutil::inlineBucketValue({{"x", "1"}}),
                                          ::testutil::kBucketLeaf}}));
         },
         "page 3 (bucket b): referenced twice\npages 4-6: unreachable, neither in use nor free\n"},
        {"child past the high-water mark",
         [](FileImage& m) { setU(m.bytes, m.element(4, 1) + 8, 8, 99); },
         "page 99 (bucket b): page id out of range (high-water mark 8)\n"
         "page 6: unreachable, neither in use nor free\n"},
        {"child is a meta page", [](FileImage& m) { setU(m.bytes, m.element(4, 1) + 8, 8, 1); },
         "page 1 (bucket b): page id out of range (high-water mark 8)\n"
         "page 6: unreachable, neither in use nor free\n"},
        {"key runs out of the page",
         [](FileImage& m) { setU(m.bytes, m.element(5, 0) + 8, 4, 5000); },
         "page 5 (bucket b): element 0 points outside the page\n"},
        {"leaf flags with a branch bit",
         [](FileImage& m) { setU(m.bytes, m.offset(6) + pageoff::flags, 2, 0x03); },
         "page 6 (bucket b): invalid page type unknown<03>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileImage m = ::testutil::soundImage();
        c.make(m);
        EXPECT_EQ(lines(inspect(m.bytes)), c.want);
    }
}

// Letting go of walked pages (as a check of a large file does) changes no finding.
TEST_F(Inspect, ReleasingWalkedPagesChangesNothing) {
    // The chain of 40 nested buckets adds a longer walk to the small sound image.
    std::vector<std::string> images{::testutil::soundImage().bytes, ::testutil::chain(40).bytes};
    for (const Damage& d : ::testutil::damages()) {
        FileImage m = ::testutil::soundImage();
        d.make(m);
        images.push_back(m.bytes);
    }
    for (const std::string& bytes : images) {
        ::testutil::writeFile(path_, bytes);
        File f;
        ASSERT_FALSE(f.open(path_, true, 0));
        Mapping map;
        ASSERT_FALSE(map.map(f, bytes.size(), 0));
        CheckState s;
        s.data = map.data();
        s.readable = bytes.size();
        s.P = ::testutil::kFixturePageSize;
        // The state is filled by hand from the record 16 bytes into page 0, as it stands, without
        // the choice between the two meta pages that a full inspection makes.
        s.m = meta::load(map.data() + 16);
        // Findings in their order plus the pair count, so that a lost, added or reordered finding
        // and a miscounted walk all show up as a difference.
        auto text = [](const CheckResult& r) {
            std::string out;
            for (const Finding& fd : r.findings) out += fd.text + "\n";
            return out + std::to_string(r.figures.pairs) + " pairs\n";
        };
        const std::string kept = text(checkState(s));
        int released = 0;
        s.releaseEvery = 1;
        s.release = [&] {
            ++released;
            // Drops the whole mapping from memory, including pages the walk has yet to reach. The
            // addresses stay valid and the next access reads the bytes from the file again. ASSERT
            // needs a function returning void and leaves only this lambda.
            ASSERT_EQ(::madvise(const_cast<char*>(map.data()), bytes.size(), MADV_DONTNEED), 0);
        };
        EXPECT_EQ(text(checkState(s)), kept);
        // Without this the comparison could pass simply because the callback never ran.
        EXPECT_GT(released, 0);
    }
}

// One damaged flags byte reads the same from check, from the engine's check and from a
// read that meets it.
TEST_F(Inspect, OneWordingForDamagedFlags) {
    // The first two values set two bits each and the last sets none; none of them is a single page
    // type.
    for (uint16_t flags : {uint16_t{0x03}, uint16_t{0x12}, uint16_t{0x00}}) {
        SCOPED_TRACE(flags);
        FileImage m = ::testutil::soundImage();
        setU(m.bytes, m.offset(6) + pageoff::flags, 2, flags);
        char name[16];
        // Two digits at least, so 0x00 reads as unknown<00>. Even four digits, unknown<ffff>, need
        // just 14 bytes with the terminator.
        std::snprintf(name, sizeof name, "unknown<%02x>", flags);
        const std::string want = std::string("invalid page type ") + name;
        EXPECT_EQ(lines(inspect(m.bytes)), "page 6 (bucket b): " + want + "\n");
        EXPECT_EQ(engineCheck(), "page 6 (bucket b): " + want + "\n");
        // Open succeeds because it does not meet page 6; the damage surfaces when the tree is
        // read. That error names the page without the bucket, unlike the two checks above.
        auto r = Open(path_, 0600);
        ASSERT_FALSE(r.err);
        Error e = r.value->View([](Tx& tx) -> Error {
            testutil::MBucket got;
            return testutil::readTree(tx, got);
        });
        EXPECT_EQ(e.message(), "page 6: " + want);
    }
}

// Damage anywhere yields findings, never a crash or a hang, and the figures stay within
// the file; a file the check finds clean, the engine reads whole.
TEST_F(Inspect, SurvivesRandomDamage) {
    // The seed is fixed so that a failing run can be repeated.
    std::mt19937 rng(3);
    const FileImage sound = ::testutil::soundImage();
    const size_t P = sound.pageSize;
    const int runs =
        std::getenv("VORN_INSPECT_RUNS") ? std::atoi(std::getenv("VORN_INSPECT_RUNS")) : 300;
    for (int i = 0; i < runs; ++i) {
        FileImage m = sound;
        const int edits = 1 + static_cast<int>(rng() % 20);
        for (int e = 0; e < edits; ++e) {
            size_t at = 2 * P + rng() % (m.bytes.size() - 2 * P);
            // Biased toward headers, elements and meta records, where damage matters.
            if (rng() % 2) at = (2 + rng() % 6) * P + rng() % 96;
            // Comes last and overrides the choices above: 1 edit in 8 lands in a meta page, and
            // the other 7/8 split evenly between the first 96 bytes of pages 2 to 7 and any place
            // after the meta pages.
            if (rng() % 8 == 0) at = (rng() % 2) * P + rng() % 80;
            m.bytes[at] = static_cast<char>(rng());
        }
        Inspection in = inspect(m.bytes);
        // The file has 8 pages, so this holds only if a page is counted once at most, even when
        // damage makes the tree refer to it repeatedly.
        EXPECT_LE(in.figures.leafPages + in.figures.branchPages, 8u);
        if (in.findings.empty()) {
            // Only bytes no reader looks at may change unseen: the engine reads the whole
            // tree without meeting damage, and its check agrees.
            EXPECT_EQ(engineCheck(), "");
            auto r = Open(path_, 0600);
            ASSERT_FALSE(r.err) << r.err.message();
            Error e = r.value->View([](Tx& tx) -> Error {
                testutil::MBucket got;
                return testutil::readTree(tx, got);
            });
            EXPECT_FALSE(e) << e.message();
        }
    }
}

TEST_F(Inspect, WalksNestingToTheLimitWithoutRecursion) {
    Inspection deep = inspect(::testutil::chain(MaxBucketNesting).bytes);
    EXPECT_EQ(lines(deep), "");
    EXPECT_EQ(deep.figures.nestingDepth, MaxBucketNesting);
    EXPECT_EQ(deep.figures.buckets, MaxBucketNesting);
    EXPECT_EQ(deep.figures.pairs, 1u);

    Inspection past = inspect(::testutil::chain(MaxBucketNesting + 1).bytes);
    const std::string out = lines(past);
    // Page 3 holds the first bucket and each level takes one more page, so the bucket at level k
    // has page 3 + k. The bucket at the limit is the one holding the bucket too many, and the
    // finding names its page.
    const std::string holder = std::to_string(3 + MaxBucketNesting);
    // Long bucket paths are shortened to three names at each end. The output on failure is cut as
    // well.
    EXPECT_NE(out.find("page " + holder + " (bucket n/n/n/.../n/n/n): buckets nested"),
              std::string::npos)
        << out.substr(0, 200);
    EXPECT_NE(
        out.find("): buckets nested deeper than " + std::to_string(MaxBucketNesting) + " levels\n"),
        std::string::npos);
}

TEST(BucketNesting, RefusedPastTheLimitAtCreation) {
    testutil::TempDir dir;
    auto r = Open(dir.file("n.vorn"), 0600);
    ASSERT_FALSE(r.err);
    auto tx = r.value->Begin(true);
    ASSERT_FALSE(tx.err);
    auto b = tx.value->CreateBucket("n");
    ASSERT_FALSE(b.err);
    // Starts at 2 because the bucket made from the transaction is level 1. Each round creates
    // inside the bucket of the round before, so b ends at exactly the limit.
    for (size_t level = 2; level <= MaxBucketNesting; ++level) {
        b = b.value->CreateBucket("n");
        ASSERT_FALSE(b.err) << level;
    }
    auto past = b.value->CreateBucket("n");
    EXPECT_EQ(past.err, ErrBucketTooDeep);
    EXPECT_EQ(past.err.message(),
              "buckets nest at most " + std::to_string(MaxBucketNesting) + " levels");
    // The refused creation leaves the transaction able to end normally.
    EXPECT_FALSE(tx.value->Rollback());
}

}  // namespace
}  // namespace vorn
