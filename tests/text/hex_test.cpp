/*
 * Checks hex text in both directions: encoding gives lowercase digits, decoding takes either case
 * and gives no value for bad input, and appendHex writes a number at a fixed width.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/hex.h"

namespace {

TEST(Hex, EncodesEveryByteAndDecodesEitherCase) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string enc = text::hexEncode(all);
    ASSERT_EQ(enc.size(), 512u);
    EXPECT_EQ(enc.substr(0, 8), "00010203");
    // Each byte takes two digits, so byte 0x7f starts at offset 254.
    EXPECT_EQ(enc.substr(0x7f * 2, 6), "7f8081");
    EXPECT_EQ(enc.substr(508), "feff");
    EXPECT_EQ(text::hexDecode(enc), all);

    // The explicit length 4 is needed because the expected bytes start with a NUL.
    struct Case {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"", std::string()},   {"007F80fF", std::string("\x00\x7f\x80\xff", 4)},
        {"abc", std::nullopt},  // odd count
        {"0x", std::nullopt},  {" 0", std::nullopt},
        {"g0", std::nullopt},  {"0G", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(text::hexDecode(c.in), c.want) << c.in;
}

TEST(Hex, AppendsFixedWidthValues) {
    // Short values are padded with zeros and long ones keep their low digits: 0x1234 at 2 digits
    // gives 34.
    struct Case {
        uint32_t v;
        int digits;
        const char* want;
    } cases[] = {
        {0x1b, 2, "1b"}, {0x9b, 4, "009b"}, {0xf0000, 8, "000f0000"}, {0x1234, 2, "34"}, {0, 0, ""},
    };
    for (const Case& c : cases) {
        std::string out = "=";
        text::appendHex(out, c.v, c.digits);
        EXPECT_EQ(out, std::string("=") + c.want);
    }
}

}  // namespace
