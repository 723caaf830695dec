// Hostile values: a zip bomb, nesting far too deep. Each costs a bounded time and memory
// and says what it left out.
#include <gtest/gtest.h>

#include "decode/decode.h"
#include "encoders.h"

namespace {

using decode::Form;

bool hasNote(const decode::Decoded& d, const std::string& note) {
    return std::find(d.notes.begin(), d.notes.end(), note) != d.notes.end();
}

// A gigabyte of zeros as 16 gzip members of 64 MiB each: about a megabyte of input.
TEST(Limits, ZipBombStopsAt64MiB) {
    const std::string member = enc::run("head -c 67108864 /dev/zero | gzip -c");
    std::string bomb;
    for (int i = 0; i < 16; ++i) bomb += member;
    ASSERT_GT(bomb.size(), size_t{671089});  // 100 times it is more than 64 MiB
    const auto d = decode::decodeAs(Form::Gzip, bomb);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(hasNote(*d, "output cut at 64 MiB")) << d->notes.size();
    EXPECT_EQ(d->chain.back(), Form::Hex);
    EXPECT_EQ(d->inner.size(), size_t{64} << 20);
}

// Below 64 MiB, 100 times the input is the limit.
TEST(Limits, RatioLimitsSmallInputs) {
    for (const char* cmd : {"gzip -c", "zstd -q -c", "lz4 -q -c"}) {
        SCOPED_TRACE(cmd);
        const std::string z = enc::run(std::string("head -c 10000000 /dev/zero | ") + cmd);
        const auto d = decode::decodeAs(decode::decodeDefault(z).chain.front(), z);
        ASSERT_TRUE(d.has_value());
        ASSERT_TRUE(decode::isCompressed(d->chain.front()));
        EXPECT_EQ(d->inner.size(), 100 * z.size());
        EXPECT_TRUE(hasNote(*d, decode::decodeDefault(z).notes.at(0)));
        EXPECT_EQ(d->notes.at(0).rfind("output cut at ", 0), 0u);
    }
    // The same zeros compressed by Python's zlib, in the zlib form.
    const std::string z = enc::py("out.write(zlib.compress(bytes(10000000)))");
    const auto d = decode::decodeDefault(z);
    EXPECT_EQ(d.chain.front(), Form::Zlib);
    EXPECT_EQ(d.inner.size(), 100 * z.size());
}

TEST(Limits, NestingBeyondAThousandLevelsStopsWithANote) {
    const std::string note = "nested deeper than 1000 levels: the rest is not shown";
    struct Case {
        const char* name;
        std::string bytes;
        Form form;
    };
    // 100,000 levels: a parser that recursed per level would run out of stack.
    const size_t levels = 100000;
    std::string proto = "\x08\x01";
    for (int i = 0; i < 1500; ++i) {
        std::string len;
        for (size_t n = proto.size();; n >>= 7) {
            len += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
            if (n < 0x80) break;
        }
        proto = "\x0a" + len + proto;
    }
    const std::vector<Case> cases = {
        {"msgpack arrays", std::string(levels, '\x91') + '\x01', Form::MessagePack},
        {"msgpack maps",
         [&] {
             std::string s;
             for (size_t i = 0; i < levels; ++i) s += "\x81\x01";
             return s + '\x01';
         }(),
         Form::MessagePack},
        {"cbor arrays", std::string(levels, '\x81') + '\x01', Form::CBOR},
        {"cbor indefinite arrays",
         std::string(levels, '\x9f') + '\x01' + std::string(levels, '\xff'), Form::CBOR},
        {"cbor tags",
         [&] {
             std::string s;
             for (size_t i = 0; i < 2000; ++i) s += "\x81\xc1";
             return s + '\x01';
         }(),
         Form::CBOR},
        {"protobuf messages", proto, Form::Protobuf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const decode::Decoded d = decode::decodeDefault(c.bytes);
        EXPECT_EQ(d.chain.front(), c.form);
        EXPECT_TRUE(hasNote(d, note));
        // The levels shown, and no more.
        EXPECT_LT(d.text.size(), size_t{8} << 20);
        EXPECT_NE(d.text.find("\u2026"), std::string::npos);
    }
    // At exactly the limit nothing is left out.
    const decode::Decoded ok = decode::decodeDefault(std::string(999, '\x91') + '\x01');
    EXPECT_TRUE(ok.notes.empty());
}

// Lengths far beyond the value, in every form, are refused without allocating them.
TEST(Limits, HugeDeclaredLengthsAreRefused) {
    const std::vector<std::string> cases = {
        std::string("\xdd\xff\xff\xff\xff", 5),  // msgpack array32 of 4 G items
        std::string("\xdb\xff\xff\xff\xff"
                    "abcd",
                    9),                                          // msgpack str32
        std::string("\x9b\xff\xff\xff\xff\xff\xff\xff\xff", 9),  // CBOR array of 2^64 - 1
        std::string("\x5b\x7f\xff\xff\xff\xff\xff\xff\xff", 9),  // CBOR bytes
        std::string("\x0a\xff\xff\xff\xff\x0f", 6),              // protobuf length 4 G
    };
    for (const std::string& c : cases) {
        const decode::Decoded d = decode::decodeDefault(c);
        EXPECT_EQ(d.chain.front(), Form::Hex) << d.title();
    }
}

}  // namespace

namespace {

// A document cut by the limit is laid out as far as it goes, the same as the whole one:
// the first screens of a huge compressed document read as they would whole.
TEST(Limits, JsonCutByTheLimitIsLaidOutLikeTheWhole) {
    const std::string doc = enc::py(
        "import json\nout.write(json.dumps([{'id': i, 'name': 'n%d' % i, 'tags': ['a', {}], "
        "'x': [1.5, None, True]} for i in range(40000)]).encode())");
    ASSERT_GT(doc.size(), size_t{2} << 20);
    const std::string z = enc::run("zstd -q -c", doc);
    decode::Limits small;
    small.maxOutput = size_t{1} << 20;
    const auto cut = decode::decodeAs(Form::Zstd, z, small);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->title(), "zstd \u2192 JSON");
    EXPECT_TRUE(hasNote(*cut, "output cut at 1 MiB"));
    const auto whole = decode::decodeAs(Form::Zstd, z);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->title(), "zstd \u2192 JSON");
    EXPECT_TRUE(whole->notes.empty());
    ASSERT_GT(cut->text.size(), size_t{500} << 10);
    EXPECT_EQ(whole->text.substr(0, cut->text.size()), cut->text);
    // Cut anywhere, even inside a string or a number, it never shows what is not there.
    for (size_t at : {size_t{100000}, size_t{100001}, size_t{100002}, size_t{100003}}) {
        decode::Limits l;
        l.maxOutput = at;
        l.maxRatio = SIZE_MAX / (size_t{1} << 32);
        const auto d = decode::decodeAs(Form::Zstd, z, l);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(whole->text.substr(0, d->text.size()), d->text) << at;
    }
}

}  // namespace
