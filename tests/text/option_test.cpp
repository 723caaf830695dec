/*
 * Checks the messages for bad command-line options, where the set of words passed in decides
 * between "option" and "flag" and how a bad duration is described. Parsing returns both outcomes
 * in one struct: a value with an empty complaint, or a complaint without a value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "text/option.h"

using namespace std::chrono_literals;

namespace {

TEST(OptionWords, WordComplaintsAsEachProgramDoes) {
    struct Case {
        text::OptionWords words;
        // Both values are bad durations: 5 has no unit, and the second holds an ESC that must come
        // out escaped in the message.
        const char* value;
        const char* undefined;  // for "-x\n"
        const char* missing;
        const char* bad;
    } cases[] = {
        {text::kOptionWords, "5", "option provided but not defined: \"-x\\n\"",
         "option needs an argument: -timeout",
         "invalid value \"5\" for option -timeout: parse error"},
        {text::kFlagWords, "1\x1b[2J", "flag provided but not defined: \"-x\\n\"",
         "flag needs an argument: -timeout",
         "invalid value \"1\\x1b[2J\" for flag -timeout: invalid duration"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::undefinedOption(c.words, "-x\n"), c.undefined);
        EXPECT_EQ(text::missingValue(c.words, "timeout"), c.missing);
        const text::DurationOption d = text::parseDurationOption(c.words, "timeout", c.value);
        EXPECT_FALSE(d.value);
        EXPECT_EQ(d.complaint, c.bad);
    }
    const text::DurationOption ok = text::parseDurationOption(text::kFlagWords, "timeout", "1m5s");
    EXPECT_EQ(ok.value, 65s);
    EXPECT_EQ(ok.complaint, "");
}

}  // namespace
