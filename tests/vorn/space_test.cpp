// Sizing buckets from their pages: for a table of files, every bucket's bytes and counts
// against a page walk of the file's bytes written here from docs/format.md, the rows of
// the file adding up to its size, the walk in steps of one page, and damaged files.
#include "vorn/space.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/image_builder.h"
#include "tests/temp_dir.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using ::testutil::getU;
using Names = std::vector<std::string>;

// ---- the independent walk ---------------------------------------------------------------

struct Want {
    // Two kinds of sums: own covers the bucket's pages, or its record if it is inline, while bytes
    // adds the buckets below it. inlineBytes is the part of own taken up by the records of inline
    // children. pairs counts this bucket's pairs, allPairs those below it too; allBuckets leaves
    // out the bucket itself.
    uint64_t bytes = 0, own = 0, inlineBytes = 0, pairs = 0, allPairs = 0, allBuckets = 0;
    bool inlined = false;
};

// The bytes of one file, the numbers read from its current meta page, and what the walk found.
struct Image {
    std::string bytes;
    // hwm is the first page id past the pages in use, so the file's tail begins at hwm * P.
    uint64_t P = 0, root = 0, freelist = 0, hwm = 0;
    // Keyed by full path; the root bucket stands under the empty path.
    std::map<Names, Want> buckets;
    // listPages counts the freelist's own pages, ids the pages listed in it.
    uint64_t listPages = 0, ids = 0;
};

// The elements of a leaf laid out at base (a page or an inline bucket's page image).
void leafElements(const std::string& img, size_t base,
                  const std::function<void(uint32_t, std::string, std::string)>& fn) {
    // The header takes 16 bytes, with the element count in the two bytes at offset 10; the 16-byte
    // elements follow it.
    const uint64_t count = getU(img, base + 10, 2);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t el = base + 16 + 16 * i;
        const auto flags = static_cast<uint32_t>(getU(img, el, 4));
        // pos counts from the element, not from the page, and the value follows the key directly.
        // An element at 32 with pos 40 and ksize 7 has its key at 72 and its value at 79.
        const size_t pos = getU(img, el + 4, 4), ksize = getU(img, el + 8, 4),
                     vsize = getU(img, el + 12, 4);
        fn(flags, img.substr(el + pos, ksize), img.substr(el + pos + ksize, vsize));
    }
}

// Declared ahead because nested() and sizeBucket() call each other.
Want sizeBucket(Image& m, const Names& path, uint64_t root, const std::string& inlineValue);

// A nested bucket met in a leaf of parent: sized, and what it adds to the parent.
void nested(Image& m, const Names& parentPath, Want& parent, const std::string& name,
            const std::string& value) {
    // A copy, so the parent's path stays as it is for the next element of the leaf.
    Names p = parentPath;
    p.push_back(name);
    // The value begins with the root page id. Root 0 means that the bucket has no page of its own
    // and its leaf lies in this same value.
    const uint64_t root = getU(value, 0, 8);
    Want c = sizeBucket(m, p, root, root == 0 ? value : std::string());
    parent.allPairs += c.allPairs;
    // One for the child itself, plus those it found below.
    parent.allBuckets += 1 + c.allBuckets;
    if (c.inlined) {
        // The child's record is part of the parent's own already. With a parent leaf of 4096 bytes
        // and an inline child of 60, the parent's bytes stay 4096 and inlineBytes becomes 60,
        // which leaves 4036 for the pairs.
        parent.inlineBytes += c.own;
        parent.bytes += c.bytes - c.own;  // its own bytes lie in the parent's leaf already
    } else {
        parent.bytes += c.bytes;
    }
}

