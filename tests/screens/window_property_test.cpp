// The windowed model and the browser drawn on it, against a plain whole-tree reference
// kept by the test, on random trees and random sequences of moves, edits and reloads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "browser_fixture.h"
#include "temp_dir.h"
#include "vorn/vorn.h"
#include "wendle/util.h"

namespace {

using browser_test::Browser;

// Both maps iterate in byte order, because std::string compares characters as unsigned char:
// "\x01" comes before "a" and "\xff" after "z". A name must be in at most one of the two maps;
// fill and the insert and rename cases below check both maps before adding one.
struct RefBucket {
    std::map<std::string, RefBucket> buckets;
    std::map<std::string, std::string> pairs;
};

// The reference: the whole tree in memory and the expanded buckets by path.
struct Ref {
    RefBucket root;
    // Holds paths of existing buckets, also those hidden under a closed parent, so that reopening
    // the parent shows them open again. Set order puts a path right before the paths below it,
    // which dropOpen relies on.
    std::set<Path> open;

    // The bucket a path names; null when none.
    RefBucket* bucket(const Path& p) {
        // Walks nested buckets only, so a path that ends at a pair gives null. The empty path
        // gives null too; callers that mean the root take &root or go through holder.
        RefBucket* b = &root;
        for (const auto& n : p) {
            auto it = b->buckets.find(n);
            if (it == b->buckets.end()) return nullptr;
            b = &it->second;
        }
        return p.empty() ? nullptr : b;
    }
    // The bucket that contains the last name of p, or null when a parent on the way does not
    // exist. p must not be empty, since p.end() - 1 is taken.
    RefBucket* holder(const Path& p) {
        if (p.size() == 1) return &root;
        return bucket(Path(p.begin(), p.end() - 1));
    }
    // Tells what p names by looking up its last name in its holder. A one-name path can only be a
    // bucket here: pairs directly under the root do not count as items.
    ItemKind kind(const Path& p) {
        if (p.empty()) return ItemKind::None;
        RefBucket* h = holder(p);
        if (!h) return ItemKind::None;
        if (h->buckets.count(p.back())) return ItemKind::Bucket;
        if (p.size() > 1 && h->pairs.count(p.back())) return ItemKind::Pair;
        return ItemKind::None;
    }
    // Forgets a deleted bucket and all open buckets below it. They lie side by side from
    // lower_bound on: with {a}, {a,b}, {a,b,c} and {b} open, dropping {a} erases three and stops
    // at {b}. The size test comes first so that std::equal does not read past a shorter path.
    void dropOpen(const Path& prefix) {
        for (auto it = open.lower_bound(prefix); it != open.end();) {
            if (it->size() < prefix.size() ||
                !std::equal(prefix.begin(), prefix.end(), it->begin())) {
                break;
            }
            it = open.erase(it);
        }
    }

