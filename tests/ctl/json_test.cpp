/*
 * Checks the JSON writer, the reader and the hex helpers against each other and against fixed
 * texts. Documents come from string literals or from writeTree, which drives a JsonWriter. The
 * reader tests go through readBoth, which parses a document once from memory and once from a
 * temporary file and requires equal events and equal faults. EventSink turns the reader's
 * callbacks into lines of text, so that a whole parse can be compared as one list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ctl/json.h"

namespace vornctl {
namespace {

// Records what the reader reports as one line per event, and can refuse a key.
class EventSink : public JsonSink {
  public:
    // One line per callback: "{key" opens a nested object, "}" closes it, "key=value" is a pair.
    // The outermost object leaves no line, so {"k":"v"} gives just "k=v".
    std::vector<std::string> events;
    std::string refuseKey;

    // The returned text is the verdict: empty lets the reader go on, anything else stops it and
    // becomes the message of its fault.
    std::string beginObject(std::string_view key) override {
        if (key == refuseKey) return "refused";
        events.push_back("{" + std::string(key));
        return "";
    }
    std::string endObject() override {
        events.push_back("}");
        return "";
    }
    std::string pair(std::string_view key, std::string value) override {
        if (key == refuseKey) return "refused";
        events.push_back(std::string(key) + "=" + value);
        return "";
    }
};

// Reads doc from memory into sink, and again as a stream: both must report the same
// events and the same fault at the same place.
std::optional<JsonError> readBoth(const std::string& doc, EventSink& sink, bool hex) {
    auto inMemory = readJson(doc, sink, hex);
    std::FILE* f = std::tmpfile();
    // EXPECT and a plain return instead of ASSERT, which can only be used in functions that return
    // void.
    EXPECT_NE(f, nullptr);
    if (!f) return inMemory;
    EXPECT_EQ(std::fwrite(doc.data(), 1, doc.size(), f), doc.size());
    // Back to the first byte: the stream stands at the end after the write, and C also asks for a
    // repositioning between writing and reading.
    std::rewind(f);
    // A sink of its own, so that the events of the two passes don't mix. It needs the same
    // refuseKey, or only the pass from memory would be refused.
    EventSink streamed;
    streamed.refuseKey = sink.refuseKey;
    auto fromStream = readJson(f, streamed, hex);
    std::fclose(f);
    EXPECT_EQ(streamed.events, sink.events) << doc.substr(0, 200);
    EXPECT_EQ(fromStream.has_value(), inMemory.has_value()) << doc.substr(0, 200);
    // A failed EXPECT above doesn't stop the function, so both faults must be present before they
    // are dereferenced.
    if (fromStream && inMemory) {
        EXPECT_EQ(fromStream->text(), inMemory->text()) << doc.substr(0, 200);
        EXPECT_EQ(fromStream->offset, inMemory->offset) << doc.substr(0, 200);
    }
    return inMemory;
}

// A small tree written through JsonWriter, as the dump would write it.
std::string writeTree(bool hex, const std::vector<std::pair<std::string, std::string>>& pairs,
                      std::string_view nestedName) {
    std::string out;
    // The writer hands its text over in pieces through this callback, so out is read only after
    // finish().
    JsonWriter w(hex, [&](std::string_view s) { out += s; });
    w.beginObject();
    for (const auto& [k, v] : pairs) w.pair(k, v);
    w.beginObject(nestedName);
    w.beginObject("empty");
    w.endObject();
    w.pair("x", "");
    w.endObject();
    w.endObject();
    w.finish();
    return out;
}

TEST(JsonWriter, EscapesTextSoNoControlReachesATerminal) {
    struct Case {
        std::string in, json, shown;  // appendEscaped, appendShown
    };
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"a\"b", "a\\\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash", "back\\\\slash"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f", "\\n\\r\\t\\b\\f"},
        {std::string("\x00\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f",
         "\\u0000\\u0001\\u001b\\u001f"},
        {"\x7f", "\\u007f", "\\u007f"},                                                  // DEL
        {"\xc2\x80\xc2\x9b\xc2\x9f", "\\u0080\\u009b\\u009f", "\\u0080\\u009b\\u009f"},  // C1
        {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80/",
         "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80/",
         "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80/"},  // other characters as they are
        // Bytes that are not UTF-8 only reach appendShown: raw C1 bytes, a cut
        // sequence, an overlong form, a surrogate, a lone lead byte at the end.
        {"a\x9b[2Jb", "", "a\\x9b[2Jb"},
        {"\xe2\x82", "", "\\xe2\\x82"},
        {"\xc0\xaf", "", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "", "\\xed\\xa0\\x80"},
        {"x\xc2", "", "x\\xc2"},
    };
    for (const auto& c : cases) {
        // An empty json field marks input that is not valid UTF-8 and so has no escaped form. A
        // case with an empty input can't be added to this table, since an empty string is valid
        // and would fail here.
        EXPECT_EQ(validUtf8(c.in), !c.json.empty()) << c.in;
        if (!c.json.empty()) {
            std::string out;
            appendEscaped(out, c.in);
            EXPECT_EQ(out, c.json) << c.in;
        }
        std::string shown;
        appendShown(shown, c.in);
        EXPECT_EQ(shown, c.shown) << c.in;
    }
    // File names keep their quotes and backslashes; controls are escaped all the same.
    std::string file;
    appendShown(file, "a\"b\\c\x1b\xc2\x9b\x9b", false);
    EXPECT_EQ(file, "a\"b\\c\\u001b\\u009b\\x9b");
}

TEST(JsonWriter, WritesBinaryAndNulLeadingStringsInHex) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"text", R"("text")"},
        {"", R"("")"},
        {std::string("\xff\x00", 2), R"("\u0000ff00")"},
        {std::string("\0abc", 4), R"("\u000000616263")"},  // valid UTF-8, but starts with NUL
        {std::string("a\0", 2), R"("a\u0000")"},           // a NUL later is text
        {"caf\xe9", R"("\u0000636166e9")"},                // Latin-1, not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeTree(false, {{"k", c.in}}, "n"),
                  R"({"k":)" + c.want + R"(,"n":{"empty":{},"x":""}})")
            << c.in;
    }
}

TEST(JsonWriter, WritesMembersWithoutWhitespace) {
    EXPECT_EQ(writeTree(false, {{"apple", "red"}, {"kiwi", "green"}}, "dried"),
              R"({"apple":"red","kiwi":"green","dried":{"empty":{},"x":""}})");
    EXPECT_EQ(writeTree(true, {{"k", "\x01\xff"}}, "n"),
              R"({"6b":"01ff","6e":{"656d707479":{},"78":""}})");

    std::string out;
    JsonWriter w(false, [&](std::string_view s) { out += s; });
    w.beginObject();
    w.endObject();
    w.finish();
    EXPECT_EQ(out, "{}");
}

TEST(JsonWriter, FlushesLargeOutputInPieces) {
    std::string out;
    int pieces = 0;
    JsonWriter w(false, [&](std::string_view s) {
        out += s;
        ++pieces;
    });
    w.beginObject();
    std::string big(300000, 'v');
    for (int i = 0; i < 4; ++i) w.pair("k" + std::to_string(i), big);
    w.endObject();
    w.finish();
    EXPECT_GT(pieces, 1);
    // The two outer braces, then four pairs, each with its value, the value's two quotes and five
    // characters for a key such as "k0" with its colon, then three commas: 2 + 4 * 300007 + 3 =
    // 1200033.
    EXPECT_EQ(out.size(), 2 + 4 * (big.size() + 2 + 5) + 3);
}

TEST(JsonReader, ReadsBackWhatTheWriterWrites) {
    std::string all;
    // All 256 byte values in order. The string starts with NUL and isn't valid UTF-8, so the text
    // mode has to write it in the marked hex form.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (bool hex : {false, true}) {
        // The second value looks like JSON and must come back as a plain string. The quote,
        // backslash and newline sit in a key and in an object name, so escaping is tested there
        // too, not only in values.
        std::string doc = writeTree(hex, {{"all", all}, {"q\"\\", "{\"a\":1}"}}, "n\n");
        EventSink sink;
        auto err = readBoth(doc, sink, hex);
        ASSERT_FALSE(err) << err->text();
        std::vector<std::string> want = {
            "all=" + all, "q\"\\={\"a\":1}", "{n\n", "{empty", "}", "x=", "}"};
        EXPECT_EQ(sink.events, want) << "hex " << hex;
    }
}

TEST(JsonReader, DecodesEscapes) {
    struct Case {
        std::string doc, want;
    };
    const std::vector<Case> cases = {
        {R"({"k":"\u0041\u00e9\u00FF"})", "k=A\xc3\xa9\xc3\xbf"},  // the code point's UTF-8
        {R"({"k":"\u0100\u20ac"})", "k=\xc4\x80\xe2\x82\xac"},
        {R"({"k":"\u007f\u0080\u009f"})", "k=\x7f\xc2\x80\xc2\x9f"},
        {R"({"k":"\u0000ff00"})", std::string("k=\xff\x00", 4)},  // a binary string
        {R"({"k":"\u0000"})", "k="},
        {"{\"k\":\"caf\xe9\"}", "k=caf\xe9"},               // raw bytes as they are
        {R"({"k":"\ud83d\ude00"})", "k=\xf0\x9f\x98\x80"},  // a surrogate pair
        {R"({"k":"\/\"\\\b\f\n\r\t"})", "k=/\"\\\b\f\n\r\t"},
        {" \r\n\t{ \"k\" : \"v\" } \n", "k=v"},
    };
    for (const auto& c : cases) {
        EventSink sink;
        auto err = readBoth(c.doc, sink, false);
        ASSERT_FALSE(err) << c.doc << ": " << err->text();
        ASSERT_EQ(sink.events.size(), 1u) << c.doc;
        EXPECT_EQ(sink.events[0], c.want) << c.doc;
    }
}

TEST(JsonReader, RefusesBadInputWithItsPosition) {
    struct Case {
        std::string doc;
        size_t line, column;
        std::string message;
    };
    // Where a fault points depends on its kind. A bad escape is placed at its backslash, an
    // unterminated string or bad hex at the opening quote, a control character at itself, and an
    // early end one past the last character. In {"a":"\x"} the value's quote is column 6 and the
    // backslash column 7. Input cut right after a backslash counts as an unterminated string, not
    // as a bad escape.
    const std::vector<Case> cases = {
        {"", 1, 1, "unexpected end of input, expected '{'"},
        {"[]", 1, 1, "expected '{'"},
        {"{\"a\":1}", 1, 6, "expected a string or an object as value"},
        {"{\"a\":null}", 1, 6, "expected a string or an object as value"},
        {"{\"a\":[]}", 1, 6, "expected a string or an object as value"},
        {"{\"a\" \"b\"}", 1, 6, "expected ':'"},
        {"{a:\"b\"}", 1, 2, "expected a key in double quotes"},
        {"{\"a\":\"b\",}", 1, 10, "expected a key in double quotes"},
        {"{\"a\":\"b\"", 1, 9, "unexpected end of input, expected ',' or '}'"},
        {"{\"a\":\"b\" x", 1, 10, "expected ',' or '}'"},
        {"{\n  \"a\":\"b\n\"}", 2, 9, "control character in string"},
        {"{\"a\":\"b}", 1, 6, "unterminated string"},
        {"{\"a\":\"\\x\"}", 1, 7, "invalid escape"},
        {"{\"a\":\"\\u12g4\"}", 1, 7, "invalid \\u escape"},
        {"{\"a\":\"\\u12\"}", 1, 7, "invalid \\u escape"},
        {"{\"a\":\"\\ud800\"}", 1, 7, "unpaired surrogate"},
        {"{\"a\":\"\\ud800\\u0041\"}", 1, 7, "unpaired surrogate"},
        {"{\"a\":\"\\udc00\"}", 1, 7, "unpaired surrogate"},
        {"{} {}", 1, 4, "unexpected data after the object"},
        {"{\"a\":\"\\", 1, 6, "unterminated string"},
        {"{\"a\":\"\\u0000fg\"}", 1, 6,
         "a string that starts with \\u0000 must be hexadecimal after it"},
        {"{\"\\u00001\":\"\"}", 1, 2,
         "a string that starts with \\u0000 must be hexadecimal after it"},
    };
    for (const auto& c : cases) {
        EventSink sink;
        auto err = readBoth(c.doc, sink, false);
        ASSERT_TRUE(err) << c.doc;
        EXPECT_EQ(err->message, c.message) << c.doc;
        EXPECT_EQ(err->line, c.line) << c.doc;
        EXPECT_EQ(err->column, c.column) << c.doc;
    }
    EventSink sink;
    auto err = readBoth("{\"a\":\"b\",\n\"c\":\"d\" ]", sink, false);
    ASSERT_TRUE(err);
    // The column starts again after the newline: "c":"d" fills columns 1 to 7, the space is 8 and
    // the bracket 9.
    EXPECT_EQ(err->text(), "line 2, column 9: expected ',' or '}'");
}

TEST(JsonReader, HexFormRefusesNonHexStrings) {
    // An odd number of digits in a key, a wrong digit in a value, and a wrong digit in the name of
    // an object.
    for (std::string doc : {R"({"6":"00"})", R"({"61":"0g"})", R"({"zz":{}})"}) {
        EventSink sink;
        auto err = readBoth(doc, sink, true);
        ASSERT_TRUE(err) << doc;
        EXPECT_EQ(err->message, "invalid hexadecimal string") << doc;
    }
    EventSink sink;
    // Digits of either case are accepted: 4A6b is "Jk". The key 00 is a single NUL byte, which is
    // why the expected event is built with its length of 3.
    ASSERT_FALSE(readBoth(R"({"4A6b":"","6e":{"00":"FF"}})", sink, true));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"Jk=", "{n", std::string("\0=\xff", 3), "}"}));
}

TEST(JsonReader, BoundsNesting) {
    // Gives depth objects with the outermost counted: nested(3) is {"a":{"a":{}}}. The limit
    // itself is therefore accepted and one level more is refused.
    auto nested = [](size_t depth) {
        std::string s;
        for (size_t i = 1; i < depth; ++i) s += "{\"a\":";
        s += "{}";
        for (size_t i = 1; i < depth; ++i) s += "}";
        return s;
    };
    EventSink ok;
    EXPECT_FALSE(readBoth(nested(kMaxJsonDepth), ok, false));
    EventSink deep;
    auto err = readBoth(nested(kMaxJsonDepth + 1), deep, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "objects nested deeper than " + std::to_string(kMaxJsonDepth));
    // Far deeper input fails the same way instead of exhausting the stack.
    EventSink huge;
    EXPECT_TRUE(readBoth(std::string(1000000, '{'), huge, false));
}

TEST(JsonReader, SinkErrorStopsAtTheMember) {
    EventSink sink;
    sink.refuseKey = "bad";
    auto err = readBoth("{\"a\":\"1\",\n \"bad\":{\"c\":\"2\"},\"d\":\"3\"}", sink, false);
    ASSERT_TRUE(err);
    // The place is that of the member's key, in column 2 after the leading space, not that of its
    // value. The object behind the refused key and the later "d" leave no events.
    EXPECT_EQ(err->text(), "line 2, column 2: refused");
    EXPECT_EQ(sink.events, std::vector<std::string>{"a=1"});
}

// Mutated documents must end in a result or an error, never a crash (run under the
// sanitizers); a later fuzz target goes further.
TEST(JsonReader, SurvivesMutatedInput) {
    const std::string seed = R"({"a":"x\u00e9\n","b":{"c":{},"d":"\ud83d\ude00"},"e":""})";
    // A fixed seed gives the same documents on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string alphabet = "{}\":,\\u0dD8aF \n\x01\xff";
    for (int i = 0; i < 20000; ++i) {
        std::string doc = seed;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // May equal the size. That is a valid place to insert, at the end, but there is no
            // character there to erase or replace, so the other two edits check for it.
            size_t at = rng() % (doc.size() + 1);
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0:
                    doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 1:
                    if (at < doc.size()) doc.erase(at, 1);
                    break;
                default:
                    if (at < doc.size()) doc[at] = c;
            }
        }
        EventSink sink;
        auto err = readBoth(doc, sink, i % 2 == 1);
        if (err) {
            // Equality is allowed: a fault at the end of the input lies one past the last byte.
            EXPECT_LE(err->offset, doc.size());
        }
    }
}

// Blocks of a stream end anywhere: inside a long string, an escape, a surrogate pair;
// positions of a late fault still count every line.
TEST(JsonReader, StreamsAcrossBlockBoundaries) {
    std::string doc = "{\n";
    for (size_t i = 0; i < 3000; ++i) {
        // The changing length of the x run shifts the escapes from line to line, so that block
        // ends fall at different points of them.
        doc += "\"key" + std::to_string(i) + "\":\"" + std::string(i % 97, 'x') +
               "\\u00e9\\ud83d\\ude00\\n\",\n";
    }
    doc += "\"long\":\"" + std::string(300000, 'y') + "\",\n\"sub\":{\"a\":\"\\u0000ff00\"}";
    EventSink ok;
    ASSERT_FALSE(readBoth(doc + "}", ok, false));
    // The 3000 keys, "long", and three events for "sub": its opening, the pair inside and its end.
    EXPECT_EQ(ok.events.size(), 3000 + 1 + 3u);
    EXPECT_EQ(ok.events[3001], "{sub");
    EXPECT_EQ(ok.events[3002], std::string("a=\xff\0", 4));
    EventSink bad;
    auto err = readBoth(doc + ",\n \"x\":1}", bad, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "line 3004, column 6: expected a string or an object as value");
    EventSink refused;
    refused.refuseKey = "long";
    err = readBoth(doc + "}", refused, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "line 3002, column 1: refused");
}

TEST(Hex, EncodesAndDecodes) {
    EXPECT_EQ(hexEncode(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
    EXPECT_EQ(hexDecode("007F80fF"), std::string("\x00\x7f\x80\xff", 4));
    // An empty text is a successful result with no bytes, distinct from the failures below: an odd
    // count of digits, a 0x prefix and a leading space.
    EXPECT_EQ(hexDecode(""), "");
    EXPECT_FALSE(hexDecode("abc"));
    EXPECT_FALSE(hexDecode("0x"));
    EXPECT_FALSE(hexDecode(" 0"));
}

}  // namespace
}  // namespace vornctl