// Adds one page with its overflow to w and goes down to the pages and buckets below it. The
// recursion has no check for cycles, so it needs a sound tree; the tests call it just on files
// that the engine wrote.
void sizePage(Image& m, const Names& path, Want& w, uint64_t id) {
    const size_t base = id * m.P;
    const uint64_t flags = getU(m.bytes, base + 8, 2);
    const uint64_t overflow = getU(m.bytes, base + 12, 4);
    // overflow counts the pages that follow the first one as its continuation: 3 stands for four
    // pages, 16384 bytes at a page size of 4096.
    w.own += (overflow + 1) * m.P;
    w.bytes += (overflow + 1) * m.P;
    // Flag 0x01 marks a branch. Its elements are 16 bytes as well, with the child's page id at
    // offset 8. A page with other flags is read as a leaf.
    if (flags == 0x01) {
        const uint64_t count = getU(m.bytes, base + 10, 2);
        for (uint64_t i = 0; i < count; ++i)
            sizePage(m, path, w, getU(m.bytes, base + 16 + 16 * i + 8, 8));
        return;
    }
    leafElements(m.bytes, base, [&](uint32_t f, const std::string& k, const std::string& v) {
        // Bit 0 of an element's flags tells a nested bucket from a plain pair.
        if (f & 1) {
            nested(m, path, w, k, v);
        } else {
            ++w.pairs;
            ++w.allPairs;
        }
    });
}

// Sizes a bucket from its root page, or from inlineValue when root is 0, and files the result
// under path. The children are filed first, since the recursion reaches them before their parent
// is complete.
Want sizeBucket(Image& m, const Names& path, uint64_t root, const std::string& inlineValue) {
    Want w;
    if (root != 0) {
        sizePage(m, path, w, root);
    } else {
        // Element, name and value in the parent's leaf; the page image after the record.
        w.inlined = true;
        // 16 for the element in the parent's leaf, then name and value: a name of 4 bytes and a
        // value of 84 make 104. An inline bucket inside this one lies within inlineValue, so it is
        // included.
        w.own = w.bytes = 16 + path.back().size() + inlineValue.size();
        // Cuts off the 16-byte bucket record, so that offsets in the page image count from 0 as
        // leafElements() expects. A value shorter than 16 bytes would make substr throw.
        const std::string image = inlineValue.substr(16);
        leafElements(image, 0, [&](uint32_t f, const std::string& k, const std::string& v) {
            if (f & 1) {
                nested(m, path, w, k, v);
            } else {
                ++w.pairs;
                ++w.allPairs;
            }
        });
    }
    m.buckets[path] = w;
    return w;
}

// Reads the file from disk and walks it without the engine, so an error in the engine's own
// reading can't hide on both sides of the comparison.
Image readImage(const std::string& file) {
    Image m;
    m.bytes = ::testutil::readFile(file);
    const auto m0 = ::testutil::readMeta(m.bytes, 0);
    m.P = m0.pageSize;
    // The second meta lies one page in, so its place hangs on the page size given by the first,
    // even if the first is not valid.
    const auto m1 = ::testutil::readMeta(m.bytes, m.P);
    // Of two valid metas the one with the higher txid is current: with 6 and 7 it is the second.
    // If just one is valid, that one counts.
    const auto& cur = (m0.valid && (!m1.valid || m0.txid >= m1.txid)) ? m0 : m1;
    m.root = cur.root;
    m.freelist = cur.freelist;
    m.hwm = cur.pgid;
    const size_t fl = m.freelist * m.P;
    m.listPages = getU(m.bytes, fl + 12, 4) + 1;
    m.ids = getU(m.bytes, fl + 10, 2);
    // The header's count has two bytes. 0xFFFF says that the real count is in the first eight
    // bytes after the header, so 70000 ids are stored as 0xFFFF and then 70000.
    if (m.ids == 0xFFFF) m.ids = getU(m.bytes, fl + 16, 8);
    // The empty path does no harm here, because path.back() is read just for an inline bucket and
    // the root bucket has a page.
    sizeBucket(m, {}, m.root, {});
    return m;
}

// ---- the engine's walk ------------------------------------------------------------------

