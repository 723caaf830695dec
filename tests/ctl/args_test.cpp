#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ctl/args.h"

namespace vornctl {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, AcceptsTheDurationSyntax) {
    struct Case {
        std::string in;
        std::chrono::nanoseconds want;
    };
    const std::vector<Case> cases = {
        {"0", 0ns},
        {"1s", 1s},
        {"250ms", 250ms},
        {"1m30s", 90s},
        {"1.5h", 90min},
        {"-2s", -2s},
        {"+3us", 3us},
        {"3\xC2\xB5s", 3us},
        {"3\xCE\xBCs", 3us},
        {"7ns", 7ns},
        {".5s", 500ms},
        {"1.s", 1s},
        {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
        {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
        {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
    };
    for (const auto& c : cases) {
        auto d = parseDuration(c.in);
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(d->count(), c.want.count()) << c.in;
    }
}

TEST(ParseDuration, RefusesMalformedOrHugeValues) {
    for (std::string in : {"", "-", "1", "s", "1x", "1.5", ".s", "1s2", "1 s", "--1s",
                           "9223372036854775808ns", "3000000h", "1e3s", "0s0"}) {
        EXPECT_FALSE(parseDuration(in)) << in;
    }
}

TEST(ParseArgs, SplitsOptionsCommandFileAndOperands) {
    auto r = parseArgs({"-timeout", "5s", "put", "--hex", "-p", "db.vorn", "-a", "--", "-"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.args.timeout, 5s);
    EXPECT_TRUE(r.args.hex);
    EXPECT_TRUE(r.args.parents);
    ASSERT_NE(r.args.command, nullptr);
    EXPECT_EQ(r.args.command->name, "put");
    EXPECT_EQ(r.args.file, "db.vorn");
    // After FILE everything is a name, dashes included.
    EXPECT_EQ(r.args.operands, (std::vector<std::string>{"-a", "--", "-"}));

    r = parseArgs({"--timeout=0", "ls", "--", "-file"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.args.timeout, 0s);
    EXPECT_EQ(r.args.file, "-file");
    EXPECT_EQ(r.args.timeout, parseArgs({"-timeout=0", "ls", "f"}).args.timeout);
    EXPECT_EQ(parseArgs({"ls", "f"}).args.timeout, DefaultDBOpenTimeout);
}

TEST(ParseArgs, ReportsUsageErrors) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate", "f"}, "unknown command: frobnicate"},
        {{"ls"}, "ls: no file given"},
        {{"-timeout"}, "flag needs an argument: -timeout"},
        {{"-timeout", "soon", "ls", "f"},
         "invalid value \"soon\" for flag -timeout: invalid duration"},
        {{"-x", "ls", "f"}, "flag provided but not defined: -x"},
        {{"-hex=1", "ls", "f"}, "flag -hex takes no value"},
        {{"get", "f", "k"}, "get: wrong number of arguments"},
        {{"put", "f", "b", "k"}, "put: wrong number of arguments"},
        {{"check", "f", "extra"}, "check: wrong number of arguments"},
        {{"compact", "f"}, "compact: wrong number of arguments"},
        {{"delete", "f"}, "delete: wrong number of arguments"},
        // What was typed is quoted when it cannot be shown, never echoed raw.
        {{"-timeout", "1\x1b[2J", "ls", "f"},
         "invalid value \"1\\x1b[2J\" for flag -timeout: invalid duration"},
        {{"-\x1b]0;x\a", "ls", "f"}, "flag provided but not defined: \"-\\x1b]0;x\\a\""},
        {{"ls\n", "f"}, "unknown command: \"ls\\n\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseArgs(c.argv).error, c.error) << ::testing::PrintToString(c.argv);
    }
    auto help = parseArgs({"-h"});
    EXPECT_EQ(help.error, "");
    EXPECT_TRUE(help.args.help);
}

TEST(ParseArgs, ReadAndWriteCommandsAreMarked) {
    for (std::string name : {"dump", "get", "ls", "check", "info", "compact"})
        EXPECT_FALSE(findCommand(name)->writes) << name;
    for (std::string name : {"load", "put", "delete", "mkbucket", "demo"})
        EXPECT_TRUE(findCommand(name)->writes) << name;
}

}  // namespace
}  // namespace vornctl
