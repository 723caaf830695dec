/*
 * Checks how vornctl turns its command line into settings. Duration strings go through
 * parseDuration, which yields a value or nothing; argument lists go through parseArgs, which
 * returns an error text beside the parsed args, an empty text meaning success. Most cases sit in
 * tables that one loop runs, and the input is attached to the failure message. The command table
 * is tested against the same parser, so a command, its help and its handler cannot drift apart
 * unnoticed.
 */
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
    // Parts add up, so 1m30s is 60 + 30 = 90 seconds, and a fraction scales its unit, so 1.5h is
    // 90 minutes. The two byte escapes are the UTF-8 forms of the micro sign and the Greek mu,
    // which look alike but are different characters. The last two rows are the ends of the int64
    // range; the negative end has a magnitude one larger than the positive end can hold.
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
        // Has to stop the test here, because the next line dereferences the result.
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(d->count(), c.want.count()) << c.in;
    }
}

TEST(ParseDuration, RefusesMalformedOrHugeValues) {
    // A number needs a unit, even after a complete part as in 1s2 or 0s0; only the bare 0 of the
    // test above goes without. Two inputs fail on size alone: 9223372036854775808ns is one past
    // INT64_MAX, and 3000000h is about 1.08e19 ns against a limit of about 9.22e18.
    for (std::string in : {"", "-", "1", "s", "1x", "1.5", ".s", "1s2", "1 s", "--1s",
                           "9223372036854775808ns", "3000000h", "1e3s", "0s0"}) {
        EXPECT_FALSE(parseDuration(in)) << in;
    }
}

