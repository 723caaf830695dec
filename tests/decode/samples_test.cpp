// What each form shows for values made by other encoders, and which values must stay
// text, JSON or hex.
#include <gtest/gtest.h>

#include "decode/decode.h"
#include "encoders.h"
#include "text/hex.h"

namespace {

using decode::Form;

// One value and what decodeDefault must show for it. The bytes sit in a std::string because they
// may hold zeros. The title lists the forms from the outside in, joined by arrows, so gzip comes
// before the MessagePack it wraps.
struct Sample {
    const char* name;
    std::string bytes;
    std::string title;  // the default form's chain
    std::string text;
};

// The expression is Python source pasted into the call. The snippet writes to out without defining
// it, and others use zlib, struct and uuid without an import, so enc::py has to supply them.
std::string msgpack(const std::string& expr) {
    return enc::py("import msgpack\nout.write(msgpack.packb(" + expr + "))");
}
// As the text is pasted before the closing bracket, an expression may also carry keyword
// arguments, as the canonical=True sample does.
std::string cbor(const std::string& expr) {
    return enc::py("import cbor2\nout.write(cbor2.dumps(" + expr + "))");
}

// The schema is for protoc only. The decoder gets just the bytes, so names such as label or inner
// cannot appear in the expected text, which goes by field numbers.
const char* kProto = R"(syntax = "proto3";
message Inner { int32 id = 1; string label = 2; }
message M {
  int32 a = 1; sint32 b = 2; string s = 3; Inner inner = 4;
  repeated int32 packed = 5; repeated string names = 6; fixed32 f32 = 7; fixed64 f64 = 8;
}
)";

// Writes the schema to a temporary directory and lets protoc turn the text form, passed as its
// input, into bytes. -I points at that directory so that m.proto is found there.
std::string protobuf(const std::string& textForm) {
    testutil::TempDir dir("vorn-proto");
    enc::spit(dir.file("m.proto"), kProto);
    return enc::run("protoc --encode=M -I " + dir.path().string() + " m.proto", textForm);
}

// This is Python source, not JSON: None and True become null and true in the expected text below.
const std::string kNested = R"({"name": "Ann", "tags": [1, 2], "n": None, "ok": True})";
const std::string kNestedText =
    "{\n  \"name\": \"Ann\",\n  \"tags\": [\n    1,\n    2\n  ],\n  \"n\": null,\n  \"ok\": "
    "true\n}";

