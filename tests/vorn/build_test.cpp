// Bulk building: files written in one pass must check clean and read back as given.
#include "vorn/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vorn/internal/page.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using Kind = BuildItem::Kind;

// A tree as the walk a build reads: pairs, bucket openings (with sequence) and closings.
struct Step {
    Kind kind;
    std::string key, value;
    uint64_t sequence = 0;
    friend bool operator==(const Step&, const Step&) = default;
};

std::ostream& operator<<(std::ostream& o, const Step& s) {
    static const char* names[] = {"pair", "begin", "end", "done", "leaf"};
    return o << names[static_cast<int>(s.kind)] << " " << s.key.size() << "B key " << s.value.size()
             << "B value seq " << s.sequence;
}

// Yields the steps; an error in place of the step at failAt.
class Steps : public BuildSource {
  public:
    explicit Steps(const std::vector<Step>& steps, size_t failAt = SIZE_MAX, bool stable = false)
        : steps_(steps), failAt_(failAt), stable_(stable) {}
    // The steps outlive the build; told or not, the file must come out the same.
    bool stableViews() const override { return stable_; }
    Error next(BuildItem& it) override {
        if (at_ == failAt_) return Error::make("the source failed");
        if (at_ == steps_.size()) {
            it.kind = Kind::Done;
            return {};
        }
        const Step& s = steps_[at_++];
        it.kind = s.kind;
        it.key = s.key;
        it.value = s.value;
        it.sequence = s.sequence;
        return {};
    }
    uint64_t rootSequence() override { return 7; }

  private:
    const std::vector<Step>& steps_;
    size_t failAt_;
    bool stable_;
    size_t at_ = 0;
};

// The tree of the file's newest state read back through the engine, root pairs included,
// with an explicit stack so that deep files read too.
std::vector<Step> walkAll(DB& db) {
    std::vector<Step> out;
    EXPECT_FALSE(db.View([&](Tx& tx) -> Error {
        struct Level {
            Bucket* b;  // null at the top level
            Cursor c;
            bool started;
        };
        std::vector<Level> stack{{nullptr, tx.Cursor(), false}};
        while (!stack.empty()) {
            Level& l = stack.back();
            auto [k, v] = l.started ? l.c.Next() : l.c.First();
            l.started = true;
            if (k.isNull()) {
                if (Error e = l.c.Err()) return e;
                stack.pop_back();
                if (!stack.empty()) out.push_back({Kind::End, "", "", 0});
                continue;
            }
            if (!v.isNull()) {
                out.push_back({Kind::Pair, k.str(), v.str(), 0});
                continue;
            }
            Bucket* sub = l.b ? l.b->SubBucket(k.view()) : tx.Bucket(k.view());
            if (!sub) return Error::make("nested bucket unreadable");
            out.push_back({Kind::Begin, k.str(), "", sub->Sequence()});
            stack.push_back({sub, sub->Cursor(), false});
        }
        return tx.Err();
    }));
    return out;
}

// The walk of a file built from steps, which hold no pairs at the top level.
std::vector<Step> readBack(DB& db) {
    std::vector<Step> out = walkAll(db);
    size_t depth = 0;
    for (const Step& s : out) {
        if (s.kind == Kind::Pair) {
            EXPECT_GT(depth, 0u) << "a pair at the top level";
        }
        if (s.kind == Kind::Begin) ++depth;
        if (s.kind == Kind::End) --depth;
    }
    return out;
}

// Buckets of the walk that the engine would keep inline at page size P: one leaf, no
// bucket inside, a page image of at most P / 4 bytes.
size_t inlineBuckets(const std::vector<Step>& steps, size_t P) {
    struct Open {
        size_t bytes = 16;
        bool nested = false;
    };
    std::vector<Open> open{Open{}};
    size_t n = 0;
    for (const Step& s : steps) {
        if (s.kind == Kind::Pair) open.back().bytes += 16 + s.key.size() + s.value.size();
        if (s.kind == Kind::Begin) {
            open.back().nested = true;
            open.push_back(Open{});
            // Its element in the parent: counted when it closes.
            open.back().bytes = 16;
        }
        if (s.kind == Kind::End) {
            const Open o = open.back();
            open.pop_back();
            const bool inl = !o.nested && o.bytes <= P / 4;
            n += inl;
            // The parent's size does not matter past nesting: it has a bucket.
        }
    }
    return n;
}