// Sizes the file's current state one page per step, each step in a transaction of its own.
std::unique_ptr<SpaceWalk> walkInSteps(DB& db, size_t pagesPerStep) {
    // Kept outside the loop: the walk outlives the transaction it was made in and goes on in the
    // next, which sees the same state as long as nothing is committed in between.
    std::unique_ptr<SpaceWalk> w;
    // Bounds a walk that never gets done; expectSizes() then fails on Done() instead of the test
    // hanging.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        auto tx = db.Begin(false);
        EXPECT_FALSE(tx.err);
        if (!w) w = std::make_unique<SpaceWalk>(*tx.value);
        Error e = w->Step(*tx.value, pagesPerStep);
        EXPECT_FALSE(e) << e.message();
        // Rolled back before the loop may end, so no reader stays open after the last step or a
        // failed one.
        EXPECT_FALSE(tx.value->Rollback());
        if (e || w->Done()) break;
    }
    return w;
}

// Climbs the parent links from bucket i up to index 0, the root, which adds no name. Names go in
// at the front because the climb meets the innermost first.
Names pathOf(const SpaceWalk& w, size_t i) {
    Names p;
    for (; i != 0; i = w.Buckets()[i].parent) p.insert(p.begin(), w.Buckets()[i].name);
    return p;
}

std::string show(const Names& p) {
    std::string s;
    for (const auto& n : p) s += "/" + n;
    return s.empty() ? "/" : s;
}

// Every bucket the walk knows against the independent walk, and the rows of the file.
void expectSizes(const SpaceWalk& w, const Image& m, uint64_t fileSize) {
    ASSERT_TRUE(w.Done());
    EXPECT_EQ(w.Percent(), 100);
    // Equal counts, with each path found in the map and Find() giving back the same index, mean
    // that the walk neither missed a bucket nor listed one twice.
    ASSERT_EQ(w.Buckets().size(), m.buckets.size());
    for (size_t i = 0; i < w.Buckets().size(); ++i) {
        const SpaceBucket& b = w.Buckets()[i];
        const Names p = pathOf(w, i);
        auto it = m.buckets.find(p);
        ASSERT_NE(it, m.buckets.end()) << show(p);
        const Want& want = it->second;
        SCOPED_TRACE(show(p));
        EXPECT_TRUE(b.done);
        EXPECT_EQ(b.inlined, want.inlined);
        EXPECT_EQ(b.bytes, want.bytes);
        EXPECT_EQ(b.ownBytes, want.own);
        // What remains of the bucket's own bytes after the inline children are taken out; page
        // headers, branch pages and unused space stay in it.
        EXPECT_EQ(b.pairBytes(), want.own - want.inlineBytes);
        EXPECT_EQ(b.pairs, want.pairs);
        EXPECT_EQ(b.allPairs, want.allPairs);
        EXPECT_EQ(b.allBuckets, want.allBuckets);
        // The rows of a bucket add up to it.
        uint64_t rows = b.pairBytes();
        // An inline child was taken out of pairBytes() and comes back here as a row: 4036 + 60
        // gives the 4096 of the bucket again.
        for (uint32_t c : b.children) rows += w.Buckets()[c].bytes;
        EXPECT_EQ(rows, b.bytes);
        EXPECT_EQ(w.Find(p), i);
    }
    const SpaceFile& f = w.File();
    EXPECT_EQ(f.fileSize, fileSize);
    EXPECT_EQ(f.treeBytes, m.buckets.at({}).bytes);
    EXPECT_EQ(f.metaBytes, 2 * m.P);
    EXPECT_EQ(f.freelistBytes, m.listPages * m.P);
    // The list read from the file does not tell free pages from pending ones, so the two can be
    // compared just as a sum.
    EXPECT_EQ(f.freeBytes + f.pendingBytes, m.ids * m.P);
    EXPECT_EQ(f.tailBytes, fileSize - m.hwm * m.P);
    EXPECT_EQ(f.unreachableBytes, 0u);
    // The parts must neither overlap nor leave a gap: each byte of the file is in one of the seven
    // rows.
    EXPECT_EQ(f.treeBytes + f.metaBytes + f.freelistBytes + f.freeBytes + f.pendingBytes +
                  f.tailBytes + f.unreachableBytes,
              fileSize);
}

