// Search and jumps over the whole tree, against a plain list of every item in display order.
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"
#include "model/search.h"

namespace {

// Checks the tree search against a flat list, and the parsing of queries, typed paths and jumps
// against tables written by hand. displayOrder() turns the database into Items; expected() scans
// that list round from a start, while run() steps a Searcher over the database itself, and the two
// paths and wrap flags must agree. The list is a snapshot, so it has to be taken after the last
// write. An empty path means "no start" when given to either helper and "no match" when returned.
struct Item {
    Path path;
    std::string value;  // empty for a bucket
    bool bucket;
};

// Every item of the file in display order: a bucket's row, its nested buckets with all
// they hold, then its pairs.
void listBucket(vorn::Bucket& b, const Path& p, std::vector<Item>& out) {
    // The bucket's own row goes in before anything it holds, and the recursion keeps that order at
    // every depth.
    out.push_back({p, "", true});
    // Pairs wait here until all nested buckets are listed, since ForEach may give the two kinds
    // mixed.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> nested;
    (void)b.ForEach([&](vorn::Bytes k, vorn::Bytes v) {
        if (v.isNull()) {
            nested.push_back(k.str());
        } else {
            pairs.emplace_back(k.str(), v.str());
        }
        return vorn::Error();
    });
    for (const std::string& n : nested) {
        Path c = p;
        c.push_back(n);
        listBucket(*b.SubBucket(n), c, out);
    }
    for (auto& [k, v] : pairs) {
        Path c = p;
        c.push_back(k);
        out.push_back({c, v, false});
    }
}

std::vector<Item> displayOrder(vorn::DB& db) {
    std::vector<Item> out;
    EXPECT_FALSE(db.View([&](vorn::Tx& tx) {
        return tx.ForEach([&](vorn::Bytes n, vorn::Bucket* b) {
            // A pair of the top level comes without a bucket and is left out of the list.
            if (b) listBucket(*b, {n.str()}, out);
            return vorn::Error();
        });
    }));
    return out;
}

std::string show(const Path& p) {
    return joinPath(p, "/");
}

class Search : public DbFixture {
  protected:
    // The first match after (before) from, round the tree, from itself last.
    Path expected(const std::vector<Item>& items, const SearchQuery& q, const Path& from,
                  bool forward, bool& wrapped) {
        // -1 means not found. A start that is in the list gives its index.
        long start = -1;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].path == from) start = static_cast<long>(i);
        }
        const long n = static_cast<long>(items.size());
        // With no start the scan begins just outside the list, so the first step lands on the
        // first item, or going back on the last.
        if (from.empty()) start = forward ? -1 : n;
        if (start < 0 && !from.empty()) {
            // A name that is gone: its place among the top-level buckets.
            long next = 0;
            while (next < n && items[static_cast<size_t>(next)].path[0] < from[0]) ++next;
            // next is the first item at or after the missing name. Forward starts one before it so
            // that step 1 reaches it; backward starts on it so that step 1 reaches the item in
            // front.
            start = forward ? next - 1 : next;
        }
        for (long step = 1; step <= n; ++step) {
            long i = forward ? start + step : start - step;
            // Set anew at each step, so on return it tells whether this very match lay past an end
            // of the list.
            wrapped = i >= n || i < 0;
            if (from.empty() && wrapped) break;
            // Adding n keeps the index from going negative: with 5 items, one step back from 0 is
            // -1, which becomes 4. Step n comes back to the start itself.
            i = ((i % n) + n) % n;
            const Item& it = items[static_cast<size_t>(i)];
            // A bucket has no value to match, and a pair's value counts only when the query asks
            // for values.
            if (q.matches(it.path.back()) || (q.values && !it.bucket && q.matches(it.value)))
                return it.path;
        }
        return {};
    }

    Path run(const SearchQuery& q, const Path& from, bool forward, bool& wrapped, uint64_t budget) {
        Searcher s(*db_, q, from, forward);
        Searcher::Status st;
        int steps = 0;
        while ((st = s.step(budget)) == Searcher::Status::Running) {
            EXPECT_LT(++steps, 100000);
            // The expectation above only records a failure, and an ASSERT cannot stand in a
            // function that returns a value, so this return is what ends an endless search.
            if (steps >= 100000) return {};
        }
        EXPECT_NE(st, Searcher::Status::Failed) << s.error().message();
        wrapped = s.wrapped();
        return st == Searcher::Status::Found ? s.match() : Path{};
    }
};

