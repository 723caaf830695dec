// The fast visible rows against the plain definition, on random trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "model/model.h"

namespace {

// The plain definition: walk the shown tree, scan the list for every question.
void refVisible(const VornBucket& b, Path prefix, std::vector<Path>& out) {
    // The prefix is taken by value, so adding a name here does not leak into the paths of the
    // caller's other children.
    prefix.push_back(b.name);
    out.push_back(prefix);
    // The bucket's own row is already in the list, so a collapsed bucket still gives one row.
    if (!b.expanded()) return;
    for (const auto& c : b.buckets) refVisible(c, prefix, out);
    for (const auto& p : b.pairs) {
        Path pp = prefix;
        pp.emplace_back(p.key);
        out.push_back(pp);
    }
}

std::vector<Path> refList(const VornDB& db) {
    std::vector<Path> out;
    for (const auto& b : db.buckets) refVisible(b, {}, out);
    return out;
}

bool beginsWith(const Path& p, const Path& prefix) {
    return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

// A bucket's row comes before those of its descendants, so the first row beginning with p is p
// itself when p is shown. A hidden or missing path matches no row and gives an empty result.
Path refNext(const std::vector<Path>& l, const Path& p) {
    if (p.empty()) return l.empty() ? Path{} : l.front();
    for (size_t i = 0; i < l.size(); ++i) {
        if (beginsWith(l[i], p)) return i + 1 < l.size() ? l[i + 1] : Path{};
    }
    return {};
}

Path refPrev(const std::vector<Path>& l, const Path& p) {
    if (p.empty()) return l.empty() ? Path{} : l.back();
    // Starting at 1 keeps l[i - 1] in range. It also decides the answer for the first row:
    // collapsed it has no match and gives empty, while open with children it matches at its first
    // child and gives itself.
    for (size_t i = 1; i < l.size(); ++i) {
        if (beginsWith(l[i], p)) return l[i - 1];
    }
    return {};
}

size_t refSpot(const std::vector<Path>& l, const Path& p) {
    size_t spot = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        // Only the shared length is compared, so rows above p and rows below it both agree. With
        // an empty p that length is 0 and the last row wins; with no rows the result is 0.
        const size_t n = std::min(l[i].size(), p.size());
        if (std::equal(p.begin(), p.begin() + static_cast<long>(n), l[i].begin())) spot = i;
    }
    return spot;
}

// Names from a small alphabet with bytes above 0x7f, so siblings share prefixes.
std::string randomName(std::mt19937& rng) {
    static const std::string alphabet = std::string("ab\x01\xff", 4);
    std::string s(1 + rng() % 3, 'a');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// Duplicates are drawn again until n names differ. One to three characters out of four allow 4 +
// 16 + 64 = 84 names, so n must not exceed that; the callers ask for at most 5.
std::set<std::string> uniqueNames(std::mt19937& rng, size_t n) {
    std::set<std::string> names;
    while (names.size() < n) names.insert(randomName(rng));
    return names;
}

void fill(VornBucket& b, std::mt19937& rng, int depth) {
    // From depth 4 on a bucket has at most two children, on average half of one being a bucket, so
    // the recursion dies out although no depth is forbidden.
    const size_t n = depth >= 4 ? rng() % 3 : rng() % 6;
    auto names = uniqueNames(rng, n);  // byte order, as the engine lists them
    std::vector<bool> isBucket;
    // The kinds are drawn once and kept, because two passes need the same answer: buckets are
    // added first, then pairs, and no name is used for both.
    for (size_t i = 0; i < n; ++i) isBucket.push_back(rng() % 2 == 0);
    size_t i = 0;
    for (const auto& name : names) {
        if (isBucket[i++]) {
            // The child is filled before its next sibling is added, while the reference is still
            // good.
            VornBucket& c = b.addBucket(name);
            fill(c, rng, depth + 1);
        }
    }
    i = 0;
    for (const auto& name : names) {
        if (!isBucket[i++]) b.addPair(name, "v");
    }
}

// The collected pointers lead into the bucket lists, so they hold only as long as no bucket is
// added. The test gathers them once the tree is complete.
void allBuckets(VornBucket& b, std::vector<VornBucket*>& out) {
    out.push_back(&b);
    for (auto& c : b.buckets) allBuckets(c, out);
}

void allPaths(const VornBucket& b, std::vector<Path>& out) {
    out.push_back(b.GetPath());
    for (const auto& c : b.buckets) allPaths(c, out);
    for (const auto& p : b.pairs) out.push_back(p.GetPath());
}

TEST(ModelVisibleProperty, FastRowsAgreeWithThePlainDefinition) {
    // The fixed seed makes a failing round come up again in the next run.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        VornDB db;
        for (const auto& name : uniqueNames(rng, rng() % 5)) fill(db.addBucket(name), rng, 1);
        std::vector<VornBucket*> buckets;
        std::vector<Path> paths;
        for (auto& b : db.buckets) {
            allBuckets(b, buckets);
            allPaths(b, paths);
        }
        // Paths that name nothing, or lie below a pair.
        paths.push_back({});
        for (size_t k = 0; k < 10; ++k) {
            Path p;
            for (size_t d = 0, n = 1 + rng() % 4; d < n; ++d) p.push_back(randomName(rng));
            paths.push_back(p);
            // paths[k] is in range, since the empty path and one random path per round have been
            // added by now. It is copied before the list grows, as push_back may move the
            // elements.
            if (!paths[k].empty()) {
                Path below = paths[k];
                below.push_back("zz");
                paths.push_back(below);
            }
        }
        for (int flips = 0; flips < 8; ++flips) {
            if (!buckets.empty()) {
                VornBucket* b = buckets[rng() % buckets.size()];
                b->setExpanded(!b->expanded());
                if (flips == 0) {
                    // The first flip redraws all flags, leaving about two buckets in three open.
                    // The seven later ones change a single bucket, so the rows are checked after
                    // small changes too.
                    for (auto* x : buckets) x->setExpanded(rng() % 3 != 0);
                }
            }
            const auto ref = refList(db);
            ASSERT_EQ(db.buildVisiblePathSlice().value, ref);
            ASSERT_EQ(db.visibleCount(), ref.size());
            for (const auto& p : paths) {
                SCOPED_TRACE(joinPath(p, "/"));
                ASSERT_EQ(db.getNextVisiblePath(p), refNext(ref, p));
                ASSERT_EQ(db.getPrevVisiblePath(p), refPrev(ref, p));
                ASSERT_EQ(db.cursorSpot(p), refSpot(ref, p));
                auto at = std::find(ref.begin(), ref.end(), p);
                const size_t want = p.empty() || at == ref.end()
                                        ? VornDB::npos
                                        : static_cast<size_t>(at - ref.begin());
                ASSERT_EQ(db.indexOfPath(p), want);
            }
        }
    }
}

}  // namespace