// A random tree: buckets (empty, small enough to be inline, large), pairs with empty,
// binary and multi-page values, nested to a few levels.
std::vector<Step> randomTree(std::mt19937_64& rng, size_t pairs, size_t P) {
    std::vector<Step> out;
    auto value = [&]() -> std::string {
        switch (rng() % 16) {
            case 0:
                return "";
            case 1:
                return std::string(P * (1 + rng() % 3) + rng() % P, 'L');  // runs on
            case 2:
                return std::string(P / 2 + rng() % P, 'M');
            default: {
                std::string v(rng() % 120, '\0');
                for (char& c : v) c = static_cast<char>(rng());
                return v;
            }
        }
    };
    // Fills one bucket with n entries, keys ascending; buckets wait on a stack.
    struct Todo {
        size_t left, next, depth;
    };
    // Entries in all, so that nested buckets do not multiply past the size asked for.
    size_t budget = pairs + pairs / 4;
    const size_t tops = 1 + rng() % 4;
    for (size_t t = 0; t < tops; ++t) {
        out.push_back({Kind::Begin, "top" + std::to_string(t), "", rng() % 3});
        std::vector<Todo> stack{{pairs / tops + rng() % 3, 0, 1}};
        while (!stack.empty()) {
            Todo& d = stack.back();
            if (d.left == 0 || budget == 0) {
                stack.pop_back();
                out.push_back({Kind::End, "", "", 0});
                continue;
            }
            --d.left;
            --budget;
            // Keys sort by their running number, all of the same width; binary bytes after it.
            std::string k = "b" + std::to_string(100000 + d.next++);
            if (rng() % 4 == 0) k += std::string(1 + rng() % 40, static_cast<char>(rng() % 256));
            if (d.depth < 5 && rng() % 25 == 0) {
                const size_t size = rng() % 3 == 0 ? 0 : rng() % 2 ? 1 + rng() % 6 : rng() % 400;
                const size_t depth = d.depth + 1;
                out.push_back({Kind::Begin, k, "", rng() % 2 ? 0 : rng()});
                stack.push_back({size, 0, depth});
                continue;
            }
            out.push_back({Kind::Pair, k + (rng() % 3 ? "" : "x"), value(), 0});
        }
    }
    return out;
}

// A leaf page image of P bytes holding pairs (flags per element, 0 for a pair).
std::string leafImage(size_t P, const std::vector<std::pair<std::string, std::string>>& pairs,
                      uint32_t flags = 0) {
    std::string img(P, '\0');
    char* p = img.data();
    st16(p + 8, leafPageFlag);
    st16(p + 10, static_cast<uint16_t>(pairs.size()));
    size_t at = pageHeaderSize + leafPageElementSize * pairs.size();
    for (size_t i = 0; i < pairs.size(); ++i) {
        char* e = p + pageHeaderSize + leafPageElementSize * i;
        st32(e, flags);
        st32(e + 4, static_cast<uint32_t>(at - (pageHeaderSize + leafPageElementSize * i)));
        st32(e + 8, static_cast<uint32_t>(pairs[i].first.size()));
        st32(e + 12, static_cast<uint32_t>(pairs[i].second.size()));
        img.replace(at, pairs[i].first.size(), pairs[i].first);
        img.replace(at + pairs[i].first.size(), pairs[i].second.size(), pairs[i].second);
        at += pairs[i].first.size() + pairs[i].second.size();
    }
    return img;
}