TEST(ParseArgs, SplitsOptionsCommandFileAndOperands) {
    // Options count on both sides of the command as long as they stand before FILE, so --hex and
    // -p are still flags here while the later -a is an operand.
    auto r = parseArgs({"-timeout", "5s", "put", "--hex", "-p", "db.vorn", "-a", "--", "-"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.args.timeout, 5s);
    EXPECT_TRUE(r.args.hex);
    EXPECT_TRUE(r.args.parents);
    // Guards the dereference on the next line.
    ASSERT_NE(r.args.command, nullptr);
    EXPECT_EQ(r.args.command->name, "put");
    EXPECT_EQ(r.args.file, "db.vorn");
    // After FILE everything is a name, dashes included.
    EXPECT_EQ(r.args.operands, (std::vector<std::string>{"-a", "--", "-"}));

    // A -- ahead of FILE ends the options, which lets a file name begin with a dash. The value may
    // also be joined to its flag with an equals sign.
    r = parseArgs({"--timeout=0", "ls", "--", "-file"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.args.timeout, 0s);
    EXPECT_EQ(r.args.file, "-file");
    // One dash and two dashes spell the same flag.
    EXPECT_EQ(r.args.timeout, parseArgs({"-timeout=0", "ls", "f"}).args.timeout);
    EXPECT_EQ(parseArgs({"ls", "f"}).args.timeout, DefaultDBOpenTimeout);
}

TEST(ParseArgs, ReportsUsageErrors) {
    // The error is compared as a whole, so wording and position are both pinned. Positions count
    // from 1 and point at the argument at fault: for a bad timeout value that is argument 2, the
    // value, not the flag before it.
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    // Every complaint names the argument it is about, with its position.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate", "f"}, "argument 1 (\"frobnicate\"): unknown command: frobnicate"},
        {{"ls"}, "argument 1 (\"ls\"): FILE missing after the command"},
        {{"-p", "mkbucket"}, "argument 2 (\"mkbucket\"): FILE missing after the command"},
        {{"-timeout"}, "argument 1 (\"-timeout\"): flag needs an argument: -timeout"},
        {{"-timeout", "soon", "ls", "f"},
         "argument 2 (\"soon\"): invalid value \"soon\" for flag -timeout: invalid duration"},
        {{"-x", "ls", "f"}, "argument 1 (\"-x\"): flag provided but not defined: -x"},
        {{"ls", "--\x1b[2J", "f"},
         "argument 2 (\"--\\x1b[2J\"): flag provided but not defined: \"--\\x1b[2J\""},
        {{"-hex=1", "ls", "f"}, "argument 1 (\"-hex=1\"): flag -hex takes no value"},
        {{"get", "f"},
         "get: too few arguments after FILE (argument 2 (\"f\")); expected [NAME...] KEY"},
        {{"put", "f", "k"},
         "put: too few arguments after FILE (argument 2 (\"f\")); expected [NAME...] KEY VALUE"},
        {{"check", "f", "extra"}, "argument 3 (\"extra\"): one argument too many for check FILE"},
        {{"compact", "f"},
         "compact: too few arguments after FILE (argument 2 (\"f\")); expected DST"},
        {{"compact", "f", "g", "h"},
         "argument 4 (\"h\"): one argument too many for compact FILE DST"},
        {{"delete", "f"},
         "delete: too few arguments after FILE (argument 2 (\"f\")); expected NAME..."},
        {{"delete", "--prefix", "p", "f"},
         "delete: too few arguments after FILE (argument 4 (\"f\")); expected BUCKET..."},
        {{"delete", "--range", "a"}, "argument 2 (\"--range\"): flag needs two arguments: -range"},
        {{"delete", "--range", "a", "b", "--prefix", "c", "f", "x"},
         "argument 2 (\"--range\"): --range and --prefix exclude each other"},
        {{"ls", "-p", "f"}, "argument 2 (\"-p\"): not an option of ls"},
        {{"--prefix", "x", "get", "f", "k"}, "argument 1 (\"--prefix\"): not an option of get"},
        {{"info", "--buckets", "f", "b"},
         "argument 4 (\"b\"): one argument too many for info FILE"},
        // Commands that open no file name none in the complaint.
        {{"help", "a", "b"}, "argument 3 (\"b\"): one argument too many for help [COMMAND]"},
        {{"completion", "bash", "x"},
         "argument 3 (\"x\"): one argument too many for completion SHELL"},
        // What was typed is quoted when it cannot be shown, never echoed raw.
        {{"-timeout", "1\x1b[2J", "ls", "f"},
         "argument 2 (\"1\\x1b[2J\"): invalid value \"1\\x1b[2J\" for flag -timeout: invalid "
         "duration"},
        {{"-\x1b]0;x\a", "ls", "f"},
         "argument 1 (\"-\\x1b]0;x\\a\"): flag provided but not defined: \"-\\x1b]0;x\\a\""},
        {{"ls\n", "f"}, "argument 1 (\"ls\\n\"): unknown command: \"ls\\n\""},
    };
    for (const auto& c : cases) {
        // A mismatch does not end the loop, so one run reports every row that differs.
        EXPECT_EQ(parseArgs(c.argv).error, c.error) << ::testing::PrintToString(c.argv);
    }
    // Asking for help needs no command, so this is not the "no command given" error.
    auto help = parseArgs({"-h"});
    EXPECT_EQ(help.error, "");
    EXPECT_TRUE(help.args.help);
}

TEST(ParseArgs, KeepsThePositionsAndValuesOfOperandsAndBounds) {
    // Counting from 1, the bounds are arguments 4 and 5, FILE is 6 and the operands are 7 and 8.
    // The range position is that of its first bound, not of the flag at 3.
    auto r = parseArgs({"--key-hex", "delete", "--range", "00", "ff", "f.vorn", "b", "c"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.args.keyHex);
    // The bounds stay as typed even with --key-hex; parsing does not decode them.
    EXPECT_EQ(r.args.rangeFrom, "00");
    EXPECT_EQ(r.args.rangeTo, "ff");
    EXPECT_EQ(r.args.rangeAt, 4u);
    EXPECT_EQ(r.args.fileAt, 6u);
    EXPECT_EQ(r.args.operandAt, (std::vector<size_t>{7, 8}));
    r = parseArgs({"delete", "--prefix=x", "f", "b"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.args.prefix, "x");
    // With the joined form, flag and value share one argument, so the position is that of the
    // whole --prefix=x.
    EXPECT_EQ(r.args.prefixAt, 2u);
    // help takes a command name in place of FILE.
    r = parseArgs({"help", "get"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.args.operands, (std::vector<std::string>{"get"}));
    EXPECT_TRUE(parseArgs({"--version"}).args.version);
}

TEST(ParseArgs, EveryCommandHasItsHelpAndHandler) {
    for (const CommandSpec& c : commands()) {
        EXPECT_NE(c.handler, nullptr) << c.name;
        std::string help = commandHelp(c);
        EXPECT_TRUE(help.starts_with("Usage: vornctl [OPTIONS] " + std::string(c.name))) << help;
        // The spaces around the name make it match as a word of its own, not as a piece of a
        // longer one.
        EXPECT_NE(usageText().find("  " + std::string(c.name) + " "), std::string::npos) << c.name;
        // Help after a command must succeed without the FILE that the command may otherwise
        // require.
        auto r = parseArgs({std::string(c.name), "--help"});
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_TRUE(r.args.help) << c.name;
        // Compares addresses: the parsed command must point into the very table that commands()
        // hands out, so c has to stay a reference in this loop.
        EXPECT_EQ(r.args.command, &c);
    }
}

TEST(ParseArgs, ReadAndWriteCommandsAreMarked) {
    // compact belongs here although it creates a file, since FILE is its source and DST is a
    // separate operand.
    for (std::string name : {"dump", "get", "ls", "check", "info", "compact", "help"})
        EXPECT_FALSE(findCommand(name)->writes()) << name;
    for (std::string name : {"load", "put", "delete", "mkbucket", "demo", "rename"})
        EXPECT_TRUE(findCommand(name)->writes()) << name;
}

}  // namespace
}  // namespace vornctl

namespace vornctl {
namespace {

// du's options: -h is human units there (as du's own) and help everywhere else.
TEST(ParseArgs, DuOptionsAndTheTwoMeaningsOfH) {
    // Rows are filled by position, so the order of these fields matters, and a row may stop early
    // to keep the defaults. The default depth of 1 is also what the parser must give when --depth
    // is absent.
    struct Case {
        std::vector<std::string> argv;
        std::string error;  // a part of it; empty for none
        bool human = false, help = false, bySize = false, json = false;
        size_t depth = 1;
    };
    // The meaning of -h depends on the command and on FILE, not on where the flag stands: before
    // or after du it gives human units, but without FILE it gives help and leaves human unset. In
    // --depth -1 the second word is taken as the value and refused as such, not read as another
    // option.
    const std::vector<Case> cases = {
        {{"du", "-h", "f.vorn"}, "", true},
        {{"-h", "du", "f.vorn"}, "", true},
        {{"du", "f.vorn"}, ""},
        {{"du", "--help"}, "", false, true},
        {{"du", "-h"}, "", false, true},  // no FILE: the help, as before
        {{"ls", "-h", "f.vorn"}, "", false, true},
        {{"du", "--depth", "3", "--sort", "size", "--json", "f.vorn", "a"},
         "",
         false,
         false,
         true,
         true,
         3},
        {{"du", "--depth=0", "f.vorn"}, "", false, false, false, false, 0},
        {{"du", "--depth", "x", "f.vorn"}, "not a number of levels"},
        {{"du", "--depth", "-1", "f.vorn"}, "not a number of levels"},
        {{"du", "--sort", "pairs", "f.vorn"}, "size or name"},
        {{"ls", "--json", "f.vorn"}, "not an option of ls"},
        {{"info", "--depth", "2", "f.vorn"}, "not an option of info"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.argv) line += a + " ";
        auto r = parseArgs(c.argv);
        // A refused line is judged by a part of its message only, and its parsed fields are not
        // looked at.
        if (!c.error.empty()) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << line << ": " << r.error;
            continue;
        }
        EXPECT_EQ(r.error, "") << line;
        EXPECT_EQ(r.args.human, c.human) << line;
        EXPECT_EQ(r.args.help, c.help) << line;
        EXPECT_EQ(r.args.sortBySize, c.bySize) << line;
        EXPECT_EQ(r.args.json, c.json) << line;
        EXPECT_EQ(r.args.depth, c.depth) << line;
    }
}

}  // namespace
}  // namespace vornctl