TEST(SearchQuery, CaseRulesHexAndValues) {
    struct Case {
        const char* typed;
        const char* text;
        bool match;
    };
    // Text typed in lower case finds either case, while a capital makes it exact. 0x takes
    // everything after it as hex, so 0x00ff is two bytes, but \x takes two digits, so \x00ff is
    // one byte followed by the letters ff. The literals are split because a C++ hex escape would
    // swallow a following b or f.
    const Case cases[] = {
        {"user", "User42", true},
        {"User", "user42", false},
        {"User", "xUser", true},
        // The whole text in hex, or bytes escaped one by one as in a path.
        {"0x00ff",
         "a\x00\xff"
         "b",
         true},
        {"\\x00\\xff",
         "a\x00\xff"
         "b",
         true},
        {"0x00FF", "a\x00\xfe", false},
        {"\\x00ff",
         "a\x00"
         "ff",
         true},
        {"a\\\\b", "xa\\b", true},
        {"v:red", "RED", true},
        {"caf", "CAFÉ", true},
        {"É", "é", false},
    };
    for (const Case& c : cases) {
        auto q = SearchQuery::parse(c.typed);
        ASSERT_TRUE(q.has_value()) << c.typed;
        // Texts starting with a lower-case a hold a NUL, which would end a plain conversion, so
        // exactly 4 bytes are taken. For the one ending in \xfe the fourth is the literal's
        // terminator. A new row starting with that letter must have 4 bytes to read.
        const std::string text = c.text[0] == 'a' ? std::string(c.text, 4) : std::string(c.text);
        EXPECT_EQ(q->matches(text), c.match) << c.typed << " in " << c.text;
    }
    EXPECT_TRUE(SearchQuery::parse("v:x")->values);
    // Refused are empty text, v: with nothing after it, escapes cut short or without hex digits, a
    // lone backslash at the end and an unknown escape.
    for (const char* bad : {"", "\\x", "\\x0", "\\xzz", "v:", "a\\", "\\q"}) {
        EXPECT_FALSE(SearchQuery::parse(bad).has_value()) << bad;
    }
}

// Random trees, every start, both directions, tiny and large steps: the searcher finds
// what a walk over the plain list finds.
TEST_F(Search, FindsWhatTheDisplayOrderListFinds) {
    // The fixed seed builds the same tree at each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    const char* names[] = {"ab", "b", "Abc", "x", "user1", "zz", "bab"};
    // At most 280 different names, so lines often share buckets and some collide.
    auto name = [&] { return std::string(names[rng() % 7]) + std::to_string(rng() % 40); };
    for (int i = 0; i < 400; ++i) {
        std::string p = name();
        for (int d = static_cast<int>(rng() % 4); d > 0; --d) p += "/" + name();
        if (rng() % 5 == 0) {
            // A single name that is not made a bucket is dropped, because a pair needs a bucket to
            // be put into below.
            lines.push_back(p + "/");
        } else if (p.find('/') != std::string::npos) {
            lines.push_back(p + "=" + name());
        }
    }
    // Lines that put a pair where a bucket stands fail as a whole: add them one by one.
    for (const std::string& l : lines) {
        (void)db_->Update([&](vorn::Tx& tx) -> vorn::Error {
            std::vector<std::string> parts;
            // For a bucket line find gives npos and the whole line is taken. Its slash at the end
            // adds no empty part, as getline finds nothing after it.
            std::stringstream ss(l.substr(0, l.find('=')));
            for (std::string n; std::getline(ss, n, '/');) parts.push_back(n);
            const bool pair = l.find('=') != std::string::npos;
            vorn::Bucket* b = nullptr;
            // The last part of a pair is its key, so the loop stops one short: a/b=1 opens only a,
            // while a/b/ opens both.
            for (size_t i = 0; i + (pair ? 1 : 0) < parts.size(); ++i) {
                vorn::Bucket* nb = b ? b->SubBucket(parts[i]) : tx.Bucket(parts[i]);
                if (!nb) {
                    auto c = b ? b->CreateBucket(parts[i]) : tx.CreateBucket(parts[i]);
                    if (c.err) return c.err;
                    nb = c.value;
                }
                b = nb;
            }
            if (pair) return b->Put(parts.back(), l.substr(l.find('=') + 1));
            return {};
        });
    }
    const std::vector<Item> items = displayOrder(*db_);
    // Many lines may fail, so this makes sure that enough of the tree is left for the comparison
    // to mean something.
    ASSERT_GT(items.size(), 200u);
    std::vector<Path> starts{{}};
    // Every 97th item is a sample of starts. No start, the last item and a name that is not in the
    // tree are added as the edge cases.
    for (size_t i = 0; i < items.size(); i += 97) starts.push_back(items[i].path);
    starts.push_back(items.back().path);
    starts.push_back({"gone"});
    for (const char* typed : {"user1", "Abc", "b3", "v:zz1", "nothing", "\\x6162"}) {
        const auto q = SearchQuery::parse(typed);
        ASSERT_TRUE(q);
        for (const Path& from : starts) {
            for (bool forward : {true, false}) {
                // The small budget makes the search stop and resume within the tree, and the
                // result must not depend on where it did.
                for (uint64_t budget : {uint64_t{16}, uint64_t{1} << 20}) {
                    bool wantWrap = false, gotWrap = false;
                    const Path want = expected(items, *q, from, forward, wantWrap);
                    const Path got = run(*q, from, forward, gotWrap, budget);
                    ASSERT_EQ(show(got), show(want))
                        << typed << " from " << show(from) << (forward ? " forward" : " back")
                        << " budget " << budget;
                    // The flag has a meaning only for a match, and for the missing start only the
                    // path is compared.
                    if (!want.empty() && from != Path{"gone"}) {
                        EXPECT_EQ(gotWrap, wantWrap);
                    }
                }
            }
        }
    }
}