// Every pair and bucket of the newest state, root pairs included, one line each.
std::vector<std::string> everything(DB& db) {
    std::vector<std::string> out;
    std::vector<std::string> path{""};
    for (const Step& s : walkAll(db)) {
        if (s.kind == Kind::End) {
            path.pop_back();
            continue;
        }
        const std::string at = path.back() + "/" + s.key;
        if (s.kind == Kind::Pair) {
            out.push_back(at + "=" + s.value);
            continue;
        }
        out.push_back(at + "/ seq " + std::to_string(s.sequence));
        path.push_back(at);
    }
    return out;
}

class BulkBuild : public ::testing::Test {
  protected:
    std::string path(const std::string& name) { return dir_.file(name); }

    // Builds steps into name, checks the file clean and reads it back.
    void buildAndCompare(const std::vector<Step>& steps, int P, const std::string& name,
                         bool stable = false) {
        BuildOptions o;
        o.PageSize = P;
        o.WriteBytes = static_cast<size_t>(P) * 8;  // many writes, several at once
        BuildFigures fig;
        Steps src(steps, SIZE_MAX, stable);
        ASSERT_FALSE(vorn::Build(src, path("." + name + ".tmp"), path(name), 0600, o, &fig));
        EXPECT_FALSE(std::filesystem::exists(path("." + name + ".tmp")));
        EXPECT_EQ(std::filesystem::file_size(path(name)), fig.pages * static_cast<uint64_t>(P));

        // Pages lie one after another; no branch page has a single child, which the
        // engine's merging of underfilled pages could not handle.
        {
            std::ifstream f(path(name), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
            for (uint64_t id = 2; id < fig.pages;) {
                const char* p = bytes.data() + id * static_cast<uint64_t>(P);
                ASSERT_EQ(pageId(p), id);
                if (pageFlags(p) == branchPageFlag) {
                    EXPECT_GE(pageCount(p), 2u) << "page " << id;
                }
                id += pageOverflow(p) + 1u;
            }
        }
        const Inspection in = Inspect(path(name));
        last_ = in.figures;
        EXPECT_EQ(in.error, "");
        for (const Finding& f : in.findings) ADD_FAILURE() << f.text;
        EXPECT_EQ(in.figures.pageSize, static_cast<uint32_t>(P));
        EXPECT_EQ(in.figures.freePages, 0u);
        EXPECT_EQ(in.figures.unreachablePages, 0u);
        EXPECT_EQ(in.figures.inlineBuckets, inlineBuckets(steps, static_cast<size_t>(P)));
        const size_t pairs = static_cast<size_t>(std::count_if(
            steps.begin(), steps.end(), [](const Step& s) { return s.kind == Kind::Pair; }));
        EXPECT_EQ(in.figures.pairs, pairs);
        EXPECT_EQ(fig.pairs, pairs);

        auto r = Open(path(name), 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        std::vector<Error> problems;
        ASSERT_FALSE(r.value->View([&](Tx& tx) -> Error {
            problems = tx.Check();
            return {};
        }));
        for (const Error& e : problems) ADD_FAILURE() << e.message();
        const std::vector<Step> back = readBack(*r.value);
        ASSERT_EQ(back.size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i) ASSERT_EQ(back[i], steps[i]) << "step " << i;

        // The engine goes on writing the file: a change deep in it commits and checks.
        ASSERT_FALSE(r.value->Update([](Tx& tx) -> Error {
            auto b = tx.CreateBucket("zz-after");
            return b.err ? b.err : b.value->Put("k", "v");
        }));
        ASSERT_FALSE(r.value->View([&](Tx& tx) -> Error {
            problems = tx.Check();
            return {};
        }));
        for (const Error& e : problems) ADD_FAILURE() << "after a commit: " << e.message();
        ASSERT_FALSE(r.value->Close());
    }

    ::testutil::TempDir dir_{"vorn-build"};
    Figures last_;  // of the file built last
};

TEST_F(BulkBuild, RandomTreesCheckCleanAndReadBackAsGiven) {
    struct Case {
        size_t pairs;
        int pageSize;
        uint64_t seed;
    };
    const Case cases[] = {
        {0, 4096, 1},   {1, 4096, 2},    {7, 1024, 3},    {60, 1024, 4},   {300, 4096, 5},
        {900, 1024, 6}, {2500, 4096, 7}, {4000, 1024, 8}, {6000, 8192, 9}, {3000, 65536, 10},
    };
    Figures seen;
    for (const Case& c : cases) {
        SCOPED_TRACE("pairs " + std::to_string(c.pairs) + ", page " + std::to_string(c.pageSize) +
                     ", seed " + std::to_string(c.seed));
        std::mt19937_64 rng(c.seed);
        const std::vector<Step> steps = randomTree(rng, c.pairs, static_cast<size_t>(c.pageSize));
        buildAndCompare(steps, c.pageSize, "t" + std::to_string(c.seed) + ".vorn", c.seed % 2 == 0);
        seen.inlineBuckets += last_.inlineBuckets;
        seen.overflowPages += last_.overflowPages;
        seen.branchPages += last_.branchPages;
        seen.nestingDepth = std::max(seen.nestingDepth, last_.nestingDepth);
    }
    // The trees reached what they are for.
    EXPECT_GT(seen.inlineBuckets, 5u);
    EXPECT_GT(seen.overflowPages, 20u);
    EXPECT_GT(seen.branchPages, 10u);
    EXPECT_GE(seen.nestingDepth, 3u);
}

// Shapes the random trees reach rarely: nothing at all, empty and inline buckets only,
// one bucket whose leaves fill several branch levels, long keys in branches, values of
// exactly the sizes where a page is full.
TEST_F(BulkBuild, EdgeShapes) {
    const int P = 1024;
    std::vector<std::pair<std::string, std::vector<Step>>> shapes;
    shapes.push_back({"nothing", {}});
    shapes.push_back({"empty buckets",
                      {{Kind::Begin, "a", "", 0},
                       {Kind::End, "", "", 0},
                       {Kind::Begin, "b", "", 9},
                       {Kind::Begin, "c", "", 0},
                       {Kind::End, "", "", 0},
                       {Kind::End, "", "", 0}}});
    {
        std::vector<Step> s{{Kind::Begin, "big", "", 0}};
        for (int i = 0; i < 20000; ++i)
            s.push_back({Kind::Pair, "key" + std::to_string(100000 + i), "v", 0});
        s.push_back({Kind::End, "", "", 0});
        shapes.push_back({"three levels", s});
    }
    {
        std::vector<Step> s{{Kind::Begin, "long", "", 0}};
        for (int i = 0; i < 300; ++i)
            s.push_back({Kind::Pair, std::to_string(100 + i) + std::string(700, 'k'), "v", 0});
        for (int i = 0; i < 3; ++i)
            s.push_back({Kind::Pair, "z" + std::to_string(i) + std::string(5000, 'k'), "v", 0});
        s.push_back({Kind::End, "", "", 0});
        shapes.push_back({"long keys", s});
    }
    {
        std::vector<Step> s{{Kind::Begin, "edges", "", 0}};
        // An element of 1024 - 16 - 1 bytes just fits a page; one more byte runs on.
        for (size_t extra : {size_t{0}, size_t{1}, size_t{2}}) {
            const size_t v = static_cast<size_t>(P) - 16 - 16 - 2 - 2 + extra;
            s.push_back({Kind::Pair, "e" + std::to_string(extra), std::string(v, 'e'), 0});
        }
        // A bucket just inline, and one just not.
        for (size_t extra : {size_t{0}, size_t{1}}) {
            s.push_back({Kind::Begin, "i" + std::to_string(extra), "", 0});
            s.push_back({Kind::Pair, "k", std::string(P / 4 - 16 - 16 - 1 + extra, 'i'), 0});
            s.push_back({Kind::End, "", "", 0});
        }
        s.push_back({Kind::End, "", "", 0});
        shapes.push_back({"page and inline edges", s});
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].first);
        buildAndCompare(shapes[i].second, P, std::to_string(i) + ".vorn", i % 2 == 0);
    }
    // Leaves are filled whole: the big bucket's pages hold almost all they can.
    const Inspection in = Inspect(path("2.vorn"));
    EXPECT_GT(static_cast<double>(in.figures.usedBytes),
              0.95 * static_cast<double>(in.figures.pagedBytes));
    EXPECT_GE(in.figures.treeDepth, 3u);
}

