#include "text/find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every match start in [from, to), the slow way.
std::vector<size_t> naive(const std::string& hay, const std::string& needle, bool ignoreCase,
                          size_t from, size_t to) {
    std::vector<size_t> out;
    for (size_t i = from; i < to && i + needle.size() <= hay.size(); ++i) {
        bool ok = true;
        for (size_t j = 0; j < needle.size() && ok; ++j) {
            ok = ignoreCase ? folded(hay[i + j]) == folded(needle[j]) : hay[i + j] == needle[j];
        }
        if (ok) out.push_back(i);
    }
    return out;
}

// first() and last() agree with a plain scan on text where matches cross the edges of the
// blocks searched at a time, on needles of one byte and longer, with and without case.
TEST(ByteFinder, AgreesWithAPlainScan) {
    std::mt19937 rng(7);
    std::string hay(200'000, 'x');
    const std::string alphabet = "aAbB\xc3\xa9\n";
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    // Matches placed across the 64 KiB block edges.
    for (size_t edge : {size_t{65536}, size_t{131072}}) hay.replace(edge - 2, 5, "NeeDL");
    struct Case {
        std::string needle;
        bool ignoreCase;
    };
    const Case cases[] = {{"needl", true}, {"NeeDL", false}, {"needl", false},   {"a", true},
                          {"aB", false},   {"ab", true},     {"\xc3\xa9", true}, {"zz", true}};
    for (const Case& c : cases) {
        const text::ByteFinder f(c.needle, c.ignoreCase);
        for (auto [from, to] : {std::pair<size_t, size_t>{0, hay.size()},
                                {65530, 65540},
                                {1000, 140000},
                                {hay.size() - 3, hay.size()}}) {
            const auto want = naive(hay, c.needle, c.ignoreCase, from, to);
            SCOPED_TRACE(c.needle + (c.ignoreCase ? " (any case)" : "") + " in [" +
                         std::to_string(from) + ", " + std::to_string(to) + ")");
            EXPECT_EQ(f.first(hay, from, to), want.empty() ? text::ByteFinder::npos : want.front());
            EXPECT_EQ(f.last(hay, from, to), want.empty() ? text::ByteFinder::npos : want.back());
            EXPECT_EQ(f.all(hay, from, to), want);
        }
    }
}

TEST(ByteFinder, EdgesOfTheText) {
    const text::ByteFinder f("abc", true);
    EXPECT_EQ(f.first("ab", 0, 2), text::ByteFinder::npos);  // needle longer than the text
    EXPECT_EQ(f.first("xxABC", 0, 5), 2u);
    EXPECT_EQ(f.first("xxABC", 0, 3), 2u);  // starts before to, runs past it
    EXPECT_EQ(f.first("xxABC", 3, 5), text::ByteFinder::npos);
    EXPECT_EQ(f.last("abcabc", 0, 6), 3u);
    EXPECT_EQ(f.last("abcabc", 0, 3), 0u);
    EXPECT_EQ(text::ByteFinder("", false).first("abc", 0, 3), text::ByteFinder::npos);
    // Bytes above ASCII are never folded.
    EXPECT_EQ(text::ByteFinder("\xc3\xa9", true).first("\xc3\x89\xc3\xa9", 0, 4), 2u);
}

}  // namespace
