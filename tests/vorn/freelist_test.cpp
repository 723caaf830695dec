// The free-page list: first-fit allocation, pending pages, release and rollback, and
// the stored form including the escaped count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "db_peer.h"
#include "image_builder.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/pageidmap.h"
#include "vorn/internal/pageset.h"

namespace vorn {
namespace {

// Fills ids directly, bypassing free and its checks, so reindex must follow: the cache is a
// separate lookup that allocate, free and the checks below depend on. Pass ids in ascending order.
freelist withIds(const pgids& ids) {
    freelist f;
    f.ids.assign(ids.begin(), ids.end());
    f.reindex();
    return f;
}

// Copies the free ids, without the pending ones, into a pgids so that a test can compare them with
// a brace list.
pgids list(const freelist& f) {
    return pgids(f.ids.begin(), f.ids.end());
}

TEST(Freelist, AllocateTakesTheLowestRunThatFits) {
    struct Case {
        int n;
        pgid want;
        pgids left;
    };
    // With 3, 4, 6, 7, 8 free, a request for three skips the run 3, 4 as too short and takes 6 to
    // 8. A request for four gets 0 although five pages are free, because the longest run is three,
    // and the list stays whole.
    const std::vector<Case> cases = {
        {1, 3, {4, 6, 7, 8}},
        {2, 3, {6, 7, 8}},
        {3, 6, {3, 4}},
        {4, 0, {3, 4, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        freelist f = withIds({3, 4, 6, 7, 8});
        EXPECT_EQ(f.allocate(c.n), c.want) << c.n;
        EXPECT_EQ(list(f), c.left) << c.n;
        // Membership of every id left, together with the equal size below, shows that the cache
        // lost exactly the allocated pages.
        for (pgid id : c.left) EXPECT_TRUE(f.cache.count(id)) << id;
        EXPECT_EQ(f.cache.size(), c.left.size()) << c.n;
    }
    freelist empty;
    // Page 0 can't be handed out, so 0 serves as the answer for "no run found", here on an empty
    // list too.
    EXPECT_EQ(empty.allocate(1), 0u);
}

TEST(Freelist, FreeMakesOverflowPagesPendingAndReleaseFreesUpToTheId) {
    freelist f;
    // The arguments are the transaction, the first page and the number of overflow pages after it,
    // so this call covers 20, 21 and 22.
    f.free(10, 20, 2);
    f.free(11, 5, 0);
    f.free(12, 30, 0);
    EXPECT_EQ(f.pending.at(10), (pgids{20, 21, 22}));
    EXPECT_EQ(f.pending_count(), 5u);
    EXPECT_EQ(f.free_count(), 0u);
    // The bound is inclusive: transactions 10 and 11 give up their pages, while page 30 of
    // transaction 12 stays pending.
    f.release(11);
    EXPECT_EQ(list(f), (pgids{5, 20, 21, 22}));
    EXPECT_EQ(f.pending.count(12), 1u);
    EXPECT_EQ(f.pending.size(), 1u);
    // count takes in both kinds: four free pages and one pending.
    EXPECT_EQ(f.count(), 5u);
}

TEST(Freelist, RollbackForgetsTheTransactionsPagesSoTheyMayBeFreedAgain) {
    freelist f = withIds({3});
    f.free(7, 9, 1);
    f.rollback(7);
    EXPECT_TRUE(f.pending.empty());
    // Only page 3 is left: rollback has to take 9 and 10 out of the cache as well as out of
    // pending, or the next free would stop as a double free.
    EXPECT_EQ(f.cache.size(), 1u);
    f.free(8, 10, 0);  // accepted: 10 is in use again
    EXPECT_EQ(f.pending.at(8), (pgids{10}));
}

// A page run that overlaps a free or pending page is refused whole: nothing of it
// becomes pending, and the run can still be freed once it no longer overlaps.
TEST(Freelist, FreeIfFreeableRefusesAnOverlapAndChangesNothing) {
    // A run is the page id and its overflow pages, checked against a list where 20 is free and 31
    // is pending.
    struct Case {
        pgid id;
        uint32_t overflow;
        bool ok;
    };
    const std::vector<Case> cases = {
        {10, 2, true},   // 10, 11, 12
        {20, 0, false},  // free already
        {18, 3, false},  // 18..21 reaches 20
        {30, 1, false},  // 31 pending
        {40, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        freelist f = withIds({20});
        f.free(5, 31, 0);
        const size_t before = f.cache.size();
        Error e = f.freeIfFreeable(7, c.id, c.overflow);
        // An Error converts to true when it holds a failure, so !e means the run was accepted.
        EXPECT_EQ(!e, c.ok) << e.message();
        if (c.ok) {
            EXPECT_EQ(f.cache.size(), before + c.overflow + 1);
            // This must stop the test on a mismatch, since front() below needs a non-empty list.
            ASSERT_EQ(f.pending[7].size(), c.overflow + 1);
            EXPECT_EQ(f.pending[7].front(), c.id);
            EXPECT_TRUE(f.freeable(c.id, c.overflow)) << "now pending";
        } else {
            EXPECT_NE(std::string(e.message()).find("in use and listed as free"),
                      std::string::npos);
            EXPECT_EQ(f.cache.size(), before);
            // Asks with count, because pending[7] would itself create the entry whose absence is
            // being checked.
            EXPECT_EQ(f.pending.count(7), 0u);
            // Looks at the pages of the refused run that were in use, such as 18, 19 and 21 around
            // the free page 20. None may have entered the cache before the overlap was found.
            for (pgid i = c.id; i <= c.id + c.overflow; ++i) {
                if (i != 20 && i != 31) {
                    EXPECT_EQ(f.cache.count(i), 0u) << i;
                }
            }
        }
    }
}

TEST(FreelistDeathTest, DoubleFreesAndMetaPagesStop) {
    // The threadsafe style runs the test binary again for the child process instead of carrying on
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first call makes 20 to 22 pending, so freeing 22 alone under another transaction hits an
    // overflow page, not a first page.
    EXPECT_DEATH(
        {
            freelist f;
            f.free(3, 20, 2);
            f.free(4, 22, 0);
        },
        "page 22 already freed");
    EXPECT_DEATH(
        {
            freelist f;
            f.free(3, 1, 0);
        },
        "cannot free page 0 or 1: 1");
    // withIds plants page 1 on the list, which free would refuse, so that allocate itself has to
    // notice it.
    EXPECT_DEATH(
        {
            freelist f = withIds({1, 2});
            f.allocate(1);
        },
        "invalid page allocation: 1");
}

TEST(Freelist, MergeKeepsEveryIdInOrder) {
    // An id present in both inputs is kept twice: merge orders the ids but doesn't remove
    // duplicates.
    EXPECT_EQ(merge({1, 5, 9}, {2, 5, 7}), (pgids{1, 2, 5, 5, 7, 9}));
    EXPECT_EQ(merge({}, {4}), (pgids{4}));
    // The second list lies wholly before the first, so the order of the arguments must not matter.
    EXPECT_EQ(merge({8, 9}, {1, 2, 3}), (pgids{1, 2, 3, 8, 9}));
    EXPECT_EQ(merge({1, 2, 10, 11}, {3, 4, 12}), (pgids{1, 2, 3, 4, 10, 11, 12}));
}

TEST(FreelistDeathTest, MergeIntoAShortDestinationStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pgid dst[2];
    // Three ids can't fit in two slots. The plus sign is escaped because the expected message is a
    // regular expression.
    EXPECT_DEATH(mergepgids(dst, 2, {1, 2}, {3}), "mergepgids bad len 2 < 2 \\+ 1");
}

// Writes f to a buffer and reads it back into a new list.
freelist roundTrip(const freelist& f, std::vector<char>& buf) {
    // The eight spare zero bytes show that read goes by the stored count and not by the length of
    // the buffer.
    buf.assign(f.size() + 8, 0);
    f.write(buf.data());
    freelist g;
    // The largest possible high-water mark keeps read from refusing an id for being too high.
    Error e = g.read(buf.data(), buf.size(), ~pgid{0});
    EXPECT_FALSE(e) << e.message();
    return g;
}

TEST(Freelist, StoredFormAroundTheEscapedCount) {
    // The count field has 16 bits and 0xFFFF marks an escaped count. So 65534 is the last count
    // stored directly, 65535 is the first that needs the escape, and 70000 wouldn't fit the field
    // at all.
    for (size_t n : {size_t{0}, size_t{3}, size_t{65534}, size_t{65535}, size_t{70000}}) {
        SCOPED_TRACE(n);
        pgids ids(n);
        // The ids run from 2 to n + 1, which gives the last stored id checked below.
        std::iota(ids.begin(), ids.end(), pgid{2});
        freelist f = withIds(ids);
        // Pending pages are stored as if free.
        if (n >= 3) {
            // Page 2 must leave both the list and the cache before it is freed, or free would stop
            // on it as already freed.
            f.ids.erase(f.ids.begin());
            f.reindex();
            f.free(5, 2, 0);
        }
        const bool escaped = n >= 0xFFFF;
        // A 16-byte header, eight bytes an id, and eight more for an escaped count: 40 bytes for 3
        // ids, 524304 for 65535.
        EXPECT_EQ(f.size(), 16 + 8 * n + (escaped ? 8 : 0));
        std::vector<char> buf;
        freelist g = roundTrip(f, buf);
        // The stored bytes as the format lays them, read without the engine's accessors.
        const std::string page(buf.begin(), buf.end());
        EXPECT_EQ(::testutil::getU(page, ::testutil::pageoff::flags, 2), freelistPageFlag);
        EXPECT_EQ(::testutil::getU(page, ::testutil::pageoff::count, 2), escaped ? 0xFFFF : n);
        if (escaped) {
            // The real count takes the first slot after the header and moves the ids on from
            // offset 16 to 24.
            EXPECT_EQ(::testutil::getU(page, 16, 8), n);
            EXPECT_EQ(::testutil::getU(page, 24, 8), 2u);
            EXPECT_EQ(::testutil::getU(page, 24 + 8 * (n - 1), 8), n + 1);
        } else if (n > 0) {
            EXPECT_EQ(::testutil::getU(page, 16, 8), 2u);
            EXPECT_EQ(::testutil::getU(page, 16 + 8 * (n - 1), 8), n + 1);
        }
        // Page 2 was pending in f but comes back as plainly free, since the stored form doesn't
        // tell the two apart.
        EXPECT_EQ(list(g), ids);
        EXPECT_EQ(g.cache.size(), n);
    }
}

TEST(Freelist, ReadRejectsIdsThatCannotBeFreePages) {
    const std::string good = ::testutil::freelistPage(64, 7, {5, 9});
    freelist f;
    // The mark is exclusive: with 10 the highest id, 9, is accepted, and with 9 it is refused.
    EXPECT_FALSE(f.read(good.data(), good.size(), 10));
    EXPECT_EQ(list(f), (pgids{5, 9}));
    EXPECT_TRUE(f.read(good.data(), good.size(), 9) == ErrCorrupt) << "9 is at the high-water mark";
    struct Case {
        const char* what;
        size_t off, width;
        uint64_t value;
        size_t ext;  // readable bytes of the page
    } cases[] = {
        {"a meta page", 24, 8, 1, 64},
        {"page 0", 16, 8, 0, 64},
        {"twice", 24, 8, 5, 64},
        {"six ids, one byte past the extent", ::testutil::pageoff::count, 2, 6, 63},
        {"an escaped count cut short", ::testutil::pageoff::count, 2, 0xFFFF, 20},
    };
    // The ids sit at offsets 16 and 24, so writing 5 at 24 repeats the first one. Six ids need 16
    // + 48 = 64 bytes, one more than the 63 readable. An escaped count ends at offset 24, past an
    // extent of 20.
    for (const Case& c : cases) {
        std::string bad = good;
        ::testutil::setU(bad, c.off, c.width, c.value);
        EXPECT_TRUE(f.read(bad.data(), c.ext, 10) == ErrCorrupt) << c.what;
    }
}

TEST(Freelist, ReloadKeepsPendingPagesPending) {
    freelist f = withIds({3, 4});
    f.free(6, 8, 0);
    std::vector<char> buf;
    // The stored list names page 8 as free, just as writing f would. reload has to hold it back,
    // because transaction 6 still has it pending and it mustn't be allocated yet.
    freelist stored = withIds({3, 4, 8});
    buf.assign(stored.size(), 0);
    stored.write(buf.data());
    ASSERT_FALSE(f.reload(buf.data(), buf.size(), 100));
    EXPECT_EQ(list(f), (pgids{3, 4}));
    EXPECT_EQ(f.pending.at(6), (pgids{8}));
    EXPECT_EQ(f.cache.size(), 3u);
}

// The flat set agrees with std::set through inserts and erases that wrap round the table
// and collide, ids in runs and scattered, and growth in between.
TEST(PageSet, AgreesWithAnOrderedSet) {
    // A spread of 64 makes repeated inserts and successful erases common, while 2^40 gives
    // scattered ids that rarely repeat and so makes the table grow.
    for (const uint64_t spread : {uint64_t{64}, uint64_t{5000}, uint64_t{1} << 40}) {
        SCOPED_TRACE(spread);
        std::mt19937_64 rng(spread);
        PageSet s;
        std::set<uint64_t> want;
        for (int step = 0; step < 40000; ++step) {
            const uint64_t id = 2 + rng() % spread;
            // Two inserts to one erase, so the set fills up while entries still leave it.
            switch (rng() % 3) {
                case 0:
                case 1:
                    ASSERT_EQ(s.insert(id), want.insert(id).second) << id;
                    break;
                default:
                    ASSERT_EQ(s.erase(id), want.erase(id)) << id;
            }
            ASSERT_EQ(s.size(), want.size());
            const uint64_t probe = 2 + rng() % spread;
            ASSERT_EQ(s.count(probe), want.count(probe)) << probe;
        }
        // With a wide spread the random probes hardly ever hit a stored id, so this pass looks up
        // every one that should be there.
        for (uint64_t id : want) ASSERT_EQ(s.count(id), 1u) << id;
        s.clear();
        EXPECT_EQ(s.size(), 0u);
        // want is left uncleared to supply an id that was in the set a moment ago.
        EXPECT_EQ(s.count(*want.begin()), 0u);
    }
}

// The node map of a writable transaction: ids from 0 (an inline bucket's root) to the
// temporary ids of split nodes, against std::map through random inserts, look-ups and
// erases (each erase shifts entries back).
TEST(PageIdMap, AgreesWithAnOrderedMap) {
    for (const uint64_t base : {uint64_t{0}, uint64_t{1} << 62}) {
        for (const uint64_t spread : {uint64_t{64}, uint64_t{5000}}) {
            SCOPED_TRACE(testing::Message() << base << " + " << spread);
            std::mt19937_64 rng(base + spread);
            PageIdMap<uint64_t> m;
            std::map<uint64_t, uint64_t> want;
            for (int step = 0; step < 40000; ++step) {
                const uint64_t id = base + rng() % spread;
                // Half of the steps insert or assign and half erase, so entries are shifted back
                // often.
                switch (rng() % 4) {
                    case 0: {
                        const auto v = static_cast<uint64_t>(step);
                        // try_emplace must leave an existing value alone. Values are step numbers,
                        // so an accidental overwrite shows up in the comparison of second.
                        auto [it, fresh] = m.try_emplace(id, v);
                        auto [wit, wfresh] = want.try_emplace(id, v);
                        ASSERT_EQ(fresh, wfresh) << id;
                        ASSERT_EQ(it->second, wit->second) << id;
                        break;
                    }
                    case 1:
                        // Unlike try_emplace, this replaces the value of an id that is already
                        // present.
                        m[id] = want[id] = static_cast<uint64_t>(step);
                        break;
                    default:
                        ASSERT_EQ(m.erase(id), want.erase(id)) << id;
                }
                ASSERT_EQ(m.size(), want.size());
                const uint64_t probe = base + rng() % spread;
                auto it = m.find(probe);
                auto wit = want.find(probe);
                ASSERT_EQ(it != m.end(), wit != want.end()) << probe;
                if (it != m.end()) {
                    ASSERT_EQ(it->second, wit->second) << probe;
                }
            }
            for (const auto& [id, v] : want) {
                auto it = m.find(id);
                ASSERT_TRUE(it != m.end()) << id;
                EXPECT_EQ(it->second, v);
            }
            // Covers erasing through an iterator; the loop above erases by id only.
            m.erase(m.find(want.begin()->first));
            want.erase(want.begin());
            EXPECT_EQ(m.size(), want.size());
            // What a commit does with its pages: every entry moved out once, the map empty.
            std::vector<PageIdMap<uint64_t>::Entry> taken = m.take();
            // take promises no order, so the entries are sorted by id before they are compared
            // with the ordered map.
            std::sort(taken.begin(), taken.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::pair<uint64_t, uint64_t>> got;
            for (const auto& e : taken) got.emplace_back(e.first, e.second);
            const std::vector<std::pair<uint64_t, uint64_t>> all(want.begin(), want.end());
            EXPECT_EQ(got, all);
            EXPECT_TRUE(m.empty());
            EXPECT_TRUE(m.find(want.rbegin()->first) == m.end());
            // The map must still be usable after take, and clear is then tried on a map that holds
            // something.
            m[base] = 1;
            m.clear();
            EXPECT_TRUE(m.empty());
            EXPECT_TRUE(m.find(base) == m.end());
        }
    }
}

// Pages freed by several transactions, each in its own order, are stored and released
// in one ascending list.
TEST(Freelist, PendingListsOfSeveralTransactionsComeOutAscending) {
    freelist f = withIds({5, 40});
    f.free(7, 30, 0);
    f.free(7, 10, 1);  // 10, 11: after 30 in this transaction's list
    f.free(8, 12, 0);
    f.free(8, 3, 0);
    f.free(9, 20, 0);
    std::vector<char> buf(f.size(), 0);
    // write has to merge the pending lists with the free ids without changing f, whose pending
    // pages are released further down.
    f.write(buf.data());
    freelist back;
    ASSERT_FALSE(back.read(buf.data(), buf.size(), 100));
    EXPECT_EQ(list(back), (pgids{3, 5, 10, 11, 12, 20, 30, 40}));
    // Transactions 7 and 8 are released together and merged around the free pages 5 and 40; page
    // 20 stays pending under 9.
    f.release(8);
    EXPECT_EQ(list(f), (pgids{3, 5, 10, 11, 12, 30, 40}));
    EXPECT_EQ(f.pending.size(), 1u);
    // Seven free pages and one pending: release moves pages between the two states and leaves the
    // cache as it was.
    EXPECT_EQ(f.cache.size(), 8u);
}

// The same with many pages, each transaction freeing a few ascending runs or many.
TEST(Freelist, ManyPendingRunsComeOutAscending) {
    // One run means a fully sorted list of 2000 pages; 300 runs leave only six or seven pages in
    // each.
    for (const size_t runs : {size_t{1}, size_t{3}, size_t{17}, size_t{300}}) {
        SCOPED_TRACE(runs);
        std::mt19937_64 rng(runs);
        pgids all(6000);
        std::iota(all.begin(), all.end(), pgid{2});
        std::shuffle(all.begin(), all.end(), rng);
        freelist f;
        const size_t perTx = all.size() / 3;
        for (size_t t = 0; t < 3; ++t) {
            pgids mine(all.begin() + static_cast<long>(t * perTx),
                       all.begin() + static_cast<long>((t + 1) * perTx));
            // Ascending within each of `runs` stretches.
            for (size_t r = 0; r < runs; ++r) {
                // Multiplying before dividing makes the stretches meet without gaps: three runs of
                // 2000 pages split at 666 and 1333.
                std::sort(mine.begin() + static_cast<long>(r * mine.size() / runs),
                          mine.begin() + static_cast<long>((r + 1) * mine.size() / runs));
            }
            for (pgid id : mine) f.free(10 + t, id, 0);
        }
        std::vector<char> buf(f.size(), 0);
        f.write(buf.data());
        // As stored, not as read back: reading sorts.
        pgids stored(3 * perTx);
        // 6000 ids are below the escape limit, so they start right after the page header.
        std::memcpy(stored.data(), buf.data() + pageHeaderSize, stored.size() * sizeof(pgid));
        pgids want(all.begin(), all.begin() + static_cast<long>(3 * perTx));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(stored, want);
        // Releases transactions 10 and 11, which freed the first two thirds of the shuffled ids;
        // those of 12 must not appear.
        f.release(11);
        pgids released(all.begin(), all.begin() + static_cast<long>(2 * perTx));
        std::sort(released.begin(), released.end());
        EXPECT_EQ(list(f), released);
    }
}

}  // namespace
}  // namespace vorn
