// The details pane shows a value's decoded form; rules choose it; H reads times and UUIDs
// in binary keys.
#include <gtest/gtest.h>

#include "browser_fixture.h"
#include "decode/encoders.h"

using namespace browser_test;

namespace {

// {"id": 7, "ok": true} as MessagePack.
const std::string kPacked("\x82\xa2id\x07\xa2ok\xc3", 9);

std::unique_ptr<VornDB> model() {
    auto m = std::make_unique<VornDB>();
    VornBucket& b = m->addBucket("b");
    b.addPair("packed", kPacked);
    b.addPair("text", "plain words");
    b.setExpanded(true);
    return m;
}

bool shows(const Browser& b, const std::string& s) {
    return b.t.text().find(s) != std::string::npos;
}

TEST(DecodedDetails, ThePaneShowsTheFormAndItsFirstLines) {
    Browser b(120, 20, model());
    b.screen->setCurrentPath({"b", "packed"});
    b.draw();
    EXPECT_EQ(b.from(4, 62), "Form: MessagePack");
    EXPECT_EQ(b.from(5, 62), "Value: {");
    EXPECT_EQ(b.from(6, 62), "  \"id\": 7,");
    EXPECT_EQ(b.from(7, 62), "  \"ok\": true");
    EXPECT_EQ(b.from(8, 62), "}");
    // Plain text is shown as it always was.
    b.screen->setCurrentPath({"b", "text"});
    b.draw();
    EXPECT_EQ(b.from(4, 62), "Value: plain words");
    EXPECT_FALSE(shows(b, "Form:"));
}

TEST(DecodedDetails, RulesChooseTheFormAndSayWhenItDoesNotFit) {
    Browser b(200, 20, model());
    std::string complaint;
    b.app.decoders.push_back(*decode::parseDecodeOption("b/text=int", complaint));
    b.app.decoders.push_back(*decode::parseDecodeOption("b/*=cbor", complaint));
    b.screen->setCurrentPath({"b", "text"});
    b.draw();
    EXPECT_EQ(b.from(4, 102), "Form: text (not integer (--decode); shown as text)");
    // {"id": 7, ...} as CBOR is not: the second rule names a form the value is not of.
    b.screen->setCurrentPath({"b", "packed"});
    b.draw();
    EXPECT_TRUE(shows(b, "Form: MessagePack (not CBOR (--decode); shown as MessagePack)"));
}

TEST(DecodedDetails, HexToggleReadsTimesAndUuidsInKeys) {
    auto m = std::make_unique<VornDB>();
    VornBucket& events = m->addBucket("events");
    // Keys of 8 bytes: 1700000000123 milliseconds, and 5 (not a time).
    events.addPair(std::string("\x00\x00\x01\x8b\xcf\xe5\x68\x7b", 8), "a");
    events.addPair(std::string("\x00\x00\x00\x00\x00\x00\x00\x05", 8), "b");
    events.setExpanded(true);
    VornBucket& ids = m->addBucket("ids");
    ids.addPair(std::string("\x12\x3e\x45\x67\xe8\x9b\x42\xd3\xa4\x56\x42\x66\x14\x17\x40\x00", 16),
                "u");
    ids.setExpanded(true);
    Browser b(140, 20, std::move(m));
    b.screen->setCurrentPath({"events", std::string("\x00\x00\x01\x8b\xcf\xe5\x68\x7b", 8)});
    b.draw();
    EXPECT_FALSE(shows(b, "2023-11-14T22:13:20.123Z"));
    b.press(U'H');
    // In the tree the number; in the pane the time it is as well.
    EXPECT_TRUE(shows(b, "  #5: b"));
    EXPECT_TRUE(shows(b, "  #1700000000123: a"));
    EXPECT_TRUE(shows(b, "Key: #1700000000123 \u00b7 2023-11-14T22:13:20.123Z"));
    EXPECT_TRUE(shows(b, "  123e4567-e89b-42d3-a456-426614174000: u"));
    b.press(U'k');  // the key 5 sorts first
    EXPECT_EQ(b.from(3, 72), "Key: #5");
    b.press(U'H');
    EXPECT_FALSE(shows(b, "123e4567-e89b"));
}

}  // namespace

namespace {

// A value above a MiB is not read whole by a structured form at each cursor move: plain
// JSON shows as its text, a compressed value as its first MiB decoded.
TEST(DecodedDetails, LargeValuesOpenOnlyWhatThePaneShows) {
    std::string doc = "[";
    for (int i = 0; doc.size() < (size_t{3} << 20); ++i)
        doc += "{\"id\": " + std::to_string(i) + "},";
    doc += "{}]";
    auto m = std::make_unique<VornDB>();
    VornBucket& b = m->addBucket("b");
    b.addPair("json", doc);
    b.addPair("zipped", enc::run("gzip -c", doc));
    b.setExpanded(true);
    Browser br(120, 20, std::move(m));
    br.screen->setCurrentPath({"b", "json"});
    br.draw();
    EXPECT_EQ(br.from(4, 62).substr(0, 16), "Value: [{\"id\": 0");
    br.screen->setCurrentPath({"b", "zipped"});
    br.draw();
    EXPECT_EQ(br.from(4, 62), "Form: gzip ? JSON (its first MiB)");  // ? for the arrow
    EXPECT_EQ(br.from(5, 62), "Value: [");
    EXPECT_EQ(br.from(7, 62), "    \"id\": 0");
}

}  // namespace
