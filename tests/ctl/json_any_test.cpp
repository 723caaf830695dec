// Reading any JSON (load --any and the lines of load --jsonl): values other than strings
// and objects come out as the exact text they were written as.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ctl/json.h"
#include "ctl/path.h"

namespace vornctl {
namespace {

// One line per event; values that are not strings are marked with '#'.
class AnySink : public JsonSink {
  public:
    std::vector<std::string> events;

    std::string beginObject(std::string_view key) override {
        events.push_back("{" + std::string(key));
        return "";
    }
    std::string endObject() override {
        events.push_back("}");
        return "";
    }
    std::string pair(std::string_view key, std::string value) override {
        events.push_back(std::string(key) + "=" + value);
        return "";
    }
    std::string other(std::string_view key, std::string text) override {
        events.push_back(std::string(key) + "#" + text);
        return "";
    }
};

// From memory and as a stream read in blocks: the same events and the same fault.
std::optional<JsonError> readAny(const std::string& doc, AnySink& sink) {
    auto inMemory = readJson(doc, sink, false, true);
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return inMemory;
    EXPECT_EQ(std::fwrite(doc.data(), 1, doc.size(), f), doc.size());
    std::rewind(f);
    AnySink streamed;
    auto fromStream = readJson(f, streamed, false, true);
    std::fclose(f);
    EXPECT_EQ(streamed.events, sink.events) << doc.substr(0, 200);
    EXPECT_EQ(fromStream.has_value(), inMemory.has_value()) << doc.substr(0, 200);
    if (fromStream && inMemory) {
        EXPECT_EQ(fromStream->text(), inMemory->text());
    }
    return inMemory;
}

TEST(JsonAny, KeepsEveryValueAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "0"},
        {"-0", "-0"},
        {"1.50", "1.50"},
        {"-12.5e-3", "-12.5e-3"},
        {"1E+2", "1E+2"},
        {"1e400", "1e400"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"0.000000", "0.000000"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"[]", "[]"},
        {"[ ]", "[ ]"},
        {"[1, 2 ,3]", "[1, 2 ,3]"},
        {"[\n  {\"a\": [null, true]},\n  \"\\u00e9\\\"\"\n]",
         "[\n  {\"a\": [null, true]},\n  \"\\u00e9\\\"\"\n]"},
        {"[{}, [[]], {\"\":\"\"}]", "[{}, [[]], {\"\":\"\"}]"},
        // Inside an array a string is plain JSON: no binary form to check.
        {"[\"\\u0000zz\"]", "[\"\\u0000zz\"]"},
    };
    for (const auto& [value, stored] : cases) {
        AnySink sink;
        ASSERT_FALSE(readAny("{\"k\": " + value + " , \"s\":\"x\"}", sink)) << value;
        EXPECT_EQ(sink.events, (std::vector<std::string>{"k#" + stored, "s=x"})) << value;
    }
    // Strings and objects are read as without --any: escapes decoded, objects as buckets.
    AnySink sink;
    ASSERT_FALSE(readAny(R"({"a":{"n":2,"t":"\u00e9"},"b":"\u0000ff"})", sink));
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"{a", "n#2", "t=\xc3\xa9", "}", std::string("b=\xff")}));
}

TEST(JsonAny, RefusesMalformedValuesWithTheirPosition) {
    struct Case {
        std::string value;
        size_t column;  // of the fault, in {"k":VALUE}
        std::string message;
    };
    const std::vector<Case> cases = {
        {"01", 7, "expected ',' or '}'"},
        {"1.", 8, "invalid number"},
        {".5", 6, "expected a value"},
        {"+1", 6, "expected a value"},
        {"-", 7, "invalid number"},
        {"1e", 8, "invalid number"},
        {"1e+", 9, "invalid number"},
        {"tru", 6, "invalid literal"},
        {"nul}", 6, "invalid literal"},
        {"NaN", 6, "expected a value"},
        {"[1,]", 9, "expected a value"},
        {"[1 2]", 9, "expected ',' or ']'"},
        {"[1}", 8, "expected ',' or ']'"},
        {"{\"a\"}", 10, "expected ':'"},
        {"[{\"a\":1,}]", 14, "expected a key in double quotes"},
        {"[\"\\x\"]", 8, "invalid escape"},
        {"[\"\\ud800\"]", 8, "unpaired surrogate"},
        {"[\"a\nb\"]", 2, "control character in string"},
    };
    for (const auto& c : cases) {
        AnySink sink;
        auto err = readAny("{\"k\":" + c.value + "}", sink);
        ASSERT_TRUE(err) << c.value;
        EXPECT_EQ(err->message, c.message) << c.value;
        if (c.value.find('\n') == std::string::npos) {
            EXPECT_EQ(err->column, c.column) << c.value;
        }
        // A value is handed over only once read whole ("0" of "01" is, before the fault).
        if (c.value != "01" && c.value[0] != '{') {
            EXPECT_TRUE(sink.events.empty()) << c.value;
        }
    }
    AnySink sink;
    auto err = readAny("{\"k\":[1,2", sink);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "unexpected end of input in an array or object");
}

