/*
 * Checks quoting of text under two rules. Both escape quotes, backslashes and control characters;
 * the Unicode rule leaves printable characters beyond ASCII as they are, while the Ascii rule
 * writes their bytes as hex escapes. quoteIfNeeded returns text unchanged unless something in it
 * needs escaping.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/quote.h"

using text::quote;
using text::QuoteRule;

namespace {

TEST(Quote, EscapesQuotesBackslashesAndWhatCannotBeShown) {
    struct Case {
        std::string in;
        const char* unicode;  // QuoteRule::Unicode
        const char* ascii;    // QuoteRule::Ascii
    } cases[] = {
        {"", "\"\"", "\"\""},
        {"invalid database", "\"invalid database\"", "\"invalid database\""},
        {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\"", "\"say \\\"hi\\\" \\\\ now\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\"", "\"a\\nb\\tc\\rd\""},
        {"\a\b\f\v", "\"\\a\\b\\f\\v\"", "\"\\a\\b\\f\\v\""},
        {"\x1b[31m", "\"\\x1b[31m\"", "\"\\x1b[31m\""},
        {"\x7f", "\"\\x7f\"", "\"\\x7f\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\"", "\"nul\\x00x\""},
        {"caf\u00e9 \u2192", "\"caf\u00e9 \u2192\"", "\"caf\\xc3\\xa9 \\xe2\\x86\\x92\""},
        {"\u009b", "\"\\u009b\"", "\"\\xc2\\x9b\""},       // C1 control: a terminal would act on it
        {"\u202e", "\"\\u202e\"", "\"\\xe2\\x80\\xae\""},  // reverses the text shown after it
        {"\U000f0000", "\"\\U000f0000\"", "\"\\xf3\\xb0\\x80\\x80\""},   // private use
        {"\xff\xc3", "\"\\xff\\xc3\"", "\"\\xff\\xc3\""},                // not UTF-8
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate
        {"\xc0\xaf", "\"\\xc0\\xaf\"", "\"\\xc0\\xaf\""},                // overlong "/"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote(c.in), c.unicode) << c.unicode;
        EXPECT_EQ(quote(c.in, QuoteRule::Ascii), c.ascii) << c.ascii;
    }
}

TEST(Quote, NoByteBelowSpaceOrDelSurvivesEitherRule) {
    for (int b = 0; b < 256; ++b) {
        // Between x and y a byte from 0x80 up can never be part of valid UTF-8, so the loop also
        // covers invalid input.
        const std::string in = "x" + std::string(1, static_cast<char>(b)) + "y";
        for (QuoteRule rule : {QuoteRule::Unicode, QuoteRule::Ascii}) {
            for (char ch : quote(in, rule)) {
                // char may be signed, and bytes from 0x80 up would then compare as below 0x20.
                const auto c = static_cast<unsigned char>(ch);
                EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << b;
                if (rule == QuoteRule::Ascii) {
                    EXPECT_LT(c, 0x80) << "byte " << b;
                }
            }
        }
    }
}

TEST(QuoteIfNeeded, LeavesPlainTextAloneAndQuotesTheRest) {
    // An empty text stays empty here, whereas quote() turns it into a pair of quotes.
    struct Case {
        std::string in;
        const char* want;
    } cases[] = {
        {"-timeout", "-timeout"},
        {"caf\u00e9", "caf\u00e9"},
        {"", ""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},  // a quote inside would read as the end
        {"-muot\n", "\"-muot\\n\""},
        {"\xff", "\"\\xff\""},
    };
    for (const Case& c : cases) EXPECT_EQ(text::quoteIfNeeded(c.in), c.want) << c.want;
}

}  // namespace