    // Emits rows in the order of the tree pane: the bucket itself, then its nested buckets with
    // their rows, then its pairs. A closed bucket ends the descent, so open buckets below it stay
    // out of the list though they remain in the open set.
    void visible(const RefBucket& b, const Path& p, std::vector<Path>& out) const {
        out.push_back(p);
        if (!open.count(p)) return;
        for (const auto& [n, c] : b.buckets) {
            Path q = p;
            q.push_back(n);
            visible(c, q, out);
        }
        for (const auto& [k, v] : b.pairs) {
            Path q = p;
            q.push_back(k);
            out.push_back(q);
        }
    }
    std::vector<Path> list() const {
        std::vector<Path> out;
        for (const auto& [n, c] : root.buckets) visible(c, {n}, out);
        return out;
    }
    // Collects items whether shown or hidden, which lets the test pick targets inside closed
    // buckets. Pairs at the root are left out, in line with kind.
    void paths(const RefBucket& b, const Path& p, std::vector<Path>& out) const {
        for (const auto& [n, c] : b.buckets) {
            Path q = p;
            q.push_back(n);
            out.push_back(q);
            paths(c, q, out);
        }
        for (const auto& [k, v] : b.pairs) {
            Path q = p;
            q.push_back(k);
            if (!p.empty()) out.push_back(q);
        }
    }
};

// A path begins with itself. The size test must come first, or std::equal could run past the end
// of p.
bool beginsWith(const Path& p, const Path& prefix) {
    return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

// The definitions over the plain list of visible rows.
Path refNext(const std::vector<Path>& l, const Path& p) {
    // An empty path means "from outside", so the next row is the first one. The last row and a
    // path that is not shown both give an empty result.
    if (p.empty()) return l.empty() ? Path{} : l.front();
    auto it = std::find(l.begin(), l.end(), p);
    if (it == l.end() || it + 1 == l.end()) return {};
    return *(it + 1);
}
Path refPrev(const std::vector<Path>& l, const Path& p) {
    if (p.empty()) return l.empty() ? Path{} : l.back();
    // Takes the row before the first one, from index 1 on, that is p or lies below it. A shown
    // bucket comes before its members, so that is normally p itself. The first row is the special
    // case: with rows {a}, {a,b}, asking for {a} matches {a,b} at index 1 and gives {a}; with {a}
    // alone the answer is empty.
    for (size_t i = 1; i < l.size(); ++i) {
        if (beginsWith(l[i], p)) return l[i - 1];
    }
    return {};
}
size_t refIndex(const std::vector<Path>& l, const Path& p) {
    auto it = std::find(l.begin(), l.end(), p);
    if (it != l.end()) return static_cast<size_t>(it - l.begin());
    // Not shown: the highest row that agrees with p on every position both have.
    size_t spot = p.empty() && !l.empty() ? l.size() - 1 : 0;
    // Later matches overwrite earlier ones, so the last agreeing row wins. With rows {a}, {a,b},
    // {c}, the hidden path {a,x} agrees with {a} on one name and differs from {a,b} on the second,
    // so the spot is 0. A path that agrees with no row also ends at 0.
    for (size_t i = 0; i < l.size(); ++i) {
        const size_t n = std::min(l[i].size(), p.size());
        if (std::equal(p.begin(), p.begin() + static_cast<long>(n), l[i].begin())) spot = i;
    }
    return spot;
}

std::string randomName(std::mt19937& rng) {
    // Five symbols and one to three characters allow only 5 + 25 + 125 = 155 names, so taken names
    // come up often. The bytes \x01 and \xff test ordering and drawing beyond plain letters.
    static const std::string alphabet = std::string("abz\x01\xff", 5);
    std::string s(1 + rng() % 3, 'a');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// Fills a bucket with up to five members, or up to two from depth 4 on. About half become buckets,
// so deep levels have on average half a nested bucket each and the recursion dies out without a
// hard limit.
void fill(RefBucket& b, std::mt19937& rng, int depth) {
    const size_t n = depth >= 4 ? rng() % 3 : rng() % 6;
    for (size_t i = 0; i < n; ++i) {
        const std::string name = randomName(rng);
        // Skipping a repeated name keeps it from being both a bucket and a pair, which write could
        // not store under one key.
        if (b.buckets.count(name) || b.pairs.count(name)) continue;
        if (rng() % 2) {
            fill(b.buckets[name], rng, depth + 1);
        } else {
            b.pairs[name] = "v" + std::to_string(rng() % 100);
        }
    }
}

// Copies a reference bucket into the database, pairs first and then nested buckets by recursion.
// The first error ends the copy and is handed up to the Update callback.
vorn::Error write(vorn::Bucket& dst, const RefBucket& src) {
    for (const auto& [k, v] : src.pairs) {
        if (vorn::Error e = dst.Put(k, v)) return e;
    }
    for (const auto& [n, c] : src.buckets) {
        auto nb = dst.CreateBucket(n);
        if (nb.err) return nb.err;
        if (vorn::Error e = write(*nb.value, c)) return e;
    }
    return {};
}

// The tree pane as the drawing rules give it for the reference rows.
void drawRef(term::MemoryTerminal& t, Ref& ref, const std::vector<Path>& l, const Path& cursor) {
    // Above 80 columns the tree gets the left half: a width of 200 gives w = 100. The top two
    // lines are not part of the list, so a height of 30 leaves 28 rows.
    const int w = t.width() > 80 ? t.width() / 2 : t.width();
    const int rows = t.height() - 2;
    const size_t spot = refIndex(l, cursor);
    const size_t keep = static_cast<size_t>(2 * rows / 3);
    const size_t offset = spot > keep ? spot - keep : 0;
    for (int y = 2; y < t.height(); ++y) {
        const size_t i = offset + static_cast<size_t>(y - 2);
        if (i >= l.size()) break;
        const Path& p = l[i];
        std::string text(2 * p.size(), ' ');
        if (ref.kind(p) == ItemKind::Bucket) {
            text += ref.open.count(p) ? "- " : "+ ";
            text += p.back();
        } else {
            text += p.back() + ": " + ref.holder(p)->pairs[p.back()];
            // Pair rows are padded to the pane width and bucket rows are not. The text must not be
            // longer than w, because the unsigned difference would wrap to a huge count.
            text.append(static_cast<size_t>(w) - text.size(), ' ');
        }
        wendle::DrawStringAtPoint(t, text, 0, y, 1, 2);
    }
}

// Applies each random operation to the model and to the reference, then compares listing, moves,
// counts and screen. The seed is constant and values come from plain % on mt19937, so a failing
// round repeats. Adding or removing one draw changes all the cases after it.
TEST(WindowProperty, RowsCursorAndScreenAgreeWithTheWholeTree) {
    std::mt19937 rng(20261224);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testutil::TempDir dir;
        auto opened = vorn::Open(dir.file("p.db"), 0600, nullptr);
        ASSERT_FALSE(opened.err);
        vorn::DB& db = *opened.value;
        Ref ref;
        const size_t tops = rng() % 5;
        // A name drawn twice fills the same bucket again, so there may be fewer top buckets than
        // tops.
        for (size_t i = 0; i < tops; ++i) fill(ref.root.buckets[randomName(rng)], rng, 1);
        if (round % 3 == 1) {
            // A bucket over many pages, beside small ones, with a nested bucket inside.
            RefBucket& big = ref.root.buckets["big"];
            const int n = static_cast<int>(rng() % 3000);
            // Counting from 100000 keeps the keys equally long, so key order is number order.
            for (int i = 0; i < n; ++i) big.pairs["k" + std::to_string(100000 + i)] = "v";
            // "k10005x" sorts between "k100059" and "k100060", so with enough pairs the nested
            // bucket sits in the middle of them in the file, yet it has to be listed before them.
            fill(big.buckets["k10005x"], rng, 3);
        }
        ASSERT_FALSE(db.Update([&](vorn::Tx& tx) -> vorn::Error {
            for (const auto& [n, c] : ref.root.buckets) {
                auto nb = tx.CreateBucket(n);
                if (nb.err) return nb.err;
                if (vorn::Error e = write(*nb.value, c)) return e;
            }
            return {};
        }));

        Browser b(200, 30, std::make_unique<VornDB>(), &db);
        // This is the model the browser draws from, so operations made directly on w must show up
        // in the next b.draw().
        TreeWindow& w = b.model();
        term::MemoryTerminal refTerm(200, 30);
        Path cursor;

        for (int op = 0; op < 60; ++op) {
            // Gathered afresh for each operation, since the one before may have added, removed or
            // renamed items.
            std::vector<Path> all;
            ref.paths(ref.root, {}, all);
            std::vector<Path> buckets;
            for (const auto& p : all) {
                if (ref.kind(p) == ItemKind::Bucket) buckets.push_back(p);
            }
            // Gives an empty path when there is nothing to choose from; the cases below treat that
            // as "skip" or, for a new bucket, as the root.
            auto pick = [&](const std::vector<Path>& v) {
                return v.empty() ? Path{} : v[rng() % v.size()];
            };
            // About one time in eight the path is made of random names and mostly names nothing,
            // which exercises refusals and hidden cursors.
            const Path p = rng() % 8 == 0 ? Path{randomName(rng), randomName(rng)} : pick(all);
            const Path holder = p.empty() ? Path{} : Path(p.begin(), p.end() - 1);
            const std::string name = randomName(rng);
            std::string what;
            switch (rng() % 10) {
                case 0:
                case 1: {  // expand or collapse
                    what = "toggle";
                    const Path bp = pick(buckets);
                    if (bp.empty()) break;
                    EXPECT_FALSE(w.toggleOpenBucket(bp)) << joinPath(bp, "/");
                    // erase returns 0 when the bucket was closed, and then it is inserted; one
                    // line flips the state either way.
                    if (!ref.open.erase(bp)) ref.open.insert(bp);
                    break;
                }
                case 2: {
                    what = "close";
                    const bool isBucket = ref.kind(p) == ItemKind::Bucket;
                    // Closing must succeed exactly when p names a bucket; a pair or an unknown
                    // path has to give an error. Open buckets below p keep their state, so only p
                    // leaves the set.
                    EXPECT_EQ(!w.closeBucket(p), isBucket);
                    ref.open.erase(p);
                    break;
                }
                case 3: {  // a value edit
                    what = "value";
                    if (ref.kind(p) != ItemKind::Pair) break;
                    // The operation number makes the value new within the round, so a row still
                    // showing an old value is noticed.
                    const std::string v = "e" + std::to_string(op);
                    ASSERT_FALSE(
                        w.edit(holder, {p.back()}, [&] { return updatePairValue(db, p, v); }));
                    ref.holder(p)->pairs[p.back()] = v;
                    break;
                }
                case 4: {  // a new pair; a taken name changes nothing
                    what = "insert pair";
                    const Path at = pick(buckets);
                    if (at.empty()) break;
                    RefBucket* rb = ref.bucket(at);
                    const vorn::Error e =
                        w.edit(at, {name}, [&] { return insertPair(db, at, name, "n"); });
                    // Success is expected exactly when neither a bucket nor a pair has the name.
                    // The reference changes only after success, so a refused insert has to leave
                    // the model as it was.
                    EXPECT_EQ(!e, !rb->buckets.count(name) && !rb->pairs.count(name));
                    if (!e) rb->pairs[name] = "n";
                    break;
                }
                case 5: {  // a new bucket
                    what = "insert bucket";
                    // One time in four, or when there are no buckets at all, the new bucket goes
                    // to the top level.
                    const Path at = rng() % 4 == 0 ? Path{} : pick(buckets);
                    RefBucket* rb = at.empty() ? &ref.root : ref.bucket(at);
                    const vorn::Error e =
                        w.edit(at, {name}, [&] { return insertBucket(db, at, name); });
                    // Has to be worked out before the reference is changed below, or the new name
                    // would count as taken.
                    const bool taken = rb->buckets.count(name) || rb->pairs.count(name);
                    EXPECT_EQ(!e, !taken);
                    // operator[] is used for its side effect: it creates the empty bucket.
                    if (!e) rb->buckets[name];
                    break;
                }
                case 6: {  // a deletion
                    what = "delete";
                    const ItemKind k = ref.kind(p);
                    if (k == ItemKind::None) break;
                    ASSERT_FALSE(w.edit(holder, {p.back()}, [&] { return deleteKey(db, p); }));
                    if (k == ItemKind::Bucket) {
                        ref.holder(p)->buckets.erase(p.back());
                        // Without this a later bucket of the same name would start out expanded in
                        // the reference.
                        ref.dropOpen(p);
                    } else {
                        ref.holder(p)->pairs.erase(p.back());
                    }
                    break;
                }
                case 7: {  // a rename of a key or a bucket
                    what = "rename";
                    const ItemKind k = ref.kind(p);
                    if (k == ItemKind::None || p.size() < 2) break;
                    RefBucket* h = ref.holder(p);
                    Path to = holder;
                    to.push_back(name);
                    if (k == ItemKind::Pair) {
                        // Both the old and the new key are passed, because a rename removes one
                        // row and adds another in the same bucket. Renaming to the same name must
                        // succeed and change nothing.
                        const vorn::Error e = w.edit(holder, {p.back(), name},
                                                     [&] { return updatePairKey(db, p, name); });
                        // A taken name (bucket or another pair) changes nothing.
                        const bool taken =
                            name != p.back() && (h->buckets.count(name) || h->pairs.count(name));
                        EXPECT_EQ(!e, !taken);
                        if (!e && name != p.back()) {
                            const std::string v = h->pairs[p.back()];
                            h->pairs.erase(p.back());
                            h->pairs[name] = v;
                        }
                    } else {
                        const vorn::Error e = w.edit(holder, {p.back(), name}, [&] {
                            vorn::Error r = renameBucket(db, p, name);
                            // Told to the model inside the edit and only once the rename has
                            // succeeded, so a refused one leaves the expanded paths under the old
                            // name. The reference moves its own open paths further down.
                            if (!r) w.renamed(p, to);
                            return r;
                        });
                        const bool taken =
                            name != p.back() && (h->buckets.count(name) || h->pairs.count(name));
                        EXPECT_EQ(!e, !taken);
                        if (!e && name != p.back()) {
                            RefBucket moved = std::move(h->buckets[p.back()]);
                            h->buckets.erase(p.back());
                            h->buckets[name] = std::move(moved);
                            // Collected first because the set cannot be changed safely while the
                            // loop walks it. Each path then swaps its prefix: renaming {a,b} to
                            // {a,z} turns the open {a,b,c} into {a,z,c}, and {a,b} itself into
                            // {a,z}.
                            std::vector<Path> wasOpen;
                            for (const auto& o : ref.open) {
                                if (beginsWith(o, p)) wasOpen.push_back(o);
                            }
                            for (const auto& o : wasOpen) {
                                ref.open.erase(o);
                                Path q = to;
                                q.insert(q.end(), o.begin() + static_cast<long>(p.size()), o.end());
                                ref.open.insert(q);
                            }
                        }
                    }
                    break;
                }
                case 8:
                    what = "reload";
                    // The reference does nothing here: a reload must keep both the rows and the
                    // expanded buckets.
                    w.reload();
                    break;
                default:
                    what = "move";
                    break;
            }
            // Covers the comparisons below, not the checks inside the switch. The path printed is
            // p, while toggle and the two inserts act on a bucket they picked themselves.
            SCOPED_TRACE(what + " at " + joinPath(p, "/"));
            const std::vector<Path> l = ref.list();
            // Moves from a shown row, a hidden one and one that names nothing.
            cursor = rng() % 3 == 0 ? p : (l.empty() ? Path{} : l[rng() % l.size()]);
            // Walking thousands of rows after each operation would be slow, so long lists get the
            // full walk every tenth time. The walk stops one row past the expected length, which
            // makes a model that runs in circles fail instead of hang.
            if (l.size() <= 400 || op % 10 == 0) {
                std::vector<Path> got;
                for (Path q = w.getNextVisiblePath({}); !q.empty() && got.size() <= l.size();
                     q = w.getNextVisiblePath(q)) {
                    got.push_back(q);
                }
                ASSERT_EQ(got, l);
            }
            ASSERT_EQ(w.getNextVisiblePath(cursor), refNext(l, cursor)) << joinPath(cursor, "/");
            ASSERT_EQ(w.getPrevVisiblePath(cursor), refPrev(l, cursor)) << joinPath(cursor, "/");
            ASSERT_EQ(w.getPrevVisiblePath({}), l.empty() ? Path{} : l.back());
            if (!l.empty()) {
                const size_t at = refIndex(l, cursor);
                ASSERT_EQ(w.spotOf(cursor), l[at]) << joinPath(cursor, "/");
                const long n = static_cast<long>(rng() % 40);
                // Steps stop at the ends of the list. With 10 rows, 5 steps down from index 7 end
                // at 9, and 12 steps up end at 0; the comparison in the upward case keeps the
                // unsigned difference from wrapping.
                ASSERT_EQ(w.step(l[at], n), l[std::min(l.size() - 1, at + static_cast<size_t>(n))]);
                ASSERT_EQ(w.step(l[at], -n),
                          l[at > static_cast<size_t>(n) ? at - static_cast<size_t>(n) : 0]);
                const auto rows = w.rows(l[at], 5, 100);
                for (size_t i = 0; i < rows.size(); ++i) {
                    ASSERT_EQ(rows[i].path, l[at + i]);
                    ASSERT_EQ(rows[i].bucket, ref.kind(l[at + i]) == ItemKind::Bucket);
                }
                // Near the end fewer than five rows are left: from index 8 of 10 there must be
                // two.
                ASSERT_EQ(rows.size(), std::min<size_t>(5, l.size() - at));
            }
            // The list was made before the operation, so the bucket may be gone by now; the kind
            // test drops such a pick.
            if (const Path bp = pick(buckets); ref.kind(bp) == ItemKind::Bucket) {
                // The long time limit lets the count finish within this call. Only direct members
                // are counted, not those of nested buckets.
                const TreeCounts c = w.counts(bp, std::chrono::hours(1));
                ASSERT_TRUE(c.known);
                EXPECT_EQ(c.buckets, ref.bucket(bp)->buckets.size()) << joinPath(bp, "/");
                EXPECT_EQ(c.pairs, ref.bucket(bp)->pairs.size()) << joinPath(bp, "/");
            }
            // The screen: the tree pane's text and the cursor row.
            b.screen->setCurrentPath(cursor);
            b.draw();
            if (!l.empty() && (b.screen->mode() & modeInsert) == 0) {
                // Wipes the rows of the operation before, which a shorter list would otherwise
                // leave behind.
                refTerm.clear(1, 2);
                drawRef(refTerm, ref, l, cursor);
                for (int y = 2; y < 29; ++y) {
                    ASSERT_EQ(b.row(y).substr(0, 100), refTerm.row(y).substr(0, 100))
                        << "row " << y;
                }
            }
            ASSERT_EQ(w.problem(), "");
        }
    }
}

// A bucket of many pages is counted in steps: unknown until the steps are done, exact
// after, and kept right by edits that add and remove pairs and buckets.
TEST(WindowCounts, CountedInStepsAndAdjustedByEdits) {
    testutil::TempDir dir;
    auto opened = vorn::Open(dir.file("c.db"), 0600, nullptr);
    ASSERT_FALSE(opened.err);
    vorn::DB& db = *opened.value;
    ASSERT_FALSE(db.Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        for (int i = 0; i < 5000; ++i) {
            if (vorn::Error e =
                    b.value->Put("key" + std::to_string(100000 + i), std::string(60, 'v')))
                return e;
        }
        // One nested key sorts among the pairs and "zz" sorts after them all, so the bucket count
        // is exact only once the scan has reached the end.
        for (const char* n : {"key100500/sub", "zz"}) {
            if (auto nb = b.value->CreateBucket(n); nb.err) return nb.err;
        }
        return {};
    }));