TEST(JsonAny, BoundsTheNestingOfArrays) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    AnySink ok;
    EXPECT_FALSE(readAny("{\"k\":" + nested(kMaxJsonDepth - 1) + "}", ok));
    ASSERT_EQ(ok.events.size(), 1u);
    AnySink deep;
    auto err = readAny("{\"k\":" + nested(kMaxJsonDepth) + "}", deep);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "values nested deeper than " + std::to_string(kMaxJsonDepth));
    // Far deeper input fails the same way, without recursion.
    AnySink huge;
    EXPECT_TRUE(readAny("{\"k\":" + std::string(1000000, '[') + "}", huge));
}

// A value longer than a block of the stream, and values ending right at block edges.
TEST(JsonAny, StreamsValuesAcrossBlockBoundaries) {
    std::string big = "[";
    for (int i = 0; i < 40000; ++i) big += (i ? ", " : "") + std::to_string(i * 7) + ".25";
    big += "]";
    std::string doc = "{\"big\":" + big + ",\n";
    std::vector<std::string> want{"big#" + big};
    for (int i = 0; i < 5000; ++i) {
        const std::string v = std::to_string(i) + std::string(static_cast<size_t>(i % 13), '0');
        doc += "\"n" + std::to_string(i) + "\": " + v + ",\n";
        want.push_back("n" + std::to_string(i) + "#" + v);
    }
    doc += "\"end\":[true,false,null]}";
    want.push_back("end#[true,false,null]");
    AnySink sink;
    ASSERT_FALSE(readAny(doc, sink));
    EXPECT_EQ(sink.events, want);
}

TEST(JsonAny, ReadsOneValueOfAnyKind) {
    for (std::string ok : {"1", " \"s\" ", "[1,{\"a\":2}]", "{\"a\":[3]}", "null"}) {
        AnySink sink;
        EXPECT_FALSE(readJsonValue(ok, sink)) << ok;
    }
    for (std::string bad : {"", "1 2", "[", "{\"a\"}", "x", "\"a", "{} {}"}) {
        AnySink sink;
        EXPECT_TRUE(readJsonValue(bad, sink)) << bad;
    }
}

TEST(JsonAny, SurvivesMutatedInput) {
    const std::string seed = R"({"a":[1.5e3,-0,{"b":[true,null,"x\u00e9"]}],"c":{"d":false}})";
    std::mt19937 rng(11);
    const std::string alphabet = "{}[]\":,.-+eE0123456789tfnul\\ \n\xff";
    for (int i = 0; i < 20000; ++i) {
        std::string doc = seed;
        for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e) {
            size_t at = rng() % (doc.size() + 1);
            char c = alphabet[rng() % alphabet.size()];
            if (rng() % 2 == 0)
                doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c);
            else if (at < doc.size())
                doc[at] = c;
        }
        AnySink sink;
        auto err = readAny(doc, sink);
        if (err) {
            EXPECT_LE(err->offset, doc.size());
        }
    }
}

TEST(Messages, LongTextsAreCutWithTheirLength) {
    EXPECT_EQ(shortened("short"), "short");
    EXPECT_EQ(shortened(std::string(kMessageLimit, 'a')), std::string(kMessageLimit, 'a'));
    // The path in front is cut in its middle; the cause at the end stays.
    const std::string cause = ": buckets nest at most 10000 levels";
    std::string path;
    for (int i = 0; i < 10001; ++i) path += i ? "/n" : "n";
    const std::string cut = shortened(path + cause);
    const std::string more = std::to_string(path.size() + cause.size() - kMessageLimit);
    EXPECT_LE(cut.size(), kMessageLimit + 40);
    EXPECT_TRUE(cut.starts_with(path.substr(0, kMessageLimit - kMessageLimit / 4))) << cut;
    EXPECT_TRUE(cut.ends_with(cause)) << cut;
    EXPECT_NE(cut.find("\xe2\x80\xa6(19,"), std::string::npos) << cut;
    EXPECT_EQ(shortened(std::string(2000, 'b'), 12), "bbbbbbbbb\xe2\x80\xa6(1,988 more bytes)bbb");
    EXPECT_EQ(shortened(std::string(1234567 + 8, 'c'), 8),
              "cccccc\xe2\x80\xa6(1,234,567 more bytes)cc");
    // Never inside a character: a cut that would split é moves before it.
    EXPECT_EQ(shortened("abcde\xc3\xa9xyz0123456789", 8), "abcde\xe2\x80\xa6(13 more bytes)89");
}

}  // namespace
}  // namespace vornctl