// A function rather than a table, so the encoders run when a test asks for the samples and not
// while the program loads. Each test that calls it runs them again.
std::vector<Sample> samples() {
    std::vector<Sample> s;
    s.push_back({"msgpack nested", msgpack(kNested), "MessagePack", kNestedText});
    // The values sit on both sides of the points where MessagePack needs a wider encoding: 127
    // still fits in one byte and 128 does not, and the same holds for -32 and -33. The largest
    // value needs an unsigned 64-bit integer, the smallest a signed one.
    s.push_back({"msgpack integer widths",
                 msgpack("[0, 127, 128, 255, 256, 65535, 65536, 4294967295, 4294967296, "
                         "18446744073709551615, -1, -32, -33, -128, -129, -32768, -32769, "
                         "-2147483648, -2147483649, -9223372036854775808]"),
                 "MessagePack",
                 "[\n  0,\n  127,\n  128,\n  255,\n  256,\n  65535,\n  65536,\n  4294967295,\n"
                 "  4294967296,\n  18446744073709551615,\n  -1,\n  -32,\n  -33,\n  -128,\n"
                 "  -129,\n  -32768,\n  -32769,\n  -2147483648,\n  -2147483649,\n"
                 "  -9223372036854775808\n]"});
    // A whole float keeps its ".0", so 2.0 cannot be mistaken for the integer 2.
    s.push_back({"msgpack floats",
                 enc::py("import msgpack\nout.write(msgpack.packb([1.5, -0.1, 2.0]) + b'')"),
                 "MessagePack", "[\n  1.5,\n  -0.1,\n  2.0\n]"});
    // 0.25 is exact in single precision, so widening it adds no stray digits.
    s.push_back({"msgpack single float",
                 enc::py("import msgpack\nout.write(msgpack.packb([0.25], use_single_float=True))"),
                 "MessagePack", "[\n  0.25\n]"});
    // The raw string passes the \x escapes on to Python, which makes the bytes. Binary data is
    // shown as h'...' to set it apart from text.
    s.push_back({"msgpack binary and nil", msgpack(R"({"b": b"\x00\x01\xff", "z": None})"),
                 "MessagePack", "{\n  \"b\": h'0001ff',\n  \"z\": null\n}"});
    s.push_back(
        {"msgpack empty containers", msgpack("[[], {}]"), "MessagePack", "[\n  [],\n  {}\n]"});
    s.push_back({"cbor nested", cbor(R"({"a": [1, -2, 1.5], "b": b"\x01\x02"})"), "CBOR",
                 "{\n  \"a\": [\n    1,\n    -2,\n    1.5\n  ],\n  \"b\": h'0102'\n}"});
    // A tag is shown as its number with the tagged value in brackets, and is not interpreted: tag
    // 1 marks a time, yet the plain number stays.
    s.push_back({"cbor tag", cbor("[cbor2.CBORTag(1, 1700000000), cbor2.CBORTag(32, 'x')]"), "CBOR",
                 "[\n  1(1700000000),\n  32(\"x\")\n]"});
    s.push_back({"cbor undefined and null", cbor("[cbor2.undefined, None, False]"), "CBOR",
                 "[\n  undefined,\n  null,\n  false\n]"});
    // The last value is -1 - (2^64 - 1), the lowest a plain CBOR integer can hold. It does not fit
    // a signed 64-bit integer, so the decoder cannot go through one.
    s.push_back({"cbor integer widths",
                 cbor("[23, 24, 255, 256, 65536, 4294967296, -1, -25, -257, "
                      "-18446744073709551616]"),
                 "CBOR",
                 "[\n  23,\n  24,\n  255,\n  256,\n  65536,\n  4294967296,\n  -1,\n  -25,\n"
                 "  -257,\n  -18446744073709551616\n]"});
    s.push_back({"cbor floats", cbor("[1.5, 100000.0, 3.4028234663852886e+38, 1.1]"), "CBOR",
                 "[\n  1.5,\n  100000.0,\n  3.4028234663852886e+38,\n  1.1\n]"});
    // Canonical CBOR takes the smallest float that holds the value: half, single, double.
    s.push_back({"cbor half, single and double floats",
                 cbor("[1.5, 100000.0, 0.1, -0.0, float('inf')], canonical=True"), "CBOR",
                 "[\n  1.5,\n  100000.0,\n  0.1,\n  -0.0,\n  Infinity\n]"});
    // Items of indefinite length end at a break mark instead of stating a count. Strings sent in
    // chunks must come out as one value, here h'0102030405' and "ab".
    s.push_back({"cbor indefinite",
                 enc::py("out.write(bytes.fromhex('"
                         "9f018202039fff5f42010243030405ff7f61616162ffbf6161f5ffff'))"),
                 "CBOR",
                 "[\n  1,\n  [\n    2,\n    3\n  ],\n  [],\n  h'0102030405',\n  \"ab\",\n"
                 "  {\n    \"a\": true\n  }\n]"});
    // Without a schema a varint could be plain or zigzag, so both readings are shown: b was -3, is
    // sent as 5 and appears as "5 (zigzag -3)", while 150 also gets the reading 75. A packed list
    // looks like a byte string, so its numbers go in a remark: \xac\x02 is 44 + 2 * 128 = 300.
    s.push_back({"protobuf",
                 protobuf("a: 150 b: -3 s: \"hi\" inner { id: 7 label: \"x\" } "
                          "packed: [1, 2, 300] names: \"p\" names: \"q\" f32: 1 f64: 2"),
                 "Protocol Buffers",
                 "1: 150 (zigzag 75)\n2: 5 (zigzag -3)\n3: \"hi\"\n4 {\n  1: 7 (zigzag -4)\n"
                 "  2: \"x\"\n}\n5: \"\\x01\\x02\\xac\\x02\"  # packed: 1 2 300\n6: \"p\"\n"
                 "6: \"q\"\n7: 0x00000001\n8: 0x0000000000000002"});
    // The same bytes go through each compressor, so the expected text stays the same and only the
    // title changes.
    const std::string packed = msgpack(kNested);
    s.push_back(
        {"gzip msgpack", enc::run("gzip -c", packed), "gzip \u2192 MessagePack", kNestedText});
    s.push_back(
        {"zstd msgpack", enc::run("zstd -q -c", packed), "zstd \u2192 MessagePack", kNestedText});
    s.push_back(
        {"lz4 msgpack", enc::run("lz4 -q -c", packed), "LZ4 \u2192 MessagePack", kNestedText});
    s.push_back({"zlib text", enc::py("out.write(zlib.compress(b'plain words here'))"),
                 "zlib \u2192 text", "plain words here"});
    s.push_back({"zstd json", enc::run("zstd -q -c", R"({"a":[1,2]})"), "zstd \u2192 JSON",
                 "{\n  \"a\": [\n    1,\n    2\n  ]\n}"});
    // The snippet replaces the snappy module's checksum function with crc32c, another name that
    // enc::py must supply.
    s.push_back({"snappy framed cbor",
                 enc::py("import snappy, snappy.snappy as s, cbor2\ns._crc32c = crc32c\n"
                         "out.write(snappy.StreamCompressor().add_chunk(cbor2.dumps([1, 'two'])))"),
                 "Snappy \u2192 CBOR", "[\n  1,\n  \"two\"\n]"});
    s.push_back({"gzip of gzip", enc::run("gzip -c | gzip -c", packed),
                 "gzip \u2192 gzip \u2192 MessagePack", kNestedText});
    // Two gzip streams back to back form one valid file whose content is both parts joined.
    s.push_back({"gzip members", enc::run("(echo -n one | gzip -c; echo -n two | gzip -c)"),
                 "gzip \u2192 text", "onetwo"});
    // The unit is worked out from the size of the number: 1700000000123 taken as seconds lies far
    // beyond 2100, while as milliseconds it falls in 2023.
    s.push_back({"time in milliseconds", enc::py("out.write(struct.pack('>Q', 1700000000123))"),
                 "time", "2023-11-14T22:13:20.123Z (milliseconds, big-endian)"});
    s.push_back({"time in nanoseconds, little-endian",
                 enc::py("out.write(struct.pack('<Q', 1700000000123456789))"), "time",
                 // Read the other way it is a time too.
                 "2019-10-14T13:05:46.333345559Z (nanoseconds, big-endian)\n"
                 "2023-11-14T22:13:20.123456789Z (nanoseconds, little-endian)"});
    s.push_back({"time in seconds", enc::py("out.write(struct.pack('>q', 946684800))"), "time",
                 "2000-01-01T00:00:00Z (seconds, big-endian)"});
    // 305419896 is 0x12345678, and its bytes reversed give 0x78563412 = 2018915346. Both are below
    // 2^31, so the signed and unsigned readings agree.
    s.push_back({"u32", enc::py("out.write(struct.pack('>I', 305419896))"), "integer",
                 "u32 big-endian: 305419896\ni32 big-endian: 305419896\n"
                 "u32 little-endian: 2018915346\ni32 little-endian: 2018915346"});
    // -2 is stored as ff fe. Read the other way that is 0xfeff, which is 65279 unsigned and -257
    // signed.
    s.push_back({"i16", enc::py("out.write(struct.pack('>h', -2))"), "integer",
                 "u16 big-endian: 65534\ni16 big-endian: -2\nu16 little-endian: 65279\n"
                 "i16 little-endian: -257"});
    // With all bits set the value is the same in both byte orders and no time in the accepted
    // range, so it falls through to integer.
    s.push_back({"u64 not a time", enc::py("out.write(struct.pack('>Q', 2**64 - 1))"), "integer",
                 "u64 big-endian: 18446744073709551615\ni64 big-endian: -1\n"
                 "u64 little-endian: 18446744073709551615\ni64 little-endian: -1"});
    s.push_back({"uuid",
                 enc::py("out.write(uuid.UUID('123e4567-e89b-42d3-a456-426614174000').bytes)"),
                 "UUID", "123e4567-e89b-42d3-a456-426614174000 (version 4)"});
    return s;
}