    Browser b(120, 30, std::make_unique<VornDB>(), &db);
    TreeWindow& w = b.model();
    w.setPagesPerStep(1);
    w.setStepBudget(std::chrono::microseconds(0));  // one page a step
    b.screen->setCurrentPath({"big"});
    // Reads the two count lines from the right-hand pane, past the middle of the 120 columns.
    auto details = [&] { return b.from(3, 62) + "|" + b.from(4, 62); };

    const TreeCounts first = w.counts({"big"});
    EXPECT_FALSE(first.known);
    b.draw();
    EXPECT_EQ(details(), "Buckets: counting?|Pairs: counting?");
    int steps = 0;
    // The limit on steps turns a count that does not end into a failed check instead of a hang.
    while (b.screen->busy() && steps < 100000) {
        b.screen->work();
        ++steps;
    }
    EXPECT_GT(steps, 10);  // many pages, one a step
    b.draw();
    EXPECT_EQ(details(), "Buckets: 2|Pairs: 5000");

    // Edits in the big bucket: counts follow without counting again.
    w.setStepBudget(std::chrono::hours(1));
    b.model().setExpanded({"big"}, true);
    // The edits add up as follows: pairs 5000 + 1 for "new" - 1 for "key100007" - 1 for
    // "key100009" = 4999, and buckets 2 + 1 for "b2" - 1 for "zz" = 2. The value change and the
    // refused rename count for nothing.
    ASSERT_FALSE(w.edit({"big"}, {"new"}, [&] { return insertPair(db, {"big"}, "new", "1"); }));
    ASSERT_FALSE(w.edit({"big"}, {"key100007"}, [&] {
        return deleteKey(db, {"big", "key100007"});
    }));
    ASSERT_FALSE(w.edit({"big"}, {"key100008"}, [&] {
        return updatePairValue(db, {"big", "key100008"}, "x");
    }));
    ASSERT_FALSE(w.edit({"big"}, {"b2"}, [&] { return insertBucket(db, {"big"}, "b2"); }));
    ASSERT_FALSE(w.edit({"big"}, {"zz"}, [&] { return deleteKey(db, {"big", "zz"}); }));
    // A rename onto a taken key changes nothing; a deletion then takes a pair away.
    EXPECT_TRUE(w.edit({"big"}, {"key100009", "key100010"}, [&] {
        return updatePairKey(db, {"big", "key100009"}, "key100010");
    }));
    ASSERT_FALSE(w.edit({"big"}, {"key100009"}, [&] {
        return deleteKey(db, {"big", "key100009"});
    }));
    b.draw();
    EXPECT_EQ(details(), "Buckets: 2|Pairs: 4999");
    // Not busy means that no new count was started; the totals above came from the adjustments.
    EXPECT_FALSE(b.screen->busy());
    // The nested buckets come first, in key order, and then the pairs.
    EXPECT_EQ(b.row(3).substr(0, 20), "    + b2            ");
    EXPECT_EQ(b.row(4).substr(0, 20), "    + key100500/sub ");
    EXPECT_EQ(b.row(5).substr(0, 20), "    key100000: vvvvv");
    // What a fresh count of the file says.
    w.reload();
    const TreeCounts fresh = w.counts({"big"}, std::chrono::hours(1));
    EXPECT_TRUE(fresh.known);
    EXPECT_EQ(fresh.buckets, 2u);
    EXPECT_EQ(fresh.pairs, 4999u);