struct Case {
    const char* name;
    std::function<Error(DB&)> fill;
};

// Puts the keys from up to, but not including, to. The zero-padded numbers make key order the same
// as number order.
Error put(Bucket* b, int from, int to, size_t valueSize) {
    for (int i = from; i < to; ++i) {
        char k[16];
        std::snprintf(k, sizeof k, "k%06d", i);
        if (Error e = b->Put(k, std::string(valueSize, 'v'))) return e;
    }
    return {};
}

// Each case fills a new file with another shape of tree.
std::vector<Case> cases() {
    return {
        {"empty file", [](DB&) { return Error(); }},
        {"empty buckets",
         [](DB& db) {
             return db.Update([](Tx& tx) -> Error {
                 for (const char* n : {"a", "b", "c"}) {
                     auto r = tx.CreateBucket(n);
                     if (r.err) return r.err;
                 }
                 // A bucket whose sole content is another bucket: no pairs of its own, but
                 // allBuckets is 1.
                 auto r = tx.Bucket("b")->CreateBucket("inner");
                 return r.err;
             });
         }},
        {"inline buckets",
         [](DB& db) {
             return db.Update([](Tx& tx) -> Error {
                 auto a = tx.CreateBucket("small");
                 if (a.err) return a.err;
                 if (Error e = put(a.value, 0, 5, 10)) return e;
                 auto b = a.value->CreateBucket("tiny");
                 if (b.err) return b.err;
                 return put(b.value, 0, 2, 3);
             });
         }},
        {"nested paged buckets",
         [](DB& db) {
             return db.Update([](Tx& tx) -> Error {
                 auto a = tx.CreateBucket("outer");
                 if (a.err) return a.err;
                 // With 16 bytes per element and 7 per key, 400 pairs take 29200 bytes, far more
                 // than a 4096-byte leaf, so the bucket needs pages of its own.
                 if (Error e = put(a.value, 0, 400, 50)) return e;
                 auto b = a.value->CreateBucket("middle");
                 if (b.err) return b.err;
                 if (Error e = put(b.value, 0, 300, 30)) return e;
                 auto c = b.value->CreateBucket("inner");
                 if (c.err) return c.err;
                 if (Error e = put(c.value, 0, 3, 3)) return e;
                 auto d = b.value->CreateBucket("deep");
                 if (d.err) return d.err;
                 if (Error e = put(d.value, 0, 2000, 20)) return e;
                 auto z = tx.CreateBucket("zeta");
                 if (z.err) return z.err;
                 return put(z.value, 0, 1, 1);
             });
         }},
        {"overflow values",
         [](DB& db) {
             return db.Update([](Tx& tx) -> Error {
                 auto a = tx.CreateBucket("blobs");
                 if (a.err) return a.err;
                 // Each value is 12388 bytes, more than three pages of 4096, so its leaf needs
                 // overflow pages. The small pairs after them put ordinary elements in the same
                 // bucket.
                 if (Error e = put(a.value, 0, 3, 3 * 4096 + 100)) return e;
                 return put(a.value, 10, 20, 10);
             });
         }},
        {"top-level pairs",
         [](DB& db) {
             // Pairs directly in the root bucket, beside a bucket: the root's own pairs must be
             // counted too.
             return db.Update([](Tx& tx) -> Error {
                 for (int i = 0; i < 300; ++i) {
                     if (Error e = tx.Put("top" + std::to_string(i), std::string(40, 't')))
                         return e;
                 }
                 auto a = tx.CreateBucket("mid");
                 if (a.err) return a.err;
                 return put(a.value, 0, 3, 3);
             });
         }},
        {"free and pending pages",
         [](DB& db) {
             Error e = db.Update([](Tx& tx) -> Error {
                 for (const char* n : {"gone", "kept"}) {
                     auto r = tx.CreateBucket(n);
                     if (r.err) return r.err;
                     if (Error e2 = put(r.value, 0, 2000, 60)) return e2;
                 }
                 return {};
             });
             if (e) return e;
             // Freed by the first delete, free by the second writer; the last commit's
             // own pages stay pending in this handle.
             e = db.Update([](Tx& tx) { return tx.DeleteBucket("gone"); });
             if (e) return e;
             return db.Update([](Tx& tx) -> Error {
                 Bucket* b = tx.Bucket("kept");
                 // Removes the first half of the 2000 keys, so that this commit gives up pages
                 // itself.
                 for (int i = 0; i < 1000; ++i) {
                     char k[16];
                     std::snprintf(k, sizeof k, "k%06d", i);
                     if (Error e2 = b->Delete(k)) return e2;
                 }
                 return {};
             });
         }},
    };
}

