// Paths as the user copies and types them: Y, then the same text in ":" goes back to the
// same item, whatever bytes its names hold; 8-byte keys spelled as numbers alike.
#include <gtest/gtest.h>

#include <string>

#include "db_browser.h"
#include "model/paths.h"
#include "text/utf8.h"

using namespace browser_test;

namespace {

std::string fromBase64(std::string_view s) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const size_t v = abc.find(c);
        if (v == std::string::npos) break;  // the padding
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// What the last Y put on the clipboard.
std::string copied(DbBrowser& d) {
    const std::string& seq = d->t.clipboardSequence();
    const std::string head = "\x1b]52;c;";
    EXPECT_EQ(seq.substr(0, head.size()), head);
    return fromBase64(std::string_view(seq).substr(head.size()));
}

// Types text as the terminal delivers it: one event per character.
void typeText(DbBrowser& d, std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
        const text::Decoded c = text::decodeUtf8(s, pos);
        if (c.cp == ' ') {
            d->pressKey(term::KeySpace);
        } else {
            d->press(c.cp);
        }
        pos += c.len;
    }
}

TEST(BrowserPaths, CopiedPathTypedIntoGoToReachesTheSameItem) {
    DbBrowser d(100, 24);
    const std::string names[] = {
        "slash/in",
        "back\\slash",
        std::string("nul\0byte", 8),
        "\xff\xfe not UTF-8",
        "caf\xc3\xa9 \xe6\x97\xa5",  // printable UTF-8, copied as it is
        "\x1b[1m",
        "0x4142",
        "#12",
        std::string("\x00\x00\x01\x8b\xcf\xe5\x68\x7b", 8),
    };
    DbBrowser::check(insertBucket(*d.db, {}, "t/ab"));
    DbBrowser::check(insertBucket(*d.db, {"t/ab"}, "in\\"));
    for (const std::string& n : names) {
        DbBrowser::check(insertPair(*d.db, {"t/ab", "in\\"}, n, "v"));
        DbBrowser::check(insertBucket(*d.db, {"t/ab", "in\\"}, n + "b"));
    }
    d->pressKey(term::KeyCtrlR);
    for (bool hex : {false, true}) {
        if (hex) d->press(U'H');
        for (const std::string& n : names) {
            for (const Path& p : {Path{"t/ab", "in\\", n}, Path{"t/ab", "in\\", n + "b"}}) {
                d->screen->setCurrentPath(p);
                d->press(U'Y');
                const std::string text = copied(d);
                SCOPED_TRACE(text);
                // Nothing of it is a control for the terminal.
                for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
                d.at({"a"});
                d->press(U':');
                typeText(d, text);
                d->pressKey(term::KeyEnter);
                EXPECT_EQ(d->path(), p);
                EXPECT_EQ(trim(d->row(23)).substr(0, 6), "Copied");  // no complaint
                // The form vornctl ls prints a bucket in, a slash after it.
                d.at({"a"});
                d->press(U':');
                typeText(d, text + "/");
                d->pressKey(term::KeyEnter);
                EXPECT_EQ(d->path(), p);
            }
        }
    }
}

// Keys of 8 bytes read as numbers in a bucket of any size, spelled alike in the tree,
// the details pane and the copied path, and typed back with "#N".
TEST(BrowserPaths, EightByteKeysAsNumbersEverywhere) {
    DbBrowser d(100, 30);
    DbBrowser::check(insertBucket(*d.db, {}, "zz"));
    // More keys than a count takes in one step: the count goes on between keys.
    DbBrowser::check(d.db->Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = tx.Bucket("zz");
        for (uint64_t i = 0; i < 250'000; ++i) {
            if (vorn::Error e = b->Put(eightByteKey(1'700'000'000'000 + i), "e")) return e;
        }
        return {};
    }));
    d->pressKey(term::KeyCtrlR);
    d.at({"zz"});
    d->press(U'H');
    d->press(U'l');  // opened: counted to the end first
    const Path last{"zz", eightByteKey(1'700'000'249'999)};
    d->press(U'G');
    EXPECT_EQ(d->path(), last);
    EXPECT_NE(d->t.text().find("    #1700000249999: e"), std::string::npos) << d->t.text();
    EXPECT_NE(d->t.text().find("Path: zz \u2192 #1700000249999"), std::string::npos);
    EXPECT_NE(d->t.text().find("Key: #1700000249999"), std::string::npos);
    d->press(U'Y');
    EXPECT_EQ(copied(d), "zz/#1700000249999");
    d->press(U'g');
    d->press(U':');
    d->type("zz/#1700000100000");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"zz", eightByteKey(1'700'000'100'000)}));
    // One key of another length: hex again, in the tree and the pane alike.
    d->press(U'p');
    d->type("odd");
    d->pressKey(term::KeyEnter);
    d->pressKey(term::KeyEnter);
    d.at({"zz", eightByteKey(1'700'000'100'000)});
    d->draw();
    EXPECT_EQ(d->t.text().find("#1700000100000"), std::string::npos);
    EXPECT_NE(d->t.text().find("Path: zz \u2192 0x0000018bcfe6eea0"), std::string::npos)
        << d->t.text();
}

}  // namespace