    // Opening a bucket not yet counted counts it to the end first: its nested buckets
    // come first on screen.
    w.reload();
    // A reload keeps buckets expanded, so it has to be closed here for Enter to open it.
    w.setExpanded({"big"}, false);
    // With no time to spend, drawing cannot finish the count. Enter must then complete it
    // regardless of the budget, as the checks after the key press show.
    w.setStepBudget(std::chrono::microseconds(0));
    b.screen->setCurrentPath({"big"});
    b.draw();
    EXPECT_FALSE(w.counted({"big"}));
    b.pressKey(term::KeyEnter);
    EXPECT_TRUE(w.expanded({"big"}));
    EXPECT_TRUE(w.counted({"big"}));
    EXPECT_EQ(b.row(3).substr(0, 20), "    + b2            ");
}

}  // namespace

namespace {

// Reads the file byte for byte; a file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A damaged leaf met while counting or scrolling is told in the footer once, the count
// stops (no endless recounting between keys) and nothing is written.
TEST(WindowDamage, DamagedLeafIsToldAndNotCountedAgain) {
    testutil::TempDir dir;
    const std::string path = dir.file("d.db");
    {
        auto opened = vorn::Open(path, 0600, nullptr);
        ASSERT_FALSE(opened.err);
        ASSERT_FALSE(opened.value->Update([](vorn::Tx& tx) -> vorn::Error {
            if (auto a = tx.CreateBucket("a"); a.err) return a.err;
            auto b = tx.CreateBucket("b");
            if (b.err) return b.err;
            for (int i = 0; i < 2000; ++i) {
                const std::string k = "key" + std::to_string(100000 + i);
                if (vorn::Error e = b.value->Put(k, std::string(100, 'v'))) return e;
            }
            return {};
        }));
        // Closed before the file is changed from outside, so the damaged bytes are what the next
        // Open finds.
        ASSERT_FALSE(opened.value->Close());
    }
    std::string image = readAll(path);
    const size_t at = image.find("key101500");
    ASSERT_NE(at, std::string::npos);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Rounds down to the start of the 4096-byte page holding the key: an offset of 10000
        // becomes 8192. Overwriting the first bytes there ruins the page header and leaves the
        // pairs after it in place.
        f.seekp(static_cast<std::streamoff>(at / 4096 * 4096));
        f.write(std::string(16, '\xff').data(), 16);
    }
    // Taken again after the damage, as this is the state the file must still have at the end.
    image = readAll(path);
    auto opened = vorn::Open(path, 0600, nullptr);
    ASSERT_FALSE(opened.err);
    {
        Browser b(120, 30, std::make_unique<VornDB>(), opened.value.get());
        b.draw();
        EXPECT_EQ(b.row(29).substr(0, 18), "Press '?' for help");  // not met yet
        b.press(U'j');  // onto b: its members are counted
        // A count that restarted after meeting the damage would use up the 1000 rounds and still
        // be busy, which the next check catches.
        for (int i = 0; i < 1000 && b.screen->busy(); ++i) b.screen->work();
        EXPECT_FALSE(b.screen->busy());
        b.draw();
        EXPECT_EQ(b.row(29).substr(0, 41), "File is damaged, tree may be incomplete: ");
        // A bare "?" means the count was given up, unlike "counting?" for one still under way.
        EXPECT_EQ(b.from(4, 62), "Pairs: ?");
        // Opening it shows what can be read around the damage; moving through it works.
        b.pressKey(term::KeyEnter);
        for (int i = 0; i < 30; ++i) b.pressKey(term::KeyCtrlF);
        b.press(U'G');
        b.press(U'g');
        EXPECT_EQ(b.path(), (Path{"a"}));
        EXPECT_EQ(b.row(29).substr(0, 41), "File is damaged, tree may be incomplete: ");
    }
    ASSERT_FALSE(opened.value->Close());
    EXPECT_EQ(readAll(path), image);
}

}  // namespace

