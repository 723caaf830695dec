// Mutated files and the rule that guards every write: a file the check passes still
// passes it after any write. Files written by big values (single-pair leaves under wide
// branches), by compact and by a batched load are mutated a few bytes at a time, aimed
// at page headers, element arrays and keys (a key byte one up or down is the damage
// that stays inside its parent's range). Fixed seed, bounded count; VORN_SOAK multiplies
// it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crash_util.h"
#include "image_builder.h"
#include "vorn/build.h"
#include "vorn/vorn.h"

namespace {

using crash::ScratchDir;
using crash::soakFactor;

// Zero padding makes byte order equal numeric order: key(7) is "k00007" and sorts before key(12),
// "k00012". Each key in use is six bytes long, since the numbers here stay below 1300.
std::string key(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "k%05d", i);
    return b;
}

// The three kinds of file, made once.
std::vector<std::string> baseFiles(ScratchDir& dir) {
    std::vector<std::string> out;
    vorn::Options o;
    o.NoSync = true;
    const std::string big = dir.file("big.vorn");
    {
        auto r = vorn::Open(big, 0600, &o);
        EXPECT_FALSE(r.err);
        for (int round = 0; round < 3; ++round) {
            EXPECT_FALSE(r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
                auto b = tx.CreateBucket("b" + std::to_string(round));
                if (b.err) return b.err;
                for (int i = 0; i < 40; ++i) {
                    // Sizes run from 900 to 6099 bytes and differ between neighbours: in round 0,
                    // i = 1 gives 1513 and i = 9 gives 900 + 5517 % 5200 = 1217.
                    const size_t n = static_cast<size_t>(900 + (i * 613 + round * 71) % 5200);
                    if (vorn::Error e =
                            b.value->Put(key(i), std::string(n, static_cast<char>('a' + i % 26))))
                        return e;
                }
                auto in = b.value->CreateBucket("inner");
                if (in.err) return in.err;
                return in.value->Put("x", "1");
            }));
        }
        // These 14 deletes (0, 3, ... 39) are committed before the build below reads the file, so
        // the compact copy lacks the same keys.
        EXPECT_FALSE(r.value->Update([](vorn::Tx& tx) -> vorn::Error {
            for (int i = 0; i < 40; i += 3) {
                if (vorn::Error e = tx.Bucket("b1")->Delete(key(i))) return e;
            }
            return vorn::Error();
        }));
        EXPECT_FALSE(r.value->View([&](vorn::Tx& tx) -> vorn::Error {
            vorn::TxSource src(tx);
            vorn::BuildOptions bo;
            bo.NoSync = true;
            return vorn::Build(src, dir.file(".compact.tmp"), dir.file("compact.vorn"), 0600, bo);
        }));
        (void)r.value->Close();
    }
    const std::string load = dir.file("load.vorn");
    {
        auto r = vorn::Open(load, 0600, &o);
        EXPECT_FALSE(r.err);
        // Each batch is a transaction of its own: the first creates the bucket, the later ones
        // find it and append, batch 1 writing keys 300 to 599.
        for (int batch = 0; batch < 4; ++batch) {
            EXPECT_FALSE(r.value->Update([&](vorn::Tx& tx) -> vorn::Error {
                vorn::Bucket* b = tx.Bucket("docs");
                if (!b) {
                    auto made = tx.CreateBucket("docs");
                    if (made.err) return made.err;
                    b = made.value;
                }
                for (int i = batch * 300; i < (batch + 1) * 300; ++i) {
                    if (vorn::Error e = b->Put(key(i), "value of " + key(i))) return e;
                }
                return vorn::Error();
            }));
        }
        (void)r.value->Close();
    }
    out = {big, dir.file("compact.vorn"), load};
    return out;
}

// One to four small changes, mostly in the parts of a tree page a reader trusts.
void mutate(std::string& img, std::mt19937_64& rng) {
    // Every offset chosen below lies at or after the start of page 2, so the first two pages, and
    // the page size read here, stay as they were.
    const size_t P = ::testutil::readMeta(img, 0).pageSize;
    const size_t pages = img.size() / P;
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
        // Needs an image of at least three pages; with ten, the choice falls on pages 2 to 9.
        const size_t page = 2 + rng() % (pages - 2);
        const size_t start = page * P;
        // The page may hold no elements at all, or an earlier change may have hit these two bytes,
        // so the count can be any 16-bit number.
        const size_t count = ::testutil::getU(img, start + 10, 2);
        size_t off;
        switch (rng() % 4) {
            case 0:  // the header
                off = start + rng() % 16;
                break;
            case 1:  // the element array
                // The max keeps the modulus above zero. A count of 3 gives offsets 16 to 63 in the
                // page; a huge count can point past the file, which the size test below catches.
                off = start + 16 + rng() % (16 * std::max<size_t>(count, 1));
                break;
            case 2: {  // a key: a leaf's at its stored offset, else anywhere after the array
                const size_t e = start + 16 + 16 * (count ? rng() % count : 0);
                const bool leaf = ::testutil::getU(img, start + 8, 2) == ::testutil::kLeaf;
                // The stored offset counts from the element itself, not from the page. Element 2
                // starts at 48, so a stored 200 gives bytes 248 to 253 of the page, the six bytes
                // of a key. The size test guards the read of the element; if it fails, the page's
                // first byte is taken.
                off = e + 16 <= img.size()
                          ? e + ::testutil::getU(img, e + (leaf ? 4 : 0), 4) + rng() % 6
                          : start;
                break;
            }
            default:
                off = start + rng() % P;
        }
        // A change aimed past the end is dropped, so fewer than n changes may be made, even none.
        if (off >= img.size()) continue;
        // As unsigned char, 255 steps up to 0 and 0 steps down to 255.
        auto& c = reinterpret_cast<unsigned char&>(img[off]);
        switch (rng() % 4) {
            case 0:
                c = static_cast<unsigned char>(c ^ (1u << (rng() % 8)));
                break;
            case 1:
                ++c;
                break;
            case 2:
                --c;
                break;
            default:
                c = static_cast<unsigned char>(rng());
        }
    }
}