TEST(SpaceWalk, EveryBucketAndTheFileAgainstAWalkOfTheBytes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ::testutil::TempDir dir;
        const std::string file = dir.file("f.vorn");
        auto opened = Open(file, 0600);
        ASSERT_FALSE(opened.err);
        DB& db = *opened.value;
        ASSERT_FALSE(c.fill(db));
        // Read once after the fill: the walks below use read transactions, so one image serves
        // them all.
        const Image m = readImage(file);
        const auto size = static_cast<uint64_t>(::testutil::readFile(file).size());
        // A budget of 1 pauses the walk as often as possible. 0 must finish it as well; if it
        // meant no pages at all, the guard in walkInSteps() would run out.
        for (size_t step : {size_t{1}, size_t{0}}) {
            auto w = walkInSteps(db, step);
            ASSERT_TRUE(w);
            expectSizes(*w, m, size);
            // expectSizes() checks just the sum of the two, so here each must be shown to be
            // there.
            if (std::string(c.name) == "free and pending pages") {
                EXPECT_GT(w->File().freeBytes, 0u);
                EXPECT_GT(w->File().pendingBytes, 0u);
            }
        }
        ASSERT_FALSE(db.Close());
        // Opened afresh, no reader of an older state exists: nothing is pending.
        auto again = Open(file, 0600);
        ASSERT_FALSE(again.err);
        auto w = walkInSteps(*again.value, 3);
        expectSizes(*w, m, size);
        EXPECT_EQ(w->File().pendingBytes, 0u);
    }
}

// A step ends at its budget with the walk unfinished, and a walk begun on one state must not go on
// with another, since its sizes would mix the two.
TEST(SpaceWalk, StepsStopAtTheBudgetAndRefuseAnotherState) {
    ::testutil::TempDir dir;
    auto opened = Open(dir.file("f.vorn"), 0600);
    ASSERT_FALSE(opened.err);
    DB& db = *opened.value;
    ASSERT_FALSE(db.Update([](Tx& tx) -> Error {
        auto a = tx.CreateBucket("a");
        if (a.err) return a.err;
        // 3000 pairs of 63 bytes with their elements make 189000 bytes, some 47 pages of 4096, so
        // a step of two pages can't finish them.
        return put(a.value, 0, 3000, 40);
    }));
    auto tx = db.Begin(false);
    ASSERT_FALSE(tx.err);
    SpaceWalk w(*tx.value);
    ASSERT_FALSE(w.Step(*tx.value, 2));
    EXPECT_FALSE(w.Done());
    EXPECT_GT(w.PagesWalked(), 0u);
    EXPECT_LT(w.Percent(), 100);
    // Prefer a bucket that is known: the walk goes on with it.
    ASSERT_NE(w.Find(Names{"a"}), SpaceWalk::npos);
    w.Prefer(w.Find(Names{"a"}));
    // Ended before the write: a commit that has to remap waits for open readers, and one held by
    // this same thread would never end.
    ASSERT_FALSE(tx.value->Rollback());
    ASSERT_FALSE(db.Update([](Tx& t) { return t.Put("x", "y"); }));
    auto later = db.Begin(false);
    ASSERT_FALSE(later.err);
    EXPECT_TRUE(w.Step(*later.value, 0));  // another state: refused
    EXPECT_FALSE(w.Done());
    ASSERT_FALSE(later.value->Rollback());
}

