// Decoder rules: path patterns, which rule wins, the config file and its faults.
#include <gtest/gtest.h>

#include "decode/rules.h"
#include "encoders.h"

namespace {

using decode::Form;
using Names = std::vector<std::string>;

TEST(Rules, PathPatterns) {
    struct Case {
        const char* pattern;
        Names names;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"users/*", {"users", "ann"}, true},
        {"users/*", {"users", "ann", "x"}, false},
        {"users/*", {"users"}, false},
        {"users/*", {"groups", "ann"}, false},
        {"users/a*", {"users", "ann"}, true},
        {"users/a*", {"users", "bob"}, false},
        {"users/?nn", {"users", "ann"}, true},
        {"users/?", {"users", "ann"}, false},
        {"**", {"a"}, true},
        {"**", {"a", "b", "c"}, true},
        {"**/meta", {"meta"}, true},
        {"**/meta", {"a", "b", "meta"}, true},
        {"**/meta", {"a", "b", "metadata"}, false},
        {"a/**/z", {"a", "z"}, true},
        {"a/**/z", {"a", "b", "c", "z"}, true},
        {"a/**/z", {"a", "b", "c"}, false},
        {"a/**", {"a", "x", "y"}, true},
        {"*/*", {"a", "b"}, true},
        {"cache/*.gz", {"cache", "page.gz"}, true},
        {"cache/*.gz", {"cache", "page.gzip"}, false},
        // A name holding "/" is one name: * takes it whole; \/ writes it in a pattern.
        {"a/*", {"a", "x/y"}, true},
        {"a/x\\/y", {"a", "x/y"}, true},
        {"a/x/y", {"a", "x/y"}, false},
        {"a/\\*", {"a", "*"}, true},
        {"a/\\*", {"a", "b"}, false},
        {"", {"a"}, false},
    };
    // The trace prints the pattern when a row fails. Several rows share a pattern, so look at the
    // expected result as well to tell them apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(decode::pathMatches(c.pattern, c.names), c.matches);
    }
    // Many ** against a long path stays cheap.
    std::string hostile;
    // The pattern ends in b and the path holds nothing but a, so the answer is no. A matcher that
    // tried each way of sharing out the names would be lost here: choosing which 30 of the first
    // 39 names stand for the a's already gives over 200 million ways. No time is checked, so a
    // slow matcher shows up as a test that hangs.
    for (int i = 0; i < 30; ++i) hostile += "**/a/";
    hostile += "b";
    EXPECT_FALSE(decode::pathMatches(hostile, Names(40, "a")));
}

// The rules run from narrow to wide and overlap: users/admin fits all three, users/ann the last
// two, logs/x only the last. Each lookup therefore shows which of the fitting rules is taken.
TEST(Rules, TheFirstMatchWins) {
    const decode::Config c = decode::parseConfig(R"(
[[decoder]]
path = "users/admin"
form = "json"

[[decoder]]
path = "users/*"
form = "msgpack"

[[decoder]]
path = "**"
command = "protoc --decode=app.User 'my app.proto'"
timeout = "500ms"
)",
                                                 "config");
    // These two stop the test on failure, because the lines below index into the rules.
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.rules.size(), 3u);
    EXPECT_EQ(decode::ruleFor(c.rules, {"users", "admin"})->form, Form::JSON);
    EXPECT_EQ(decode::ruleFor(c.rules, {"users", "ann"})->form, Form::MessagePack);
    const decode::Rule* any = decode::ruleFor(c.rules, {"logs", "x"});
    ASSERT_NE(any, nullptr);
    // The single quotes keep the blank inside one argument and are themselves dropped.
    EXPECT_EQ(any->command, (Names{"protoc", "--decode=app.User", "my app.proto"}));
    EXPECT_EQ(any->timeout, std::chrono::milliseconds(500));
    // The first rule sets no timeout, so it carries the default, although it has a form and no
    // command.
    EXPECT_EQ(c.rules[0].timeout, decode::kDefaultCommandTimeout);
    // The origin is the name handed to parseConfig plus the line of the rule's [[decoder]] header.
    EXPECT_EQ(c.rules[1].origin, "config line 6");

    // --decode goes before the file's rules: the programs put it first.
    std::string complaint;
    auto cli = decode::parseDecodeOption("users/*=cbor", complaint);
    ASSERT_TRUE(cli.has_value()) << complaint;
    // Order alone decides: with the option's rule in front, users/admin becomes CBOR, although the
    // file names that very path.
    std::vector<decode::Rule> rules{*cli};
    rules.insert(rules.end(), c.rules.begin(), c.rules.end());
    EXPECT_EQ(decode::ruleFor(rules, {"users", "admin"})->form, Form::CBOR);
    EXPECT_EQ(decode::ruleFor(rules, {"other"})->origin, "config line 10");
    EXPECT_EQ(decode::ruleFor(c.rules, {"x"})->origin, "config line 10");
}

