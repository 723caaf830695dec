/*
 * Pins down how a list of arguments becomes a CommandLine: the outcome, the option values, the
 * files left over and a complaint of one line. Most tests keep a local table, run each row through
 * parseCommandLine and compare the returned fields, so a new spelling of an option usually needs
 * only a new row. The lists hold what follows the program name. Files named here are never opened;
 * they are only strings that must come back in order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/options.h"
#include "text/option.h"

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// Compared as one whole string, so a changed tab, line break or word fails here; the startup tests
// compare their output with usageText() itself and would not notice. One-letter options have their
// text after a tab on the same line, longer ones on the next line after four blanks and a tab.
TEST(UsageText, IsExactlyTheUsageLineAndTheOptionList) {
    EXPECT_EQ(
        usageText(),
        "Usage: vornview [OPTIONS] <filename(s)>\n"
        "Options:\n"
        "  -L\tThe same as -live\n"
        "  -decode PATTERN=FORM\n"
        "    \tShow values at paths matching PATTERN as FORM (json, msgpack, cbor, protobuf,\n"
        "    \tgzip, zlib, zstd, lz4, snappy, time, int, uuid, text, hex); may be repeated\n"
        "  -live\n"
        "    \tLook at files another program holds: no lock, read-only, following commits\n"
        "  -r\tOpen every file read-only (the same as -readonly)\n"
        "  -readonly\n"
        "    \tOpen every file read-only: a shared lock, nothing written\n"
        "  -timeout duration\n"
        "    \tDB file open timeout (default 1s)\n"
        "  -undo-memory size\n"
        "    \tMemory the undo history of each file may keep (default 256M): bytes, or a\n"
        "    \tnumber with K, M or G\n"
        "  -version\n"
        "    \tPrint the program's name and version, then exit\n");
}

// An option may have one dash or two, and its value may follow "=" or be the next argument, even
// one that starts with a dash: "-timeout -5s" gives -5s. Of repeated options the last counts, so
// 1s then 2s gives 2s. Help and version end the parse: files stay empty, but options already read
// keep their values, as in "-timeout 2s -help".
TEST(ParseCommandLine, OptionFormsAndWhereFilesBegin) {
    using O = CommandLine::Outcome;
    // Rows that never set the time-out expect 1s, the default the usage text states.
    struct Case {
        std::vector<std::string> args;
        O outcome;
        nanoseconds timeout;
        std::vector<std::string> files;
    } cases[] = {
        {{}, O::Run, 1s, {}},
        {{"a.db"}, O::Run, 1s, {"a.db"}},
        {{"-timeout", "5s", "a.db"}, O::Run, 5s, {"a.db"}},
        {{"-timeout=5s", "a.db"}, O::Run, 5s, {"a.db"}},
        {{"--timeout", "250ms", "a.db"}, O::Run, 250ms, {"a.db"}},
        {{"--timeout=1m30s", "a.db", "b.db"}, O::Run, 90s, {"a.db", "b.db"}},
        {{"-timeout", "-5s", "a"}, O::Run, -5s, {"a"}},
        {{"-timeout", "0"}, O::Run, 0s, {}},
        {{"-timeout=1s", "-timeout=2s", "a"}, O::Run, 2s, {"a"}},
        // Options end at the first file or after a lone "--".
        {{"a.db", "-timeout", "5s"}, O::Run, 1s, {"a.db", "-timeout", "5s"}},
        {{"--", "-timeout"}, O::Run, 1s, {"-timeout"}},
        {{"-timeout", "2s", "--", "--", "-x"}, O::Run, 2s, {"--", "-x"}},
        {{"-", "b"}, O::Run, 1s, {"-", "b"}},
        {{"-h"}, O::Help, 1s, {}},
        {{"--help", "a.db"}, O::Help, 1s, {}},
        {{"-timeout", "2s", "-help"}, O::Help, 2s, {}},
        {{"-version", "a.db"}, O::Version, 1s, {}},
        {{"--version"}, O::Version, 1s, {}},
    };
    for (const Case& c : cases) {
        std::string name;
        // Brackets keep the argument boundaries visible in a failure message: "[-timeout][5s]" is
        // not "[-timeout=5s]".
        for (const auto& a : c.args) name += "[" + a + "]";
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.outcome, c.outcome) << name;
        EXPECT_EQ(cl.args.DBOpenTimeout, c.timeout) << name;
        EXPECT_EQ(cl.files, c.files) << name;
        // Help and version are outcomes of their own, not faults, so they leave the complaint
        // empty too.
        EXPECT_EQ(cl.complaint, "") << name;
    }
}

// Being live does not set ReadOnly: "-L a.db" gives true and false, and only an added "-r" sets
// both. In the row with two "-L" the second comes after the first file and is therefore a file
// name itself.
TEST(ParseCommandLine, LiveFlag) {
    struct Case {
        std::vector<std::string> args;
        bool live;
        bool readOnly;
        std::vector<std::string> files;
    } cases[] = {
        {{"a.db"}, false, false, {"a.db"}},
        {{"--live", "a.db"}, true, false, {"a.db"}},
        {{"-live", "a.db"}, true, false, {"a.db"}},
        {{"-L", "a.db"}, true, false, {"a.db"}},
        {{"-L", "-r", "a.db", "-L"}, true, true, {"a.db", "-L"}},
        {{"-live=false", "a.db"}, false, false, {"a.db"}},
    };
    for (const Case& c : cases) {
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.outcome, CommandLine::Outcome::Run) << c.args[0];
        EXPECT_EQ(cl.args.Live, c.live) << c.args[0];
        EXPECT_EQ(cl.args.ReadOnly, c.readOnly) << c.args[0];
        EXPECT_EQ(cl.files, c.files) << c.args[0];
    }
    // A flag's value after "=" must be a boolean; anything else is a fault, not a silent false.
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{"-live=maybe"}).outcome,
              CommandLine::Outcome::Error);
}

// The short and the long name set the same field and the later one wins, so "-r -readonly=false"
// ends up writable.
TEST(ParseCommandLine, ReadOnlyFlag) {
    struct Case {
        std::vector<std::string> args;
        bool readOnly;
        std::vector<std::string> files;
    } cases[] = {
        {{"a.db"}, false, {"a.db"}},
        {{"-readonly", "a.db"}, true, {"a.db"}},
        {{"-r", "a.db"}, true, {"a.db"}},
        {{"--readonly", "-timeout", "2s", "a"}, true, {"a"}},
        {{"-readonly=true", "a"}, true, {"a"}},
        {{"-r", "-readonly=false", "a"}, false, {"a"}},
        // A flag takes no separate value: what follows is a file.
        {{"-r", "true"}, true, {"true"}},
        {{"a", "-r"}, false, {"a", "-r"}},
    };
    for (const Case& c : cases) {
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.outcome, CommandLine::Outcome::Run) << c.args[0];
        // Several rows begin with "-r", so the number of arguments helps to tell them apart in a
        // failure message.
        EXPECT_EQ(cl.args.ReadOnly, c.readOnly) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(cl.files, c.files) << c.args[0];
    }
    CommandLine bad = parseCommandLine(std::vector<std::string>{"-readonly=maybe", "a"});
    // Flags have their own wording, "invalid boolean value ... for -readonly", where durations and
    // sizes say "invalid value ... for option".
    EXPECT_EQ(bad.outcome, CommandLine::Outcome::Error);
    EXPECT_EQ(bad.complaint, "invalid boolean value \"maybe\" for -readonly: parse error");
}

// An unknown option is reported with one dash and without its value: "--verbose=1" becomes
// "-verbose". A syntax fault repeats the whole argument instead. Values are put in quotes in each
// case, names only when they hold bytes that cannot be shown. A duration other than 0 needs a
// unit, so "5" fails, and 99999999999999999999 fails because it exceeds what 64 bits can hold.
TEST(ParseCommandLine, ComplainsInOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char* complaint;
    } cases[] = {
        {{"-x", "a.db"}, "option provided but not defined: -x"},
        {{"--verbose=1"}, "option provided but not defined: -verbose"},
        {{"-timeout"}, "option needs an argument: -timeout"},
        {{"-timeout", "5"}, "invalid value \"5\" for option -timeout: parse error"},
        {{"-timeout=", "a"}, "invalid value \"\" for option -timeout: parse error"},
        {{"-timeout", "1\x1b[2J"}, "invalid value \"1\\x1b[2J\" for option -timeout: parse error"},
        {{"---timeout", "1s"}, "bad option syntax: ---timeout"},
        {{"-=1s"}, "bad option syntax: -=1s"},
        // Argument bytes that cannot be shown are quoted, never echoed raw.
        {{"-muot\n", "x"}, "option provided but not defined: \"-muot\\n\""},
        {{"-\x1b]0;x\a"}, "option provided but not defined: \"-\\x1b]0;x\\a\""},
        {{"---\x1b[2J"}, "bad option syntax: \"---\\x1b[2J\""},
        {{"-undo-memory", "lots"}, "invalid value \"lots\" for option -undo-memory: parse error"},
        {{"-undo-memory=1T"}, "invalid value \"1T\" for option -undo-memory: parse error"},
        {{"-undo-memory", "99999999999999999999"},
         "invalid value \"99999999999999999999\" for option -undo-memory: parse error"},
    };
    for (const Case& c : cases) {
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.outcome, CommandLine::Outcome::Error) << c.complaint;
        EXPECT_EQ(cl.complaint, c.complaint);
        // The row "-muot\n" is the one that puts this to the test: its line feed has to come out
        // as a backslash and an n.
        EXPECT_EQ(cl.complaint.find('\n'), std::string::npos);
    }
}

}  // namespace

namespace {

// -decode PATTERN=FORM, as often as given, in order; a fault names what is wrong.
TEST(ParseCommandLine, DecodeRules) {
    CommandLine cl = parseCommandLine(std::vector<std::string>{
        "-decode", "users/*=msgpack", "--decode=a=b/**=zstd", "-r", "f.db"});
    ASSERT_EQ(cl.outcome, CommandLine::Outcome::Run) << cl.complaint;
    // An assertion that stops the test, because the lines below index both rules.
    ASSERT_EQ(cl.args.Decoders.size(), 2u);
    EXPECT_EQ(cl.args.Decoders[0].path, "users/*");
    EXPECT_EQ(cl.args.Decoders[0].form, decode::Form::MessagePack);
    EXPECT_EQ(cl.args.Decoders[1].path, "a=b/**");
    EXPECT_EQ(cl.args.Decoders[1].form, decode::Form::Zstd);
    EXPECT_TRUE(cl.args.ReadOnly);
    EXPECT_EQ(cl.files, std::vector<std::string>{"f.db"});
    // Faults inside a rule are reported as "--decode" even when one dash was typed. The missing
    // value takes its expected text from text::missingValue, so that row follows the shared
    // wording instead of repeating it.
    struct Case {
        std::vector<std::string> args;
        std::string complaint;
    } cases[] = {
        {{"-decode", "users", "f"}, "--decode wants PATTERN=FORM, got \"users\""},
        {{"-decode=users/*=yaml", "f"}, "--decode: unknown form \"yaml\""},
        {{"-decode"}, text::missingValue(text::kOptionWords, "decode")},
    };
    for (const Case& c : cases) {
        CommandLine bad = parseCommandLine(c.args);
        EXPECT_EQ(bad.outcome, CommandLine::Outcome::Error);
        EXPECT_EQ(bad.complaint, c.complaint);
    }
}

}  // namespace

// Suffixes count in powers of 1024 and may be in lower case or written out as "MiB": "512K" is 512
// * 1024 = 524288 bytes. A plain number is bytes, and 0 is a valid size, not a fault.
TEST(ParseCommandLine, UndoMemorySizes) {
    const std::pair<const char*, size_t> cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"512K", 512 << 10},
        {"64M", size_t{64} << 20},
        {"256MiB", size_t{256} << 20},
        {"1g", size_t{1} << 30},
    };
    for (const auto& [text, bytes] : cases) {
        const std::vector<std::string> args{"-undo-memory", text, "f.db"};
        CommandLine cl = parseCommandLine(args);
        EXPECT_EQ(cl.outcome, CommandLine::Outcome::Run) << text;
        EXPECT_EQ(cl.args.UndoMemory, bytes) << text;
        EXPECT_EQ(cl.files, std::vector<std::string>{"f.db"});
    }
    // Without the option the limit is 268435456 bytes, the 256M that the usage text promises.
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{"f.db"}).args.UndoMemory,
              size_t{256} << 20);
}
