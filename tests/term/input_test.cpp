// The input decoder: bytes as terminals send them, in bursts, to events.
#include "term/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace term;

std::string describe(const Event& e) {
    switch (e.type) {
        case EventType::Mouse:
            return "mouse " + std::to_string(static_cast<int>(e.mouse)) + " " +
                   std::to_string(e.x) + "," + std::to_string(e.y);
        case EventType::Key:
            break;
        default:
            return "type " + std::to_string(static_cast<int>(e.type));
    }
    if (e.key == KeyPaste) return "paste[" + e.text + "]";
    if (e.key == KeyInvalidByte) {
        return "byte " + std::to_string(static_cast<unsigned char>(e.text.at(0)));
    }
    if (e.key == KeyUnknown) return "unknown";
    std::string out = e.key != 0 ? "key " + std::to_string(e.key) : "ch " + std::to_string(e.ch);
    if ((e.mod & ModAlt) != 0) out += " alt";
    if ((e.mod & ModCtrl) != 0) out += " ctrl";
    return out;
}

std::string key(Key k, uint8_t mod = 0) {
    Event e{.type = EventType::Key, .mod = mod, .key = k};
    return describe(e);
}
std::string ch(char32_t c, uint8_t mod = 0) {
    Event e{.type = EventType::Key, .mod = mod, .ch = c};
    return describe(e);
}

// Feeds each burst and takes the events it makes; an empty burst, and the end, let the
// input go quiet.
std::vector<std::string> decode(InputDecoder& d, const std::vector<std::string>& bursts) {
    std::vector<std::string> out;
    Event e;
    auto quiet = [&] {
        while (d.holding()) {
            if (d.next(&e, true)) out.push_back(describe(e));
        }
    };
    for (const std::string& b : bursts) {
        if (b.empty()) quiet();
        d.feed(b);
        while (d.next(&e, false)) out.push_back(describe(e));
    }
    quiet();
    return out;
}

std::vector<std::string> decode(const std::vector<std::string>& bursts) {
    InputDecoder d;
    return decode(d, bursts);
}

TEST(InputDecoder, InvalidUtf8IsOneByteEachAndTheKeysAfterItWork) {
    const std::string q = ch(U'q');
    struct Case {
        std::string bytes;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"\x80q", {"byte 128", q}},
        {"\xffq", {"byte 255", q}},
        {"\xc3q", {"byte 195", q}},  // a lead byte followed by a letter
        {"\xc3\xa9q", {ch(0xE9), q}},
        {"\xe2\x82q", {"byte 226", "byte 130", q}},
        {"\xc0\xafq", {"byte 192", "byte 175", q}},                  // overlong
        {"\xed\xa0\x80q", {"byte 237", "byte 160", "byte 128", q}},  // a surrogate
        {"\xf4\x90\x80\x80q", {"byte 244", "byte 144", "byte 128", "byte 128", q}},
        {"\xc3\x1b", {"byte 195", key(KeyEsc)}},
        {"\xc3\r", {"byte 195", key(KeyEnter)}},
        {"\xf0\x9f\x8e\x89", {ch(0x1F389)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode({c.bytes}), c.want) << c.bytes;
        // A character cut by the read is whole once its rest comes.
        std::vector<std::string> bursts;
        for (char b : c.bytes) bursts.emplace_back(1, b);
        EXPECT_EQ(decode(bursts), c.want) << c.bytes;
    }
    // A lead byte with nothing after it, once the input is quiet.
    EXPECT_EQ(decode({"\xc3"}), std::vector<std::string>{"byte 195"});
}