// One write of the kinds a user makes, chosen by the generator.
vorn::Error randomWrite(vorn::DB& db, std::mt19937_64& rng) {
    // One draw decides the whole write; shifts take bucket, key, kind and value size from it. The
    // generator thus moves on by one step per write, whatever the transaction finds.
    const uint64_t pick = rng();
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        std::vector<std::string> tops;
        vorn::Error fe = tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) {
            if (b) tops.push_back(name.str());
            return vorn::Error();
        });
        if (fe) return fe;
        if (tops.empty()) return tx.CreateBucket("new").err;
        vorn::Bucket* b = tx.Bucket(tops[pick % tops.size()]);
        // A name listed a moment ago but not found now must end in an error, the transaction's own
        // if it has one, so that the write does not count as committed.
        if (!b) return tx.Err() ? tx.Err() : vorn::errorf("bucket gone");
        // The batched file holds numbers up to 1199, so the range to 1299 also picks absent keys.
        const std::string k = key(static_cast<int>((pick >> 8) % 1300));
        switch ((pick >> 24) % 5) {
            case 0:
                return b->Delete(k);
            case 1:
                return b->Put(k, std::string(static_cast<size_t>((pick >> 32) % 9000), 'w'));
            case 2:
                // The suffix makes a new key right behind k: "k00012z" sorts between "k00012" and
                // "k00013".
                return b->Put(k + "z", "small");
            case 3:
                return b->CreateBucket(k + "/").err;
            default: {
                vorn::Error e;
                // Thirty keys spread from 0 to 203 in steps of 7 change many places in one
                // transaction; the first error ends the loop and is returned.
                for (int i = 0; i < 30 && !e; ++i) e = b->Put(key(i * 7) + "m", "many");
                return e;
            }
        }
    });
}

TEST(Mutation, ACheckedFileStaysSoundAfterAnyWrite) {
    ScratchDir dir;
    const std::vector<std::string> bases = baseFiles(dir);
    std::vector<std::string> images;
    for (const std::string& b : bases) {
        images.push_back(::testutil::readFile(b));
        // The unmutated files must pass, or a later refusal would say nothing about the mutation.
        ASSERT_EQ(vorn::Inspect(b).problems(), 0u) << b;
    }
    const std::string path = dir.file("mutated.vorn");
    // One generator picks the base, the changes and the writes, so one more draw anywhere alters
    // every case after it.
    std::mt19937_64 rng(29);
    const long files = 10000L * soakFactor();
    long refused = 0, checkedOk = 0, written = 0, unchanged = 0;
    std::vector<std::string> broken;
    for (long i = 0; i < files && broken.size() < 5; ++i) {
        const size_t which = static_cast<size_t>(rng() % images.size());
        std::string img = images[which];
        mutate(img, rng);
        if (img == images[which]) ++unchanged;
        ::testutil::writeFile(path, img);
        // The check vornctl check makes, and the one the first writer makes.
        if (vorn::Inspect(path).problems() != 0) {
            ++refused;
            continue;
        }
        vorn::Options o;
        o.NoSync = true;
        auto r = vorn::Open(path, 0600, &o);
        if (r.err) {
            ++refused;
            continue;
        }
        // The last of three gates. A file stopped by any of them counts as refused and gets no
        // write.
        if (r.value->CheckBeforeWrite({})) {
            ++refused;
            (void)r.value->Close();
            continue;
        }
        ++checkedOk;
        const int writes = 1 + static_cast<int>(rng() % 3);
        for (int w = 0; w < writes; ++w) {
            // A write that returns an error is not a failure of the test; it is just not counted,
            // and the file must still pass the check below.
            if (!randomWrite(*r.value, rng)) ++written;
        }
        (void)r.value->Close();
        vorn::Inspection after = vorn::Inspect(path);
        if (after.problems() != 0) {
            // The report names the round and the base file. The image saved with it is the one
            // before the writes, so the same damage can be opened again.
            std::string what = "file " + std::to_string(i) + " (from " + bases[which] + "):";
            for (const auto& f : after.findings) what += "\n  " + f.text;
            broken.push_back(what);
            ::testutil::writeFile(dir.file("broken-" + std::to_string(i) + ".vorn"), img);
        }
    }
    std::printf(
        "%ld mutated files: %ld refused by the check, %ld passed it (%ld writes "
        "committed), %ld left as they were, %zu broken by a write\n",
        files, refused, checkedOk, written, unchanged, broken.size());
    for (const std::string& b : broken) ADD_FAILURE() << b;
    // Both counts must be above zero: with no file passing, no write was tried, and with none
    // refused, the mutations did no damage the check could see.
    EXPECT_GT(checkedOk, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
