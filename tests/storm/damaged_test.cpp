// vornview started on damaged files: each one is refused with "Cannot open PATH: ..." and
// status 111, or browsed with the damage named in the footer; never a crash or a hang,
// also when keys that edit the file follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "image_builder.h"
#include "screens/browser.h"
#include "storm_util.h"
#include "term/memory.h"

namespace {

namespace tu = ::testutil;
using storm::TempDir;

// What the file holds: a bucket with branch pages, nested buckets (inline and with pages
// of their own), and a free list with ids on it.
void fill(vorn::DB& db) {
    // Turns an error value into an exception, so that a failed step of the set-up ends the test
    // instead of leaving a file that lacks the shapes the damages look for.
    auto must = [](vorn::Error e) {
        if (e) throw std::runtime_error(std::string(e.message()));
    };
    // The keys run from key-10000 to key-10599, all of one width, so their byte order is their
    // number order. Key, value and a 16-byte element come to 45 bytes, about 27,000 for all 600,
    // which a page of 4096 bytes cannot hold; that is what gives big a branch page.
    must(db.Update([&](vorn::Tx& tx) {
        auto big = tx.CreateBucket("big");
        if (big.err) return big.err;
        for (int i = 0; i < 600; ++i) {
            must(big.value->Put("key-" + std::to_string(10000 + i), std::string(20, 'v')));
        }
        // "sub" sorts after every "key-..." name, so its element follows the pairs in big's
        // leaves. At 22 bytes each, its 300 pairs take about 6,600 bytes and need pages outside
        // the parent's leaf.
        auto sub = big.value->CreateBucket("sub");
        if (sub.err) return sub.err;
        for (int i = 0; i < 300; ++i) must(sub.value->Put("s" + std::to_string(1000 + i), "w"));
        auto small = tx.CreateBucket("small");
        if (small.err) return small.err;
        must(small.value->Put("a", "1"));
        // A single tiny pair keeps this bucket small enough to be stored within the value of its
        // element in small's leaf page.
        auto in = small.value->CreateBucket("inline");
        if (in.err) return in.err;
        return in.value->Put("x", "y");
    }));
    // Deletes every fifth key, 120 of the 600, in a commit of its own, so that pages written by
    // the first commit are replaced and their ids become free. The free-list damages need at least
    // one such id.
    must(db.Update([&](vorn::Tx& tx) {
        for (int i = 0; i < 600; i += 5)
            must(tx.Bucket("big")->Delete("key-" + std::to_string(10000 + i)));
        return vorn::Error();
    }));
}

// Refused and DamageShown are asserted at the end of each run. Either adds no assertion of its
// own, but the checks common to all runs still hold for it.
enum class Expect {
    Refused,      // status 111 with "Cannot open PATH: "
    DamageShown,  // browsed, the footer names the damage
    Either,       // one of the two, or browsed cleanly when the damage is off the tree
};

// One way to break the file. apply edits a copy of the sound image in place, while lay goes on
// describing the image as it was before, so offsets taken from it stay right even after earlier
// writes of the same apply.
struct Damage {
    std::string name;
    Expect expect;
    std::function<void(std::string& img, const tu::Layout& lay)> apply;
};

// The first tree page of the given kind in bucket `bucket` ("" the root bucket).
const tu::PageInfo& pageOf(const tu::Layout& lay, const std::string& bucket, uint16_t kind) {
    const tu::PageInfo* p = lay.find(
        [&](const tu::PageInfo& pi) { return pi.bucket == bucket && (pi.flags & kind) != 0; });
    // Throwing makes a fixture that has lost the wanted page fail the test, where a quiet return
    // would leave the image undamaged.
    if (p == nullptr) throw std::runtime_error("no such page in " + bucket);
    return *p;
}

// Each entry writes raw bytes at offsets worked out from the layout. The lambdas that use meta,
// other or elem capture them by value, because they are called after this function has returned
// and its locals are gone.
std::vector<Damage> damages() {
    auto meta = [](const tu::Layout& lay) {
        return lay.offset(static_cast<uint64_t>(lay.currentMeta));
    };
    // The meta pages are pages 0 and 1, so 1 - currentMeta is the one not in use. This needs
    // currentMeta to be 0 or 1, which the test asserts before any damage is applied.
    auto other = [](const tu::Layout& lay) {
        return lay.offset(static_cast<uint64_t>(1 - lay.currentMeta));
    };
    // Byte offset of element i: a 16-byte page header, then elements of 16 bytes each. For a page
    // at byte 20480, element 2 is at 20480 + 16 + 32 = 20528. In a branch element the key position
    // is at +0 and the child id at +8; in a leaf element the position is at +4, the key size at +8
    // and the value size at +12.
    auto elem = [](const tu::Layout& lay, const tu::PageInfo& p, int i) {
        return lay.offset(p.id) + 16 + 16 * static_cast<size_t>(i);
    };
    return {
        {"truncated to 100 bytes", Expect::Refused,
         [](std::string& img, const tu::Layout&) { img.resize(100); }},
        {"truncated to one page", Expect::Refused,
         [](std::string& img, const tu::Layout& lay) { img.resize(lay.pageSize); }},
        {"truncated to the meta pages", Expect::Either,
         [](std::string& img, const tu::Layout& lay) { img.resize(2 * lay.pageSize); }},
        {"truncated to half", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             // Dividing before multiplying rounds down to a whole page: 101 pages of 4096 bytes
             // are 413,696 bytes, half is 206,848, and the cut falls at 50 pages, 204,800 bytes.
             img.resize(img.size() / 2 / lay.pageSize * lay.pageSize);
         }},
        {"truncated inside a page", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             img.resize(img.size() / 2 / lay.pageSize * lay.pageSize + 100);
         }},
        {"both meta pages' magic flipped", Expect::Refused,
         [=](std::string& img, const tu::Layout& lay) {
             // Both copies are hit, so there is no intact meta page to fall back on. The exclusive
             // or changes the byte whatever it held before.
             img[meta(lay) + tu::metaoff::magic] ^= 0x01;
             img[other(lay) + tu::metaoff::magic] ^= 0x01;
         }},
        {"both meta pages' checksums flipped", Expect::Refused,
         [=](std::string& img, const tu::Layout& lay) {
             img[meta(lay) + tu::metaoff::checksum] ^= 0x40;
             img[other(lay) + tu::metaoff::checksum] ^= 0x40;
         }},
        {"both meta pages' versions wrong", Expect::Refused,
         [=](std::string& img, const tu::Layout& lay) {
             tu::setU(img, meta(lay) + tu::metaoff::version, 4, 3);
             tu::setU(img, other(lay) + tu::metaoff::version, 4, 3);
         }},
        {"current meta's root past the high-water mark", Expect::Either,
         [=](std::string& img, const tu::Layout& lay) {
             tu::setU(img, meta(lay) + tu::metaoff::root, 8, lay.meta.pgid + 5);
             // The checksum is recomputed after the write, so the meta page still passes for valid
             // and the bad root itself has to be dealt with. The other meta page is left intact,
             // which is why more than one outcome is accepted.
             tu::fixMetaChecksum(img, meta(lay));
         }},
        {"current meta's root at a meta page", Expect::Either,
         [=](std::string& img, const tu::Layout& lay) {
             tu::setU(img, meta(lay) + tu::metaoff::root, 8, 0);
             tu::fixMetaChecksum(img, meta(lay));
         }},
        {"current meta's high-water mark huge", Expect::Either,
         [=](std::string& img, const tu::Layout& lay) {
             // With pages of 4096 bytes this mark means 2^72 bytes, more than 64 bits can hold, so
             // a size or offset multiplied out from it would wrap around.
             tu::setU(img, meta(lay) + tu::metaoff::pgid, 8, uint64_t{1} << 60);
             tu::fixMetaChecksum(img, meta(lay));
         }},
        {"current meta's free list past the end", Expect::Either,
         [=](std::string& img, const tu::Layout& lay) {
             tu::setU(img, meta(lay) + tu::metaoff::freelist, 8, lay.meta.pgid + 100);
             tu::fixMetaChecksum(img, meta(lay));
         }},
        {"page size of the meta pages changed", Expect::Either,
         [=](std::string& img, const tu::Layout& lay) {
             // Both meta pages get the same wrong size with valid checksums, so neither
             // contradicts the other. The offsets still come from the real page size, so the
             // second write lands on the second meta page and not at byte 1024.
             for (size_t m : {meta(lay), other(lay)}) {
                 tu::setU(img, m + tu::metaoff::pageSize, 4, 1024);
                 tu::fixMetaChecksum(img, m);
             }
         }},
        {"root page's count huge", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             // 65,535 elements of 16 bytes would take 1,048,560 bytes, so a loop that trusts the
             // count runs far out of the page.
             tu::setU(img, lay.offset(lay.meta.root) + tu::pageoff::count, 2, 0xFFFF);
         }},
        {"branch page's child past the high-water mark", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& b = pageOf(lay, "/big", tu::kBranch);
             tu::setU(img, elem(lay, b, 1) + 8, 8, lay.meta.pgid + 7);
         }},
        {"branch page's child is itself", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& b = pageOf(lay, "/big", tu::kBranch);
             // Makes a cycle: a walk that follows children without noticing a repeated page would
             // never reach a leaf.
             tu::setU(img, elem(lay, b, 0) + 8, 8, b.id);
         }},
        {"branch page's key position past the page", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& b = pageOf(lay, "/big", tu::kBranch);
             // The position counts from the start of the element, not of the page, so this points
             // about 2 GiB further on.
             tu::setU(img, elem(lay, b, 0), 4, 0x7FFFFFF0);
         }},
        {"branch page's flags garbage", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& b = pageOf(lay, "/big", tu::kBranch);
             tu::setU(img, lay.offset(b.id) + tu::pageoff::flags, 2, 0x40);
         }},
        {"branch page's count huge", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& b = pageOf(lay, "/big", tu::kBranch);
             tu::setU(img, lay.offset(b.id) + tu::pageoff::count, 2, 0xFFF0);
         }},
        {"leaf page's key size huge", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& l = pageOf(lay, "/big", tu::kLeaf);
             // Chosen near the top of 32 bits so that a sum can wrap: position 1000 plus
             // 4,294,967,040 is 744 in 32-bit arithmetic, which looks as if it lay inside the
             // page.
             tu::setU(img, elem(lay, l, 2) + 8, 4, 0xFFFFFF00);
         }},
        {"leaf page's value size past the page", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& l = pageOf(lay, "/big/sub", tu::kLeaf);
             tu::setU(img, elem(lay, l, 0) + 12, 4, 3 * lay.pageSize);
         }},
        {"leaf page's flags cleared", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& l = pageOf(lay, "/big", tu::kLeaf);
             tu::setU(img, lay.offset(l.id) + tu::pageoff::flags, 2, 0);
         }},
        {"leaf page's overflow huge", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& l = pageOf(lay, "/big", tu::kLeaf);
             tu::setU(img, lay.offset(l.id) + tu::pageoff::overflow, 4, 0x7FFFFFFF);
         }},
        {"nested bucket's root is the root page", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             // The element of "sub" in big's leaf pages: its value starts with the root id.
             for (const auto& [id, p] : lay.pages) {
                 // The element can be in any of big's leaves, so all of them are searched and not
                 // just the first.
                 if (p.bucket != "/big" || !(p.flags & tu::kLeaf)) continue;
                 for (size_t i = 0; i < p.keys.size(); ++i) {
                     if (p.keys[i] != "sub") continue;
                     const size_t e = elem(lay, p, static_cast<int>(i));
                     // The value follows the key directly: an element at byte 20528 with position
                     // 500 and key size 3 has its value at 21031.
                     const size_t value = e + tu::getU(img, e + 4, 4) + tu::getU(img, e + 8, 4);
                     // The root page lists big, which holds sub, so opening sub leads back to the
                     // top and the tree has no end.
                     tu::setU(img, value, 8, lay.meta.root);
                     return;
                 }
             }
             // Reached only when no leaf lists the key; returning here would pass off an undamaged
             // file as a damaged one.
             throw std::runtime_error("no sub element");
         }},
        {"inline bucket's count huge", Expect::DamageShown,
         [=](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& l = pageOf(lay, "/small", tu::kLeaf);
             for (size_t i = 0; i < l.keys.size(); ++i) {
                 if (l.keys[i] != "inline") continue;
                 const size_t e = elem(lay, l, static_cast<int>(i));
                 const size_t value = e + tu::getU(img, e + 4, 4) + tu::getU(img, e + 8, 4);
                 // An inline bucket's value is a 16-byte bucket header followed by a small page,
                 // whose count is 2 bytes at offset 10. The new count claims 16,384 elements,
                 // 262,144 bytes of them, in a bucket that holds one pair.
                 tu::setU(img, value + 16 + 10, 2, 0x4000);
                 return;
             }
             throw std::runtime_error("no inline element");
         }},
        {"free list's count huge", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             // The highest count that is still taken literally: 65,534 ids of 8 bytes, 524,272
             // bytes in all.
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::count, 2, 0xFFFE);
         }},
        {"free list's escaped count huge", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             // A count of 0xFFFF says that the real count is in the first 8 bytes of the body.
             // 2^40 ids of 8 bytes would be 8 TiB, so memory must not be reserved on the word of
             // this number.
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::count, 2, 0xFFFF);
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::body, 8, uint64_t{1} << 40);
         }},
        {"free list holds a meta page", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             // Overwrites the first id on the list, which is at the start of the body as long as
             // the count is not the escaped 0xFFFF.
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::body, 8, 1);
         }},
        {"free list holds the root page", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             // The page is now both in use and free, so a commit that took it from the list would
             // write over the live root.
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::body, 8, lay.meta.root);
         }},
        {"free list holds a leaf page of another bucket", Expect::DamageShown,
         [](std::string& img, const tu::Layout& lay) {
             const tu::PageInfo& l = pageOf(lay, "/big", tu::kLeaf);
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::body, 8, l.id);
         }},
        {"free list holds ids past the high-water mark", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::body, 8, lay.meta.pgid + 3);
         }},
        {"free-list page's overflow huge", Expect::Either,
         [](std::string& img, const tu::Layout& lay) {
             tu::setU(img, lay.offset(lay.meta.freelist) + tu::pageoff::overflow, 4, 0x40000000);
         }},
    };
}

