// The / and : prompts: the typed text on the footer row with its cursor, scrolled
// sideways; Tab completion of : names; the history of each prompt.
#include <gtest/gtest.h>

#include <string>

#include "db_browser.h"

using namespace browser_test;

namespace {

constexpr int kW = 40;
constexpr int kH = 12;
constexpr int kFooter = kH - 1;

term::Event paste(std::string text) {
    term::Event e{.type = term::EventType::Key, .key = term::KeyPaste};
    e.text = std::move(text);
    return e;
}

TEST(BrowserPrompt, TypedTextShowsOnTheFooterWithTheCursorInIt) {
    DbBrowser d(kW, kH);
    for (char32_t prompt : {U'/', U':'}) {
        d->press(prompt);
        const std::string p(1, static_cast<char>(prompt));
        EXPECT_EQ(d->trimmed(kFooter), p);
        // The cursor is the inverted cell after the text, and the terminal's own cursor
        // is there too.
        EXPECT_EQ(d->t.cell(1, kFooter).bg, d->style.defaultFg);
        EXPECT_EQ(d->t.cursorX(), 1);
        EXPECT_EQ(d->t.cursorY(), kFooter);
        std::string typed;
        for (char c : std::string("a/n")) {
            d->type(std::string(1, c));
            typed += c;
            EXPECT_EQ(d->trimmed(kFooter), p + typed);
            EXPECT_EQ(d->t.cell(1 + static_cast<int>(typed.size()), kFooter).bg,
                      d->style.defaultFg);
        }
        d->press(paste("/pasted"));
        EXPECT_EQ(d->trimmed(kFooter), p + "a/n/pasted");
        // Longer than the row: the end stays in view, the start scrolls off; Home brings
        // the start back with the cursor on its first character.
        const std::string tail = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
        d->type(tail);
        const std::string row = d->trimmed(kFooter);
        EXPECT_EQ(row.size(), static_cast<size_t>(kW - 1)) << row;
        EXPECT_EQ(row.substr(0, 1), p);
        EXPECT_EQ(row.substr(1), tail.substr(tail.size() - (kW - 2))) << row;
        EXPECT_EQ(d->t.cell(kW - 1, kFooter).bg, d->style.defaultFg);
        d->pressKey(term::KeyHome);
        EXPECT_EQ(d->trimmed(kFooter), (p + "a/n/pasted" + tail).substr(0, kW));
        EXPECT_EQ(d->t.cell(1, kFooter).bg, d->style.defaultFg);
        d->pressKey(term::KeyEsc);
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_EQ(d->t.cursorX(), -1);  // hidden again with the prompt
    }
}

TEST(BrowserPrompt, TabCompletesTheNameBeforeTheCursorInItsBucket) {
    DbBrowser d(kW, kH);
    for (const char* k : {"alpha-one", "alpha-two", "sl/ash"}) {
        DbBrowser::check(insertPair(*d.db, {"a"}, k, "1"));
    }
    d->screen->refreshDatabase();
    const std::string note = "alpha-one  alpha-two";
    d->press(U':');
    d->type("a/al");
    d->pressKey(term::KeyTab);  // the shared part
    EXPECT_EQ(d->trimmed(kFooter), ":a/alpha-");
    EXPECT_EQ(d->trimmed(kFooter - 1).find(note), std::string::npos);
    d->pressKey(term::KeyTab);  // nothing more to add: the list
    EXPECT_EQ(d->trimmed(kFooter - 1), note);
    d->type("t");  // any other key puts the list away
    EXPECT_EQ(d->trimmed(kFooter - 1).find(note), std::string::npos);
    d->pressKey(term::KeyTab);
    EXPECT_EQ(d->trimmed(kFooter), ":a/alpha-two");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"a", "alpha-two"}));

    // A name with a slash comes back escaped, and goes to the item; the top level and a
    // name in the middle of the text complete too.
    d->press(U':');
    d->type("a/s");
    d->pressKey(term::KeyTab);
    EXPECT_EQ(d->trimmed(kFooter), ":a/sl\\/ash");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"a", "sl/ash"}));
    d->press(U':');
    d->type("z/z1");
    for (int i = 0; i < 3; ++i) d->pressKey(term::KeyArrowLeft);
    d->pressKey(term::KeyBackspace2);  // "/z1" left after the cursor
    EXPECT_EQ(d->trimmed(kFooter), ":/z1");
    d->type("z");
    d->pressKey(term::KeyTab);
    EXPECT_EQ(d->trimmed(kFooter - 1), "The only name: z");
    d->pressKey(term::KeyEsc);

    // No such name, a missing bucket, and Tab in the search prompt: never text.
    d->press(U':');
    d->type("a/q");
    d->pressKey(term::KeyTab);
    EXPECT_EQ(d->trimmed(kFooter - 1), "No name starts with 'q'");
    EXPECT_EQ(d->trimmed(kFooter), ":a/q");
    d->pressKey(term::KeyEsc);
    d->press(U'/');
    d->type("al");
    d->pressKey(term::KeyTab);
    EXPECT_EQ(d->trimmed(kFooter), "/al");
    d->pressKey(term::KeyEsc);
}

TEST(BrowserPrompt, UpAndDownWalkEachPromptsHistory) {
    DbBrowser d(kW, kH);
    for (const char* path : {"a/a1", "z/z1", "z/z1"}) {
        d->press(U':');
        d->type(path);
        d->pressKey(term::KeyEnter);
    }
    d->press(U'/');
    d->type("deep");
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d->path(), (Path{"a", "n", "deep"}));

    d->press(U':');
    d->type("dra");
    const std::string steps[][2] = {
        {"up", ":z/z1"},   {"up", ":a/a1"},  {"up", ":a/a1"},  // the same entry once only
        {"down", ":z/z1"}, {"down", ":dra"}, {"down", ":dra"},
    };
    for (const auto& s : steps) {
        d->pressKey(s[0] == "up" ? term::KeyArrowUp : term::KeyArrowDown);
        EXPECT_EQ(d->trimmed(kFooter), s[1]) << s[0];
    }
    d->pressKey(term::KeyArrowUp);
    d->type("x");  // edited at its end
    EXPECT_EQ(d->trimmed(kFooter), ":z/z1x");
    d->pressKey(term::KeyEsc);
    // The search prompt has its own.
    d->press(U'/');
    d->pressKey(term::KeyArrowUp);
    EXPECT_EQ(d->trimmed(kFooter), "/deep");
    d->pressKey(term::KeyArrowUp);
    EXPECT_EQ(d->trimmed(kFooter), "/deep");
    d->pressKey(term::KeyEsc);
}

}  // namespace
