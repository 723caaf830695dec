// The path spelling: what is copied reads back as the same names.
#include <gtest/gtest.h>

#include <string>

#include "model/paths.h"

namespace {

std::string bytes(const char* s, size_t n) {
    return std::string(s, n);
}

TEST(Paths, EveryNameReadsBackAsItself) {
    const std::string names[] = {
        "plain",
        "a/b",
        "back\\slash",
        "\\x41",  // looks like an escape
        bytes("nul\0in", 6),
        bytes("\xff\xfe", 2),  // not UTF-8
        bytes("caf\xc3", 4),   // a sequence cut short
        "caf\xc3\xa9 日本",    // printable UTF-8 stays as it is
        "tab\there",
        "\x1b[31m",
        bytes("\x00\x00\x01\x8b\xcf\xe5\x68\x7b", 8),  // an 8-byte key
        "0x4142",                                      // reads as hex unless escaped
        "#12",                                         // reads as a number unless escaped
        "#",
        "0x",
        "trailing/",
    };
    for (const std::string& n : names) {
        const std::string typed = typedName(n);
        SCOPED_TRACE(typed);
        EXPECT_EQ(parseTypedName(typed), n);
        // Nothing of it reaches a terminal as a control.
        for (char c : typed) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
        // As a path of several names, with and without the slash of a bucket.
        const Path p{"top", n, n};
        EXPECT_EQ(parseTypedPath(typedPath(p)), p);
        EXPECT_EQ(parseTypedPath(typedPath(p) + "/"), p);
    }
    EXPECT_EQ(typedName(bytes("a\0/", 3)), "a\\x00\\/");
    EXPECT_EQ(typedName("0x4142"), "\\x30x4142");
}

TEST(Paths, HexAndNumberForms) {
    EXPECT_EQ(parseTypedPath("0x6162/#1700000000123"),
              (Path{"ab", bytes("\x00\x00\x01\x8b\xcf\xe5\x68\x7b", 8)}));
    EXPECT_EQ(parseTypedName("#0"), bytes("\0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(parseTypedName("#18446744073709551615"), std::string(8, '\xff'));
    EXPECT_EQ(eightByteValue(eightByteKey(1700000000123)), 1700000000123u);
    // Not the forms: kept as typed.
    EXPECT_EQ(parseTypedName("0x414"), "0x414");
    EXPECT_EQ(parseTypedName("0xzz"), "0xzz");
    EXPECT_EQ(parseTypedName("#1a"), "#1a");
    EXPECT_EQ(parseTypedName("#12", false), "#12");
    // A number past 8 bytes names nothing.
    EXPECT_FALSE(parseTypedName("#18446744073709551616").has_value());
    EXPECT_FALSE(parseTypedPath("a/#99999999999999999999").has_value());
    // An escaped slash at the end is part of the name; an escaped backslash before a
    // slash is not.
    EXPECT_EQ(parseTypedPath("a\\/"), (Path{"a/"}));
    EXPECT_EQ(parseTypedPath("a\\\\/"), (Path{"a\\"}));
}

}  // namespace