TEST_F(Search, AMatchAtTheStartIsFoundLastAndEmptyFilesFindNothing) {
    bool wrapped = false;
    // Run before fill, while the file has no items.
    EXPECT_TRUE(run(*SearchQuery::parse("a"), {}, true, wrapped, 10).empty());
    fill({"a/k=1", "b/"});
    // Only a/k holds "k": from there the search goes round and ends on it, wrapped.
    EXPECT_EQ(show(run(*SearchQuery::parse("k"), {"a", "k"}, true, wrapped, 10)), "a/k");
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(show(run(*SearchQuery::parse("k"), {"a", "k"}, false, wrapped, 10)), "a/k");
}

TEST(TypedPath, SlashesEscapesAndBytes) {
    // One slash at the end is accepted elsewhere as a bucket's, but an empty name is not: a// and
    // /a are refused below.
    EXPECT_EQ(parseTypedPath("a/b/c"), (Path{"a", "b", "c"}));
    EXPECT_EQ(parseTypedPath("a\\/b/c\\\\d"), (Path{"a/b", "c\\d"}));
    // The expected name starts with a NUL, so its length of 3 is given outright.
    EXPECT_EQ(parseTypedPath("s/\\x00\\xff\\x41"), (Path{"s", std::string("\x00\xff"
                                                                          "A",
                                                                          3)}));
    for (const char* bad : {"", "a//b", "a//", "/", "/a", "a\\", "a\\q", "a\\x4", "a\\xg0"}) {
        EXPECT_FALSE(parseTypedPath(bad).has_value()) << bad;
    }
}

TEST_F(Search, JumpGoesToTheItemOrTheNextKey) {
    fill({"users/10=a", "users/20=b", "users/30/", "users/30/x=1", "web/"});
    struct Case {
        Path path;
        const char* want;
        bool exact;
    };
    // A missing last name goes to the next key of the same bucket, pair or bucket alike: 25 gives
    // users/30. After 99 nothing follows in users, so the path is empty, without an error and
    // without going on to web.
    const Case cases[] = {
        {{"users", "20"}, "users/20", true},
        {{"users", "25"}, "users/30", false},
        {{"users", "30", "x"}, "users/30/x", true},
        {{"users", "99"}, "", false},
        {{"users"}, "users", true},
        {{"v"}, "web", false},
    };
    for (const Case& c : cases) {
        JumpTarget t = resolveJump(*db_, c.path);
        EXPECT_FALSE(t.err) << show(c.path);
        EXPECT_EQ(show(t.path), c.want) << show(c.path);
        EXPECT_EQ(t.exact, c.exact) << show(c.path);
    }
    // Only the last name may be missing. A bucket on the way that is not there is an error, and so
    // is a pair such as users/10 standing where a bucket is needed.
    EXPECT_EQ(resolveJump(*db_, {"nope", "k"}).err.message(), "Bucket Not Found");
    EXPECT_EQ(resolveJump(*db_, {"users", "10", "k"}).err.message(), "Bucket Not Found");
}

}  // namespace