TEST_F(BulkBuild, TenThousandLevelsDeep) {
    std::vector<Step> steps;
    for (size_t i = 0; i < MaxBucketNesting; ++i) {
        steps.push_back({Kind::Begin, "level" + std::to_string(i), "", 0});
        if (i % 1000 == 0) steps.push_back({Kind::Pair, "aside", std::string(i / 10, 'a'), 0});
    }
    steps.push_back({Kind::Pair, "bottom", "v", 0});
    for (size_t i = 0; i < MaxBucketNesting; ++i) steps.push_back({Kind::End, "", "", 0});
    buildAndCompare(steps, 4096, "deep.vorn");
    EXPECT_EQ(Inspect(path("deep.vorn")).figures.nestingDepth, MaxBucketNesting);

    // One level more is refused, and nothing is left behind.
    steps.insert(steps.begin(), Step{Kind::Begin, "over", "", 0});
    steps.push_back({Kind::End, "", "", 0});
    Steps src(steps);
    Error e = vorn::Build(src, path(".over.tmp"), path("over.vorn"), 0600);
    EXPECT_EQ(e.message(),
              "buckets nested deeper than " + std::to_string(MaxBucketNesting) + " levels");
    EXPECT_FALSE(std::filesystem::exists(path(".over.tmp")));
    EXPECT_FALSE(std::filesystem::exists(path("over.vorn")));
}