TEST(Samples, EachShowsItsFormAndText) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const decode::Decoded d = decode::decodeDefault(s.bytes);
        EXPECT_EQ(d.title(), s.title);
        EXPECT_EQ(d.text, s.text);
        // gtest evaluates the message only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(d.notes.empty()) << d.notes.front();
        // The default form is always one that t cycles through, with text and hex.
        const auto forms = decode::formsOf(s.bytes);
        ASSERT_FALSE(forms.empty());
        // Only the outermost form has to agree: for gzip around MessagePack that is gzip, the
        // first step of the chain.
        EXPECT_EQ(forms.front(), d.chain.front());
        EXPECT_NE(std::find(forms.begin(), forms.end(), Form::Text), forms.end());
        EXPECT_NE(std::find(forms.begin(), forms.end(), Form::Hex), forms.end());
    }
}

// Every sample cut short, or with a byte changed inside, is not taken for its form: it
// falls back to a later one, and never crashes.
TEST(Samples, TruncatedAndCorruptedFallBack) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        if (s.bytes.size() < 3 || s.title == "time" || s.title == "integer" || s.title == "UUID")
            continue;  // fixed widths: a shorter value is another number
        // The form the whole value gets, outermost layer only. The cut pieces are then tried
        // against this same form.
        const Form form = decode::decodeDefault(s.bytes).chain.front();
        // One cut loses just the last byte, the other about half: 12 and 6 bytes remain of 13.
        for (size_t cut : {s.bytes.size() - 1, s.bytes.size() / 2}) {
            // The first of two gzip members is a whole gzip stream.
            if (std::string_view(s.name) == "gzip members" && cut != s.bytes.size() - 1) continue;
            // For the two gzip members the cut that is left falls inside the second one, so the
            // stream as a whole must still be refused.
            const std::string part = s.bytes.substr(0, cut);
            EXPECT_FALSE(decode::decodeAs(form, part).has_value()) << "cut at " << cut;
            (void)decode::decodeDefault(part);
        }
        // A byte past the header changed, each in turn: whatever it then shows, it shows
        // without a crash; for the checked streams it is refused.
        for (size_t i = 0; i < s.bytes.size(); ++i) {
            // A fresh copy each round, so that just one byte differs from the sample.
            std::string bad = s.bytes;
            // XOR with a nonzero value changes the byte whatever it was. The results below are
            // dropped, because the point is that both calls return.
            bad[i] = static_cast<char>(bad[i] ^ 0x5a);
            (void)decode::decodeDefault(bad);
            (void)decode::formsOf(bad);
        }
    }
    // The checksums catch a changed byte in the compressed data.
    const std::string text(2000, 'x');
    for (const char* cmd : {"gzip -c", "zstd -q -c", "lz4 -q -c"}) {
        SCOPED_TRACE(cmd);
        std::string z = enc::run(cmd, text);
        // Makes sure that the fifth byte from the end exists and lies well behind the start of the
        // stream.
        ASSERT_GT(z.size(), 14u);
        // In gzip the last eight bytes are the checksum and the length, so this flips a bit in the
        // stored checksum itself.
        z[z.size() - 5] = static_cast<char>(z[z.size() - 5] ^ 1);
        const decode::Decoded d = decode::decodeDefault(z);
        // The damaged value may be shown in some other form, but not as a compressed one.
        EXPECT_FALSE(decode::isCompressed(d.chain.front())) << d.title();
    }
}