TEST(Rules, DecodeOption) {
    std::string complaint;
    // Splitting at the last "=" lets a pattern contain that sign: here a=b/c remains whole and
    // zstd is the form.
    auto r = decode::parseDecodeOption("a=b/c=zstd", complaint);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, "a=b/c");  // split at the last "="
    EXPECT_EQ(r->form, Form::Zstd);
    EXPECT_FALSE(decode::parseDecodeOption("users/*", complaint).has_value());
    EXPECT_EQ(complaint, "--decode wants PATTERN=FORM, got \"users/*\"");
    EXPECT_FALSE(decode::parseDecodeOption("users/*=yaml", complaint).has_value());
    EXPECT_EQ(complaint, "--decode: unknown form \"yaml\"");
    // An empty pattern is refused even though the form is known.
    EXPECT_FALSE(decode::parseDecodeOption("=json", complaint).has_value());
}

// A file that cannot be used names its line and column and gives no rules at all.
TEST(Rules, MalformedFiles) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // its start: file, line, column
    };
    // Columns count from 1 and point at the value, not the key: in form = "yaml" the opening quote
    // is character 8. Faults of a whole table, such as a missing path, point at its header, 1:1.
    const std::vector<Case> cases = {
        {"not TOML", "[[decoder]]\npath = \"a\nform = \"json\"\n", "cfg:2:"},
        {"unknown form", "[[decoder]]\npath = \"a\"\nform = \"yaml\"\n",
         "cfg:3:8: unknown form \"yaml\""},
        {"both form and command", "[[decoder]]\npath = \"a\"\nform = \"json\"\ncommand = \"cat\"\n",
         "cfg:1:1: a decoder needs either form or command"},
        {"neither", "[[decoder]]\npath = \"a\"\n",
         "cfg:1:1: a decoder needs either form or command"},
        {"no path", "[[decoder]]\nform = \"json\"\n", "cfg:1:1: a decoder needs a path"},
        {"unknown key", "[[decoder]]\npath = \"a\"\nform = \"json\"\ncolour = \"red\"\n",
         "cfg:4:10: unknown key \"colour\" in a decoder"},
        {"not a string", "[[decoder]]\npath = 3\nform = \"json\"\n",
         "cfg:2:8: path must be a string"},
        {"bad timeout", "[[decoder]]\npath = \"a\"\ncommand = \"cat\"\ntimeout = \"soon\"\n",
         "cfg:4:11: timeout must be a duration"},
        {"unclosed quote", "[[decoder]]\npath = \"a\"\ncommand = \"cat 'x\"\n",
         "cfg:3:11: unclosed ' in the command"},
        {"unknown table", "[viewer]\nx = 1\n", "cfg:1:1: unknown key \"viewer\""},
        {"decoder not a table list", "decoder = \"x\"\n", "cfg:1:11: decoder must be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const decode::Config cfg = decode::parseConfig(c.text, "cfg");
        EXPECT_TRUE(cfg.rules.empty());
        // rfind with position 0 can match only at the start, so the result is 0 exactly when the
        // error begins with the expected text. The rest is left open, as after "cfg:2:" for broken
        // TOML.
        EXPECT_EQ(cfg.error.rfind(c.error, 0), 0u) << cfg.error;
    }
}

TEST(Rules, ConfigFileIsFoundByTheEnvironment) {
    testutil::TempDir dir("vorn-cfg");
    // The old values are copied into strings because a later setenv may invalidate what getenv
    // returned. An unset variable is kept as "".
    const std::string saveXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    const std::string saveHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(decode::configPath(), dir.file("vornview/config"));
    // Without XDG_CONFIG_HOME the path falls back to .config under HOME.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(decode::configPath(), "/home/someone/.config/vornview/config");
    setenv("HOME", saveHome.c_str(), 1);
    if (!saveXdg.empty()) setenv("XDG_CONFIG_HOME", saveXdg.c_str(), 1);

    // No file: no rules, no complaint. A file: its rules.
    const decode::Config none = decode::loadConfig(dir.file("missing"));
    EXPECT_TRUE(none.rules.empty());
    EXPECT_EQ(none.error, "");
    enc::spit(dir.file("config"), "[[decoder]]\npath = \"a/*\"\nform = \"cbor\"\n");
    const decode::Config one = decode::loadConfig(dir.file("config"));
    ASSERT_EQ(one.rules.size(), 1u);
    EXPECT_EQ(one.rules[0].form, Form::CBOR);
}

TEST(Rules, SplitWords) {
    std::string complaint;
    struct Case {
        const char* line;
        Names words;
    };
    const std::vector<Case> cases = {
        {"protoc --decode=a.B x.proto", {"protoc", "--decode=a.B", "x.proto"}},
        {"  a   b  ", {"a", "b"}},
        {"a 'b c' \"d e\"", {"a", "b c", "d e"}},
        {"a\\ b", {"a b"}},
        {"say \"a \\\"q\\\" \\\\ \\n\"", {"say", "a \"q\" \\ \\n"}},
        {"x'y'z", {"xyz"}},
        {"a ''", {"a", ""}},
        {"a $HOME `b` ; c | d", {"a", "$HOME", "`b`", ";", "c", "|", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto w = decode::splitWords(c.line, complaint);
        ASSERT_TRUE(w.has_value()) << complaint;
        EXPECT_EQ(*w, c.words);
    }
    // A blank line holds no word at all, so it is refused instead of giving an empty list.
    EXPECT_FALSE(decode::splitWords("   ", complaint).has_value());
    EXPECT_FALSE(decode::splitWords("a \"b", complaint).has_value());
}

}  // namespace