namespace {

// A long export, rename or check shows its progress in the footer, and Esc stops it.
TEST(LongOperations, ProgressInTheFooterAndEscStops) {
    testutil::TempDir dir;
    auto opened = vorn::Open(dir.file("l.db"), 0600, nullptr);
    ASSERT_FALSE(opened.err);
    vorn::DB& db = *opened.value;
    ASSERT_FALSE(db.Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        for (int i = 0; i < 9000; ++i) {
            if (vorn::Error e =
                    b.value->Put("k" + std::to_string(10000 + i), std::string(400, 'v')))
                return e;
        }
        return {};
    }));
    Browser b(100, 20, std::make_unique<VornDB>(), &db);
    // With no delay progress is drawn at once, so the test does not depend on how long the work
    // takes.
    b.screen->setProgressDelay(std::chrono::nanoseconds(0));
    b.draw();
    const std::string out = dir.file("big.json");

    // Export: the footer was drawn with the items done; Esc waiting stops it.
    b.press(U'X');
    b.type(out);
    // Esc is queued before Enter because the export runs inside pressKey; there is no later moment
    // at which the test could send it.
    b.t.pushKey(term::KeyEsc);
    const int flushes = b.t.flushCount();
    b.pressKey(term::KeyEnter);
    // More flushes than before show that the screen was drawn while Enter was being handled. A
    // cancelled export must also leave no file behind.
    EXPECT_GT(b.t.flushCount(), flushes);
    EXPECT_EQ(b.trimmed(19).substr(0, 17), "Export cancelled.");
    EXPECT_NE(::access(out.c_str(), F_OK), 0);

    // Without Esc it runs to the end.
    b.press(U'X');
    b.type(out);
    b.pressKey(term::KeyEnter);
    EXPECT_EQ(b.trimmed(19).substr(0, 25), "Bucket exported to file: ");
    EXPECT_EQ(::access(out.c_str(), F_OK), 0);

    // Rename: Esc while the bucket is copied rolls the whole rename back.
    b.press(U'r');
    b.pressKey(term::KeyCtrlU);
    b.type("moved");
    b.t.pushKey(term::KeyEsc);
    b.pressKey(term::KeyEnter);
    EXPECT_EQ(b.trimmed(19).substr(0, 36), "Cancelled, the file was not changed.");
    // The old bucket must still be there and the new one must not, so a half-done copy would fail
    // one of the two checks.
    EXPECT_EQ(b.model().kind({"big"}), ItemKind::Bucket);
    EXPECT_EQ(b.model().kind({"moved"}), ItemKind::None);
}

}  // namespace