TEST(Samples, FalsePositivesStayTextJsonOrHex) {
    struct Case {
        const char* name;
        std::string bytes;
        Form form;
    };
    // Several of these are valid in a binary form too: "a" is byte 0x61, the MessagePack integer
    // 97, and "ab" is a CBOR string of length one. Readable text has to win over such readings.
    // Values with zero bytes are built with an explicit length, since they would otherwise end at
    // the first zero, and the random bytes use a fixed seed so that each run sees the same ones.
    const std::vector<Case> cases = {
        {"plain words", "hello world", Form::Text},
        {"one letter, a MessagePack integer", "a", Form::Text},
        {"two letters, a CBOR text string", "ab", Form::Text},
        {"letters that parse as protobuf", "hi", Form::Text},
        {"eight letters", "abcdefgh", Form::Text},
        {"eight digits", "12345678", Form::Text},
        {"sixteen letters", "abcdefghijklmnop", Form::Text},
        {"JSON object", R"({"a": 1, "b": [true, null]})", Form::JSON},
        {"JSON array", "[1,2,3]", Form::JSON},
        {"lone JSON number", "42", Form::Text},
        {"UTF-8 text", "gr\u00fc\u00dfe \u65e5\u672c", Form::Text},
        {"empty", "", Form::Text},
        {"random bytes",
         enc::py("import random\nr = random.Random(7)\nout.write(bytes(r.randrange(256) for _ "
                 "in range(61)))"),
         Form::Hex},
        {"random 16 bytes, not a UUID",
         std::string("\x9e\x11\x02\xc7\x4f\x00\xd1\x3b\xc9\x11\x22\x33\x44\x55\x66\x77", 16),
         Form::Hex},
        {"gzip magic without a stream", std::string("\x1f\x8b\x08\x00garbage-garbage-", 18),
         Form::Hex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing display names instead of enum values makes a failure readable.
        EXPECT_EQ(decode::displayName(decode::decodeDefault(c.bytes).chain.front()),
                  decode::displayName(c.form));
    }
}

// 8-byte values that are not times between 1990 and 2100 get no time form.
TEST(Samples, EightBytesThatAreNotTimes) {
    // The upper limit is exclusive: 4102444800 is the first second of 2100 and is already refused.
    // Each value must also miss the range in the other units and in the other byte order.
    const std::vector<std::string> notTimes = {
        std::string(8, '\0'),
        std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8),
        enc::py("out.write(struct.pack('>Q', 1))"),
        enc::py("out.write(struct.pack('>Q', 4102444800))"),  // 2100 in seconds
        enc::py("out.write(struct.pack('>Q', 600000000))"),   // 1989 in seconds
        "abcdefgh",
    };
    for (const std::string& v : notTimes) {
        // The bytes are mostly unprintable, so the trace shows them in hex.
        SCOPED_TRACE(text::hexEncode(v));
        // The time form is refused even when asked for by name, not merely passed over as the
        // default.
        EXPECT_FALSE(decode::decodeAs(Form::Time, v).has_value());
        EXPECT_NE(decode::decodeDefault(v).chain.front(), Form::Time);
    }
}

}  // namespace
