// The value view's decoded forms: the title names the form, t goes through every form
// that decodes the value, and a decoder command runs between keys.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "decode/encoders.h"
#include "screens/valueview_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Decoded : Fixture {
    Decoded(std::string v, std::vector<decode::Rule> rules = {})
        : Fixture(100, 10, std::move(v)), rules_(std::move(rules)) {}
    ValueView& openDecoded() {
        view = std::make_unique<ValueView>(
            t, title,
            [this](const std::function<void(std::string_view)>& fn) {
                fn(value);
                return vorn::Error();
            },
            [](const std::string&, bool) { return vorn::Error(); },
            ValueView::Decoding{{"bucket", "key"}, rules_});
        return *view;
    }
    // Work between keys, as the main loop gives it, until there is none.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (view->busy() && std::chrono::steady_clock::now() < until) view->work();
    }
    std::vector<decode::Rule> rules_;
};

decode::Rule commandRule(std::vector<std::string> argv, std::chrono::nanoseconds timeout = 5s) {
    decode::Rule r;
    r.path = "bucket/*";
    r.command = std::move(argv);
    r.timeout = timeout;
    r.origin = "test";
    return r;
}

TEST(ValueViewDecode, TitleNamesTheFormAndTCyclesEveryForm) {
    const std::string packed =
        enc::py("import msgpack\nout.write(msgpack.packb({'name': 'Ann', 'n': [1, 2]}))");
    const std::string zipped = enc::run("gzip -c", packed);
    struct Case {
        std::string value;
        std::vector<std::string> forms;  // t's order, the first the one it opens in
    };
    const std::vector<Case> cases = {
        {packed, {"MessagePack", "text", "hex"}},
        {zipped, {"gzip \u2192 MessagePack", "text", "hex"}},
        {enc::py("out.write(struct.pack('>Q', 1700000000123))"),
         {"time", "integer", "text", "hex"}},
        {enc::py("out.write(uuid.UUID('123e4567-e89b-42d3-a456-426614174000').bytes)"),
         {"UUID", "text", "hex"}},
        // Every form that decodes is offered, however unlikely: words parse as protobuf.
        {"plain words", {"text", "Protocol Buffers", "hex"}},
        {"words", {"text", "hex"}},
        {R"({"a": [1, 2]})", {"JSON", "text", "hex"}},
        // Text first even where the bytes also parse as another form.
        {"hi", {"text", "Protocol Buffers", "integer", "hex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forms.front());
        Decoded f(c.value);
        f.openDecoded();
        std::vector<std::string> names = f.view->formNames();
        // The list starts where the view opens; t goes round it.
        std::vector<std::string> seen;
        for (size_t i = 0; i < names.size(); ++i) {
            seen.push_back(std::string(f.view->formName()));
            f.press(chr('t'));
        }
        EXPECT_EQ(std::string(f.view->formName()), c.forms.front());
        std::sort(names.begin(), names.end());
        std::vector<std::string> want = c.forms;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        EXPECT_EQ(seen.front(), c.forms.front());
    }
    Decoded f(zipped);
    f.openDecoded();
    const std::string s = f.screen();
    EXPECT_EQ(f.t.row(0).substr(0, 38), "bucket \u2192 key \u00b7 gzip \u2192 MessagePack");
    EXPECT_EQ(f.t.row(1).substr(0, 1), "{");
    EXPECT_NE(s.find("\"name\": \"Ann\","), std::string::npos);
}

TEST(ValueViewDecode, ACommandRunsBetweenKeysAndItsTextBecomesTheFirstForm) {
    Decoded f("shout this", {commandRule({"sh", "-c", "sleep 0.3; tr a-z A-Z"})});
    f.openDecoded();
    EXPECT_EQ(f.view->formName(), "text");
    EXPECT_TRUE(f.view->decoding());
    EXPECT_NE(f.screen().find("decoding with sh\u2026"), std::string::npos);
    // A key while it runs is answered at once.
    const auto start = std::chrono::steady_clock::now();
    f.press(chr('j'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    f.settle();
    EXPECT_FALSE(f.view->decoding());
    EXPECT_EQ(f.view->formName(), "sh");
    const std::string s = f.screen();
    EXPECT_EQ(f.t.row(1).substr(0, 10), "SHOUT THIS");
    EXPECT_EQ(f.t.row(0).substr(0, 20), "bucket \u2192 key \u00b7 sh");
}

TEST(ValueViewDecode, ACommandThatFailsIsNamedOverTheDefaultForm) {
    struct Case {
        decode::Rule rule;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {commandRule({"sleep", "20"}, 200ms), "sleep: timed out after 200ms"},
        {commandRule({"sh", "-c", "echo 'bad schema' >&2; exit 4"}),
         "sh: exit status 4: bad schema"},
        {commandRule({"no-such-decoder-y"}), "command not found: no-such-decoder-y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        Decoded f("words", {c.rule});
        f.openDecoded();
        f.settle();
        EXPECT_EQ(f.view->formName(), "text");
        EXPECT_NE(f.screen().find(c.failure), std::string::npos) << f.t.row(9);
    }
    // Left while it runs, the command is stopped: the view goes at once.
    const auto start = std::chrono::steady_clock::now();
    {
        Decoded f("words", {commandRule({"sleep", "30"})});
        f.openDecoded();
        f.view->work();
        EXPECT_FALSE(f.view->handleKeyEvent(chr('q')));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ValueViewDecode, ARuleNamesTheFormOrSaysTheValueIsNotOfIt) {
    std::string complaint;
    Decoded hex("plain words", {*decode::parseDecodeOption("bucket/key=uuid", complaint)});
    hex.openDecoded();
    EXPECT_EQ(hex.view->formName(), "text");
    EXPECT_NE(hex.screen().find("not UUID (--decode); shown as text"), std::string::npos);
    const std::string time = enc::py("out.write(struct.pack('>Q', 1700000000123))");
    Decoded asInt(time, {*decode::parseDecodeOption("bucket/*=int", complaint)});
    asInt.openDecoded();
    EXPECT_EQ(asInt.view->formName(), "integer");
}

}  // namespace

namespace {

// A large compressed value opens on its first MiB at once; the rest is decoded on a
// thread of its own while keys work, and Esc stops it with what is decoded kept.
TEST(ValueViewDecode, ALargeCompressedValueOpensOnItsFirstPart) {
    const std::string z = enc::run(
        "python3 -c \"import sys; sys.stdout.write('[' + ','.join('{\\\"id\\\": %d}' % i "
        "for i in range(600000)) + ']')\" | gzip -c");
    ASSERT_GT(z.size(), size_t{256} << 10);
    Decoded f(z);
    f.openDecoded();
    EXPECT_EQ(f.view->formName(), "gzip \u2192 JSON");
    EXPECT_NE(f.screen().find("decoding the rest\u2026 (Esc stops)"), std::string::npos);
    EXPECT_TRUE(f.view->busy());
    f.press(chr('j'));
    f.settle();
    EXPECT_EQ(f.screen().find("decoding the rest"), std::string::npos);
    f.press(key(term::KeyEnd));
    EXPECT_NE(f.screen().find("\"id\": 599999"), std::string::npos);

    Decoded g(z);
    g.openDecoded();
    g.press(key(term::KeyEsc));  // stops the decoding, stays in the view
    g.settle();
    EXPECT_NE(g.screen().find("decoding stopped"), std::string::npos);
    EXPECT_FALSE(g.view->handleKeyEvent(key(term::KeyEsc)));  // the second goes back
}

}  // namespace