// Damage anywhere ends the walk with an error or sizes what is there; never a crash or an
// endless walk.
TEST(SpaceWalk, DamagedFilesEndInAnErrorOrSizes) {
    std::vector<std::pair<std::string, ::testutil::FileImage>> images;
    for (const auto& d : ::testutil::damages()) {
        auto img = ::testutil::soundImage();
        d.make(img);
        images.emplace_back(d.name, img);
    }
    // Offset 8 of a branch element holds the child's page id; page 4 now names page 4, so
    // following it blindly would never end.
    auto cycle = ::testutil::soundImage();
    ::testutil::setU(cycle.bytes, cycle.element(4, 1) + 8, 8, 4);  // the branch points to itself
    images.emplace_back("branch pointing to itself", cycle);
    // The sixteen 0xff bytes stand where the page header is read, so the element count comes out
    // as 65535 with no element behind it.
    auto loop = ::testutil::soundImage();
    // The inline bucket's value claims many elements it does not hold.
    loop.put(3, ::testutil::leafPage(loop.pageSize, 3,
                                     {{"b", ::testutil::bucketValue(4), ::testutil::kBucketLeaf},
                                      {"i", ::testutil::bucketValue(0) + std::string(16, '\xff'),
                                       ::testutil::kBucketLeaf}}));
    images.emplace_back("inline bucket of garbage", loop);
    // Both buckets give page 4 as their root. Sizing both would count its pages twice, so the walk
    // has to refuse.
    auto pageTwice = ::testutil::soundImage();
    pageTwice.put(
        3, ::testutil::leafPage(pageTwice.pageSize, 3,
                                {{"b", ::testutil::bucketValue(4), ::testutil::kBucketLeaf},
                                 {"c", ::testutil::bucketValue(4), ::testutil::kBucketLeaf}}));
    images.emplace_back("two buckets on one tree", pageTwice);
    for (const auto& [name, img] : images) {
        SCOPED_TRACE(name);
        ::testutil::TempDir dir;
        const std::string file = dir.file("d.vorn");
        ::testutil::writeFile(file, img.bytes);
        Options o;
        o.ReadOnly = true;
        auto opened = Open(file, 0600, &o);
        if (opened.err) continue;  // refused at the door: nothing to size
        auto tx = opened.value->Begin(false);
        ASSERT_FALSE(tx.err);
        SpaceWalk w(*tx.value);
        Error e;
        // One page per step and at most 100 steps, so an endless walk fails the check below
        // instead of hanging.
        for (int i = 0; i < 100 && !e && !w.Done(); ++i) e = w.Step(*tx.value, 1);
        EXPECT_TRUE(e || w.Done());
        if (e) {
            // An error and Done() exclude each other, and Err() keeps the error that Step()
            // returned.
            EXPECT_FALSE(w.Done());
            EXPECT_EQ(w.Err(), e);
        }
        // Other damage may lie where the walk doesn't look, so either end will do there. These
        // three are in the tree itself and must give an error.
        if (name == "branch pointing to itself" || name == "two buckets on one tree" ||
            name == "inline bucket of garbage") {
            EXPECT_TRUE(e) << "sized a file that holds no such tree";
        }
        (void)tx.value->Rollback();
    }
}

}  // namespace
}  // namespace vorn