// What one run left behind. The loop fills loadProblem, footer and the two checks, so they stay
// empty when it is not entered.
struct Outcome {
    int status = -1;
    std::string out, err;
    std::string loadProblem;
    std::string footer;                   // the last row of the first draw
    std::string checkBefore, checkAfter;  // the file's consistency check around the edit keys
};

term::Event charKey(char32_t c) {
    return term::Event{.type = term::EventType::Key, .ch = c};
}
term::Event key(term::Key k) {
    return term::Event{.type = term::EventType::Key, .key = k};
}

// Runs vornview on file; the loop draws the browser, then presses keys that open, insert
// and delete items, and reloads.
Outcome runOn(const std::string& file) {
    Outcome r;
    std::ostringstream out, err;
    StartupEnv env;
    // The streams are locals held by pointer; that works because runVornview returns before they
    // go out of scope.
    env.out = &out;
    env.err = &err;
    env.makeTerminal = [] { return std::make_unique<term::MemoryTerminal>(100, 30); };
    // Stands in for the interactive loop. It captures r by reference and runs inside the
    // runVornview call, where app and its open file are still alive.
    env.runLoop = [&](term::Terminal& t, AppState& app, const Style& style) {
        BrowserScreen b(t, app);
        auto& mt = dynamic_cast<term::MemoryTerminal&>(t);
        // Damage is told when a read meets it: keep the first problem told, and the footer
        // it shows in once no other message stands in front of it.
        auto draw = [&] {
            layoutAndDrawScreen(t, b, style);
            // Tested after every draw, since the problem may first be met at any key. The empty
            // test on r.loadProblem makes this happen once, so later problems do not replace the
            // first; on a sound file the footer stays empty.
            if (r.loadProblem.empty() && !app.loadProblem.empty()) {
                r.loadProblem = app.loadProblem;
                b.clearMessage();
                layoutAndDrawScreen(t, b, style);
                r.footer = mt.row(mt.height() - 1);
            }
        };
        draw();
        // Taken after the first draw and before the first key, so that violations already in the
        // file are not blamed on the edits.
        if (app.db != nullptr) r.checkBefore = storm::checkFile(*app.db);
        // A fixed sequence, the same for each file. The run on the sound file asserts that it
        // changes the tree, and a change to the keys has to keep that true.
        const std::vector<term::Event> keys = {
            key(term::KeyEnter), charKey('j'),        key(term::KeyEnter), charKey('G'),
            charKey('l'),        charKey('g'),        charKey('p'),        charKey('n'),
            key(term::KeyEnter), charKey('v'),        key(term::KeyEnter), charKey('b'),
            charKey('z'),        key(term::KeyEnter), charKey('j'),        charKey('D'),
            charKey('y'),        key(term::KeyCtrlR), key(term::KeyEsc)};
        for (const term::Event& e : keys) {
            // A result of ExitScreenIndex or more asks to leave, so nothing is drawn after it; the
            // check below the loop still runs.
            if (b.handleKeyEvent(e) >= ExitScreenIndex) break;
            draw();
        }
        if (app.db != nullptr) r.checkAfter = storm::checkFile(*app.db);
    };
    const std::vector<std::string> args = {file};
    r.status = runVornview(args, env);
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(DamagedFiles, RefusedOrBrowsedWithTheDamageNamed) {
    TempDir dir;
    const std::string good = dir.file("good.db");
    {
        auto opened = vorn::Open(good, 0600, nullptr);
        ASSERT_FALSE(opened.err) << opened.err.message();
        fill(*opened.value);
        ASSERT_FALSE(opened.value->Close());
    }
    // Read after the file is closed and before the run on good.db, which edits it. Every damage
    // therefore starts from the same untouched bytes, and the layout matches them.
    const std::string img = tu::readFile(good);
    const tu::Layout lay = tu::readLayout(img, static_cast<uint32_t>(tu::osPageSize()));
    ASSERT_GE(lay.currentMeta, 0);
    // The branch-page damages all look for this page; asserting it here gives a plain failure
    // before any run starts.
    ASSERT_NE(lay.find([](const tu::PageInfo& p) {
        return p.bucket == "/big" && (p.flags & tu::kBranch);
    }),
              nullptr);
    ASSERT_FALSE(lay.freeIds.empty());

    // On the sound file the keys below do change it: the damaged runs exercise edits too.
    {
        storm::Tree before, after;
        {
            auto db = vorn::Open(good, 0600, nullptr);
            ASSERT_FALSE(db.err);
            ASSERT_FALSE(storm::readFileTree(*db.value, before));
            ASSERT_FALSE(db.value->Close());
        }
        // The control run. The tree is read before and after through separate handles, each closed
        // again, because runOn opens the file by its path.
        const Outcome clean = runOn(good);
        EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
        EXPECT_EQ(clean.loadProblem, "");
        EXPECT_EQ(clean.checkAfter, "");
        auto db = vorn::Open(good, 0600, nullptr);
        ASSERT_FALSE(db.err);
        ASSERT_FALSE(storm::readFileTree(*db.value, after));
        ASSERT_FALSE(db.value->Close());
        EXPECT_NE(storm::firstDifference(before, after), "");
    }
    int refused = 0, shown = 0, cleanRuns = 0;
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each damage, written over the same bad.db, so neither an earlier damage
        // nor the edits of an earlier run carry over.
        std::string bad = img;
        d.apply(bad, lay);
        const std::string file = dir.file("bad.db");
        tu::writeFile(file, bad);
        const Outcome r = runOn(file);
        const bool isRefused = r.status == 111;
        // Status 0 without a problem counts as a clean run; any status other than 0 and 111 stops
        // the test at the assertion below.
        const bool isShown = r.status == 0 && !r.loadProblem.empty();
        if (isRefused) {
            ++refused;
            // rfind with position 0 tests for a prefix. Exactly one newline means that the refusal
            // is a single line.
            EXPECT_EQ(r.out.rfind("Cannot open ", 0), 0u) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        } else {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            if (isShown) {
                ++shown;
                // Damage met while reading, a file that would refuse every edit, or a newest
                // state outside the file shown at the older one.
                EXPECT_TRUE(
                    r.loadProblem.rfind("File is damaged, tree may be incomplete: ", 0) == 0 ||
                    r.loadProblem.rfind("File is damaged: the file fails its consistency "
                                        "check (",
                                        0) == 0 ||
                    r.loadProblem.rfind("File is damaged: the newest state (transaction ", 0) == 0)
                    << r.loadProblem;
                EXPECT_NE(r.footer.find("File is damaged"), std::string::npos) << r.footer;
            } else {
                ++cleanRuns;
            }
        }
        // Edits never make a file worse: no violation after them that was not there before.
        {
            std::istringstream after(r.checkAfter);
            for (std::string line; std::getline(after, line);) {
                // The newline is part of the search so that a violation matches only up to its
                // end: "page 1" would otherwise be found in "page 12".
                EXPECT_NE(r.checkBefore.find(line + "\n"), std::string::npos)
                    << "new after the edits: " << line << "\nbefore:\n"
                    << r.checkBefore;
            }
        }
        if (d.expect == Expect::Refused) {
            EXPECT_TRUE(isRefused) << r.out << r.loadProblem;
        }
        if (d.expect == Expect::DamageShown) {
            EXPECT_TRUE(isShown) << r.status << r.out << r.loadProblem;
        }
        // Setting the variable to any value prints each outcome, which shows how the damages
        // marked Either turned out.
        if (std::getenv("VORN_DAMAGE_VERBOSE")) {
            std::printf("%-48s status %d  %s%s\n    check before: %s\n    check after: %s\n",
                        d.name.c_str(), r.status, r.out.c_str(), r.loadProblem.c_str(),
                        r.checkBefore.c_str(), r.checkAfter.c_str());
        }
    }
    std::printf("damaged files: %d refused, %d browsed with the damage shown, %d browsed clean\n",
                refused, shown, cleanRuns);
}

}  // namespace