// Counts the whole leaf pages a source hands on.
class CountingLeaves : public BuildSource {
  public:
    explicit CountingLeaves(BuildSource& s) : s_(s) {}
    Error next(BuildItem& it) override {
        Error e = s_.next(it);
        if (!e && it.kind == Kind::Leaf) ++leaves;
        return e;
    }
    bool stableViews() const override { return s_.stableViews(); }
    uint64_t rootSequence() override { return s_.rootSequence(); }
    size_t leaves = 0;

  private:
    BuildSource& s_;
};

std::string fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A transaction's tree copied: leaves partly filled whole (built) and partly not
// (rewritten by commits), root pairs, inline, empty and nested buckets, values over
// several pages. The copy reads back the same, checks clean, keeps the sequences and has
// no free pages; a copy of the copy, its leaves taken whole, is the same file byte for
// byte.
TEST_F(BulkBuild, CopiesATransactionsTree) {
    const int P = 4096;
    std::mt19937_64 rng(11);
    const std::vector<Step> steps = randomTree(rng, 4000, P);
    {
        Steps src(steps);
        BuildOptions o;
        o.PageSize = P;
        ASSERT_FALSE(vorn::Build(src, path(".src.tmp"), path("src.vorn"), 0600, o));
    }
    auto r = Open(path("src.vorn"), 0600);
    ASSERT_FALSE(r.err) << r.err.message();
    DB& db = *r.value;
    ASSERT_FALSE(db.Update([&](Tx& tx) -> Error {
        for (int i = 0; i < 200; ++i) {
            if (Error e = tx.Put("r" + std::to_string(1000 + i), std::string(40, 'r'))) return e;
        }
        Bucket* top = tx.Bucket("top0");
        if (!top) return Error::make("no top0");
        std::vector<std::string> keys;
        (void)top->ForEach([&](Bytes k, Bytes v) -> Error {
            if (!v.isNull()) keys.push_back(k.str());
            return {};
        });
        // Holes in the middle of the bucket and new pairs among them.
        for (size_t i = keys.size() / 4; i < keys.size() / 2; i += 3) {
            if (Error e = top->Delete(keys[i])) return e;
            if (Error e = top->Put(keys[i] + "+", std::string(rng() % 200, 'n'))) return e;
        }
        auto sub = top->CreateBucket("zz-written");
        if (sub.err) return sub.err;
        for (int i = 0; i < 500; ++i) {
            if (Error e = sub.value->Put(std::to_string(5000 - i),
                                         std::string(static_cast<size_t>(i % 90), 'w')))
                return e;
        }
        return {};
    }));
    const std::vector<std::string> want = everything(db);

    auto copy = [&](DB& from, const std::string& name, size_t* leaves, int pageSize) {
        Error e = from.View([&](Tx& tx) -> Error {
            TxSource src(tx);
            CountingLeaves counted(src);
            BuildOptions o;
            o.PageSize = pageSize;
            Error built = vorn::Build(counted, path("." + name + ".tmp"), path(name), 0600, o);
            *leaves = counted.leaves;
            return built;
        });
        ASSERT_FALSE(e) << e.message();
    };
    size_t leaves1 = 0, leaves2 = 0;
    copy(db, "copy1.vorn", &leaves1, P);
    ASSERT_FALSE(db.Close());

    const Inspection in = Inspect(path("copy1.vorn"));
    EXPECT_EQ(in.error, "");
    for (const Finding& f : in.findings) ADD_FAILURE() << f.text;
    EXPECT_EQ(in.figures.freePages, 0u);
    EXPECT_LT(std::filesystem::file_size(path("copy1.vorn")),
              std::filesystem::file_size(path("src.vorn")));
    const std::string bytes1 = fileBytes(path("copy1.vorn"));
    EXPECT_EQ(meta::load(bytes1.data() + pageHeaderSize).root.sequence, 7u);

    auto c1 = Open(path("copy1.vorn"), 0600);
    ASSERT_FALSE(c1.err) << c1.err.message();
    EXPECT_EQ(everything(*c1.value), want);
    copy(*c1.value, "copy2.vorn", &leaves2, P);
    // Into other page sizes: no page is taken whole where it does not fit.
    for (int other : {1024, 16384}) {
        size_t ignored = 0;
        const std::string name = "copy-" + std::to_string(other) + ".vorn";
        copy(*c1.value, name, &ignored, other);
        auto o = Open(path(name), 0600);
        ASSERT_FALSE(o.err) << o.err.message();
        EXPECT_EQ(everything(*o.value), want) << other;
        const Inspection oi = Inspect(path(name));
        EXPECT_EQ(oi.figures.pageSize, static_cast<uint32_t>(other));
        for (const Finding& f : oi.findings) ADD_FAILURE() << other << ": " << f.text;
        ASSERT_FALSE(o.value->Close());
    }
    ASSERT_FALSE(c1.value->Close());
    EXPECT_GT(leaves1, 0u);
    EXPECT_GT(leaves2, leaves1 / 2);
    EXPECT_EQ(fileBytes(path("copy2.vorn")), bytes1);
}