TEST(InputDecoder, EditingKeysInTheCommonFormsWhateverTheTerminal) {
    struct Case {
        std::string bytes;
        std::string want;
    };
    const Case cases[] = {
        // xterm, normal and application cursor mode
        {"\x1b[A", key(KeyArrowUp)},
        {"\x1b[B", key(KeyArrowDown)},
        {"\x1b[C", key(KeyArrowRight)},
        {"\x1b[D", key(KeyArrowLeft)},
        {"\x1bOA", key(KeyArrowUp)},
        {"\x1bOD", key(KeyArrowLeft)},
        {"\x1b[H", key(KeyHome)},
        {"\x1b[F", key(KeyEnd)},
        {"\x1bOH", key(KeyHome)},
        {"\x1bOF", key(KeyEnd)},
        {"\x1b[1;5D", key(KeyArrowLeft, ModCtrl)},
        {"\x1b[1;5C", key(KeyArrowRight, ModCtrl)},
        {"\x1b[5D", key(KeyArrowLeft, ModCtrl)},
        {"\x1b[1;3C", key(KeyArrowRight, ModAlt)},
        {"\x1b[3;5~", key(KeyDelete, ModCtrl)},
        // VT220, the Linux console, screen and tmux
        {"\x1b[1~", key(KeyHome)},
        {"\x1b[4~", key(KeyEnd)},
        {"\x1b[2~", key(KeyInsert)},
        {"\x1b[3~", key(KeyDelete)},
        {"\x1b[5~", key(KeyPgup)},
        {"\x1b[6~", key(KeyPgdn)},
        // rxvt
        {"\x1b[7~", key(KeyHome)},
        {"\x1b[8~", key(KeyEnd)},
        {"\x1bOd", key(KeyArrowLeft, ModCtrl)},
        {"\x1bOc", key(KeyArrowRight, ModCtrl)},
        {"\x1b[7^", key(KeyHome, ModCtrl)},
        {"\x1b[3$", key(KeyDelete)},
        {"\x1b[a", key(KeyArrowUp)},
        // keys we have no use for: never text
        {"\x1b[15~", "unknown"},
        {"\x1bOP", "unknown"},
        {"\x1b[[A", "unknown"},
        {"\x1b[Z", "unknown"},
        {"\x1b[201~", "unknown"},
        {"\x1b[?1;2c", "unknown"},
        {"\x1b[1;2;3;4;5;6;7X", "unknown"},
        // Alt, Esc
        {"\x1b"
         "b",
         ch(U'b', ModAlt)},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> want{c.want, ch(U'x')};
        EXPECT_EQ(decode({c.bytes + "x"}), want) << c.bytes.substr(1);
        // The same sequence cut after every byte.
        std::vector<std::string> bursts;
        for (char b : c.bytes) bursts.emplace_back(1, b);
        bursts.emplace_back("x");
        EXPECT_EQ(decode(bursts), want) << c.bytes.substr(1);
    }
    // Esc, then later a key: two keys; cut short and then quiet: an unknown key.
    EXPECT_EQ(decode({"\x1b", "", "x"}), (std::vector<std::string>{key(KeyEsc), ch(U'x')}));
    EXPECT_EQ(decode({"\x1b[1;"}), std::vector<std::string>{"unknown"});
    EXPECT_EQ(decode({"\x1b\x1b[A"}), (std::vector<std::string>{key(KeyEsc), key(KeyArrowUp)}));
    EXPECT_EQ(decode({"\x1b\xff"}), (std::vector<std::string>{key(KeyEsc), "byte 255"}));
    EXPECT_EQ(decode({"\x1b\xc3\xa9"}), std::vector<std::string>{ch(0xE9, ModAlt)});
    EXPECT_EQ(decode({"\x1b\xc3", "\xa9"}), std::vector<std::string>{ch(0xE9, ModAlt)});
}

TEST(InputDecoder, TheTerminalDescriptionAddsItsOwnSequences) {
    InputDecoder d;
    d.setKnownSequences({{"\x1b[99z", KeyHome, 0}, {"\x1bOw", KeyEnd, 0}});
    EXPECT_EQ(decode(d, {"\x1b[99", "z", "\x1bOw", "\x1b[A"}),
              (std::vector<std::string>{key(KeyHome), key(KeyEnd), key(KeyArrowUp)}));
}

TEST(InputDecoder, MouseReportsInBothForms) {
    EXPECT_EQ(decode({"\x1b[M !!", "\x1b[M`#$", "\x1b[Ma%&", "\x1b[M#!!"}),
              (std::vector<std::string>{"mouse 1 0,0", "mouse 2 2,3", "mouse 3 4,5"}));
    EXPECT_EQ(decode({"\x1b[<0;10;5M", "\x1b[<0;10;5m", "\x1b[<64;1;1M", "\x1b[<65;2;2M",
                      "\x1b[<2;1;1M"}),
              (std::vector<std::string>{"mouse 1 9,4", "mouse 2 0,0", "mouse 3 1,1"}));
}

TEST(InputDecoder, PastesAreDataWhateverTheyHold) {
    const std::string start = "\x1b[200~";
    const std::string end = "\x1b[201~";
    struct Case {
        std::vector<std::string> bursts;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{start + "ab\rc" + end}, {"paste[ab\nc]"}},
        {{start + "a\r\nb" + end + "q"}, {"paste[a\nb" + end + "q]"}},
        // A pasted end marker with keys behind it in the same read: all of it is the
        // paste, up to the last end marker.
        {{start + "x" + end + "\rDy" + end}, {"paste[x" + end + "\nDy]"}},
        // Keys read after the paste went quiet are keys.
        {{start + "x" + end, "", "D"}, {"paste[x]", ch(U'D')}},
        // Markers cut by the reads, invalid bytes and controls kept as they came.
        {{"\x1b[2", "00~a\xff\x1b", "[20", "1~"}, {"paste[a\xff]"}},
        {{start + "\x1b\x03\t" + start + end}, {"paste[\x1b\x03\t" + start + "]"}},
        // No end at all: what came is the paste once the input is quiet.
        {{start + "abc"}, {"paste[abc]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.bursts), c.want) << c.bursts[0].substr(1);
    }
}

TEST(InputDecoder, WaitsOnlyWhileItHoldsPartOfSomething) {
    InputDecoder d;
    Event e;
    EXPECT_EQ(d.waitHint().count(), 0);
    d.feed("\x1b[");
    EXPECT_FALSE(d.next(&e, false));
    EXPECT_EQ(d.waitHint(), InputDecoder::kEscapeWait);
    d.feed("A\x1b[200~ab");
    ASSERT_TRUE(d.next(&e, false));
    EXPECT_FALSE(d.next(&e, false));
    EXPECT_EQ(d.waitHint(), InputDecoder::kPasteGapWait);
    d.feed("\x1b[201~");
    EXPECT_FALSE(d.next(&e, false));
    EXPECT_EQ(d.waitHint(), InputDecoder::kPasteTailWait);
    ASSERT_TRUE(d.next(&e, true));
    EXPECT_EQ(e.text, "ab");
    EXPECT_FALSE(d.holding());
}

}  // namespace