// A walk the file could not hold, or a source that fails: an error and no file.
TEST_F(BulkBuild, RefusesBadWalksAndLeavesNoFile) {
    const std::string big(MaxKeySize + 1, 'k');
    struct Case {
        std::string name;
        std::vector<Step> steps;
        size_t failAt;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"keys out of order",
         {{Kind::Begin, "a", "", 0}, {Kind::Pair, "k2", "v", 0}, {Kind::Pair, "k1", "v", 0}},
         SIZE_MAX,
         "build: keys out of order"},
        {"the same key twice",
         {{Kind::Begin, "a", "", 0}, {Kind::End, "", "", 0}, {Kind::Begin, "a", "", 0}},
         SIZE_MAX,
         "build: keys out of order"},
        {"out of order across a written page",
         {{Kind::Begin, "a", "", 0},
          {Kind::Pair, "k5", std::string(3000, 'v'), 0},
          {Kind::Pair, "k4", "v", 0}},
         SIZE_MAX,
         "build: keys out of order"},
        {"empty key",
         {{Kind::Begin, "a", "", 0}, {Kind::Pair, "", "v", 0}},
         SIZE_MAX,
         "build: empty key"},
        {"key too large",
         {{Kind::Begin, "a", "", 0}, {Kind::Pair, big, "v", 0}},
         SIZE_MAX,
         "build: key too large"},
        {"end with nothing open",
         {{Kind::End, "", "", 0}},
         SIZE_MAX,
         "build: end of a bucket that is not open"},
        {"done inside a bucket",
         {{Kind::Begin, "a", "", 0}},
         SIZE_MAX,
         "build: the tree ended inside a bucket"},
        {"a leaf image that is not a leaf page",
         {{Kind::Begin, "a", "", 0}, {Kind::Leaf, "", std::string(1024, '\0'), 0}},
         SIZE_MAX,
         "build: leaf page 0: not a leaf page"},
        {"a leaf image element outside its page",
         {{Kind::Begin, "a", "", 0},
          {Kind::Leaf, "", leafImage(1024, {{"k1", "v"}, {"k2", "v"}}).substr(0, 48), 0}},
         SIZE_MAX,
         "build: leaf page 0: an element lies outside the page"},
        {"a leaf image holding a bucket",
         {{Kind::Begin, "a", "", 0},
          {Kind::Leaf, "", leafImage(1024, {{"k1", std::string(16, '\0')}}, bucketLeafFlag), 0}},
         SIZE_MAX,
         "build: leaf page 0: holds a bucket"},
        {"a leaf image with an empty key",
         {{Kind::Begin, "a", "", 0}, {Kind::Leaf, "", leafImage(1024, {{"", "v"}}), 0}},
         SIZE_MAX,
         "build: leaf page 0: a key of a size no key has"},
        {"a leaf image out of order",
         {{Kind::Begin, "a", "", 0},
          {Kind::Leaf, "", leafImage(1024, {{"k2", "v"}, {"k1", "v"}}), 0}},
         SIZE_MAX,
         "build: leaf page 0: keys out of order"},
        {"a leaf image out of order with the pair before",
         {{Kind::Begin, "a", "", 0},
          {Kind::Pair, "k5", "v", 0},
          {Kind::Leaf, "", leafImage(1024, {{"k1", "v"}}), 0}},
         SIZE_MAX,
         "build: leaf page 0: keys out of order"},
        {"the source fails",
         {{Kind::Begin, "a", "", 0},
          {Kind::Pair, "k", std::string(5000, 'v'), 0},
          {Kind::End, "", "", 0}},
         2,
         "the source failed"},
    };
    // Read ahead on a thread of its own or not, the same error and nothing left.
    for (bool stable : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (stable ? ", read ahead" : ""));
            Steps src(c.steps, c.failAt, stable);
            BuildOptions o;
            o.PageSize = 1024;
            Error e = vorn::Build(src, path(".bad.tmp"), path("bad.vorn"), 0600, o);
            EXPECT_EQ(e.message(), c.error);
            EXPECT_FALSE(std::filesystem::exists(path(".bad.tmp")));
            EXPECT_FALSE(std::filesystem::exists(path("bad.vorn")));
        }
    }
    // Never over an existing file.
    std::vector<Step> none;
    {
        Steps src(none);
        ASSERT_FALSE(vorn::Build(src, path(".x.tmp"), path("x.vorn"), 0600));
    }
    const auto before = std::filesystem::file_size(path("x.vorn"));
    std::vector<Step> one{{Kind::Begin, "a", "", 0}, {Kind::End, "", "", 0}};
    Steps src(one);
    EXPECT_TRUE(vorn::Build(src, path(".x.tmp"), path("x.vorn"), 0600));
    EXPECT_EQ(std::filesystem::file_size(path("x.vorn")), before);
    EXPECT_TRUE(readBack(*Open(path("x.vorn"), 0600).value).empty());
    EXPECT_FALSE(std::filesystem::exists(path(".x.tmp")));
}

// Every write and sync fails in turn: the build reports it and leaves no file; the data
// pages are synced before the meta pages are written, and those are synced last.
TEST_F(BulkBuild, AFailureAtEveryFileOperationLeavesNoFile) {
    std::mt19937_64 rng(42);
    const std::vector<Step> steps = randomTree(rng, 200, 1024);
    struct Log {
        std::mutex m;
        std::vector<std::string> calls;
        int failAt = 0;
        bool fail(const std::string& what) {
            std::lock_guard<std::mutex> g(m);
            calls.push_back(what);
            return static_cast<int>(calls.size()) == failAt;
        }
    };
    auto options = [](Log& log) {
        BuildOptions o;
        o.PageSize = 1024;
        o.WriteBytes = 4096;
        o.WrapOps = [&log](FileOps& ops) {
            FileOps real = ops;
            ops.writeAt = [&log, real](const char* d, size_t n, int64_t off) -> Result<size_t> {
                if (log.fail(off == 0 ? "meta" : "write")) return {0, Error::make("injected")};
                return real.writeAt(d, n, off);
            };
            ops.writevAt = [&log, real](WriteParts parts, int64_t off) -> Result<size_t> {
                if (log.fail("write")) return {0, Error::make("injected")};
                return real.writevAt(parts, off);
            };
            ops.fdatasync = [&log, real] {
                return log.fail("sync") ? Error::make("injected") : real.fdatasync();
            };
            ops.fsync = [&log, real] {
                return log.fail("sync") ? Error::make("injected") : real.fsync();
            };
            ops.rename = [&log, real](const std::string& from, const std::string& to,
                                      bool replace) {
                return log.fail("rename") ? Error::make("injected")
                                          : real.rename(from, to, replace);
            };
            ops.syncDir = [&log, real](const std::string& dir) {
                return log.fail("syncdir") ? Error::make("injected") : real.syncDir(dir);
            };
        };
        return o;
    };
    Log all;
    {
        Steps src(steps);
        ASSERT_FALSE(vorn::Build(src, path(".f.tmp"), path("f.vorn"), 0600, options(all)));
    }
    const std::vector<std::string> order = all.calls;
    ASSERT_GE(order.size(), 20u);
    const size_t meta =
        static_cast<size_t>(std::find(order.begin(), order.end(), "meta") - order.begin());
    ASSERT_LT(meta + 4, order.size() + 1);
    EXPECT_EQ(order[meta - 1], "sync") << "meta pages written before the data was synced";
    EXPECT_EQ(std::count(order.begin(), order.begin() + static_cast<long>(meta), "write"),
              static_cast<long>(meta) - 1);
    EXPECT_EQ(std::vector<std::string>(order.begin() + static_cast<long>(meta), order.end()),
              (std::vector<std::string>{"meta", "sync", "rename", "syncdir"}));
    std::filesystem::remove(path("f.vorn"));

    for (int k = 1; k <= static_cast<int>(order.size()); ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k) + " (" +
                     order[static_cast<size_t>(k - 1)] + ")");
        Log log;
        log.failAt = k;
        Steps src(steps);
        Error e = vorn::Build(src, path(".f.tmp"), path("f.vorn"), 0600, options(log));
        EXPECT_EQ(e.message(), "injected");
        EXPECT_FALSE(std::filesystem::exists(path(".f.tmp")));
        // Only the folder's sync comes after the rename: the file is whole by then.
        EXPECT_EQ(std::filesystem::exists(path("f.vorn")),
                  order[static_cast<size_t>(k - 1)] == "syncdir");
        std::filesystem::remove(path("f.vorn"));
    }
}

}  // namespace
}  // namespace vorn
