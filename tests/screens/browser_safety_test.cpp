// The dialogs' safety: read-only files, unchanged values, small terminals, exports to the
// home folder and values edited in the user's editor, on a real database file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db_browser.h"

using namespace browser_test;

// Confirms the value dialog and the rename dialog without typing anything, first on a pair and
// then on a bucket. Writing an equal value back would look the same when read through the model,
// so the raw bytes of the file are compared.
TEST(BrowserDialogs, EnterOnAnUnchangedValueWritesNothing) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    const std::string file = d.dir.file("test.db");
    // Reads through a second handle while the database stays open, so it sees what has reached the
    // file and not what the screen holds in memory.
    auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    for (char32_t k : {U'e', U'r'}) {
        d->press(k);
        d->pressKey(term::KeyEnter);
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_NE(trim(d->row(23)), "Pair updated!");
    }
    d.at({"a"});
    d->press(U'r');
    d->pressKey(term::KeyEnter);
    EXPECT_NE(trim(d->row(23)), "Bucket Renamed!");
    EXPECT_TRUE(bytes() == before) << "the file changed";
}

// HOME points at the scratch folder only while the export runs. The file must land there, while
// the footer repeats the path as it was typed, with the tilde.
TEST(BrowserDialogs, ExportToTheHomeFolder) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. The old pointer is
    // used afterwards only to tell an unset HOME from an empty one.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("HOME", d.dir.file("").c_str(), 1);
    d->press(U'x');
    d->type("~/v.txt");
    d->pressKey(term::KeyEnter);
    if (old != nullptr) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    // The pair holds "v1"; the exported text ends with a newline that is not part of the value.
    EXPECT_EQ(slurp(d.dir.file("v.txt")), "v1\n");
    EXPECT_EQ(trim(d->row(23)), "Value exported to file: ~/v.txt");
}

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Only the application's flag is set: the fixture has opened the database for writing and filled
// it, so a refusal has to come from the screen and not from the database.
TEST(BrowserDialogs, ReadOnlyRefusesEveryWritingKeyAndStillExports) {
    DbBrowser d(100, 30);
    d->app.readOnly = true;
    d.expand({"a"});
    const std::string file = d.dir.file("test.db");
    const std::string before = fileBytes(file);
    // The flag was set directly, without a key, so the title row needs a draw before it can show
    // it.
    d->draw();
    EXPECT_NE(d->row(0).find("test.db (read-only)"), std::string::npos) << d->row(0);

    struct Case {
        Path at;
        term::Event ev;
    };
    const Case cases[] = {
        {{"a", "a1"}, browser_test::ch(U'e')}, {{"a", "a1"}, browser_test::ch(U'r')},
        {{"a"}, browser_test::ch(U'r')},       {{"a"}, browser_test::ch(U'p')},
        {{"a"}, browser_test::ch(U'P')},       {{"a"}, browser_test::ch(U'b')},
        {{"a"}, browser_test::ch(U'B')},       {{"a", "a1"}, browser_test::ch(U'D')},
        {{"a"}, browser_test::ch(U'D')},       {{"a", "a1"}, browser_test::ch(U'E')},
    };
    for (const auto& c : cases) {
        d.at(c.at);
        d->screen->clearMessage();  // each refusal says so itself
        d->press(c.ev);
        const std::string what = joinPath(c.at, "/") + " key " + std::to_string(c.ev.ch);
        EXPECT_EQ(d->screen->mode(), modeBrowse) << what;
        // Row 29 is the last of 30. The message is 43 characters long, so the first 50 hold it
        // whole and leave out whatever stands further right.
        EXPECT_EQ(trim(d->row(29).substr(0, 50)), "The file is read-only: nothing was changed.")
            << what;
        // Whatever comes next is not typed into anything.
        d->type("zz");
        // Had a dialog opened in spite of the refusal, this Enter would confirm it with "zz" typed
        // in, and the byte comparison below would show the write.
        d->pressKey(term::KeyEnter);
        // Enter on a pair of a read-only file shows its value: leave it again.
        if (d->screen->mode() == modeValueView) d->press(U'q');
        EXPECT_TRUE(fileBytes(file) == before) << what << ": the file changed";
    }

    // Enter and l on a pair show its value instead of editing it; q goes back.
    for (const term::Event& ev : {browser_test::key(term::KeyEnter), browser_test::ch(U'l')}) {
        d.at({"a", "a1"});
        d->press(ev);
        EXPECT_EQ(d->screen->mode(), modeValueView);
        EXPECT_EQ(trim(d->row(0)), "a \u2192 a1");
        EXPECT_EQ(trim(d->row(1)), "v1");
        d->press(U'q');
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_TRUE(fileBytes(file) == before) << "viewing wrote to the file";
    }

    const std::string out = d.dir.file("ro.json");
    d.at({"a"});
    d->press(U'X');
    d->type(out);
    d->pressKey(term::KeyEnter);
    // Nested buckets become nested objects, the empty one becomes {}, and the value 1 stays a
    // string.
    EXPECT_EQ(slurp(out), "{\"a1\":\"v1\",\"a2\":\"v2\",\"n\":{\"deep\":{},\"x\":\"1\"}}");
    EXPECT_TRUE(fileBytes(file) == before) << "the export wrote to the database";
}

// One dialog is kept open through a series of sizes, so the text typed at one size must still be
// there at the next: "ab", then "abc", then "abcd".
TEST(BrowserDialogs, ADialogIsAlwaysSeenWhileItTakesKeys) {
    DbBrowser d(100, 30);
    d.expand({"a"});
    d.at({"a", "a1"});
    d->press(U'e');
    // Clears the value the dialog starts with; otherwise "ab" would be added to "v1".
    d->pressKey(term::KeyCtrlU);
    d->type("ab");
    // Searches the whole screen, since the dialog's position changes with the size.
    auto shows = [&](const std::string& s) { return d->t.text().find(s) != std::string::npos; };
    auto resize = [&](int w, int h) {
        d->t.resize(w, h);
        d->draw();
    };

    resize(50, 12);  // the whole dialog still fits, moved onto the screen
    EXPECT_TRUE(shows("Input new value for 'a1'")) << d->t.text();
    EXPECT_TRUE(shows("ab"));
    d->type("c");
    EXPECT_TRUE(shows("abc"));

    resize(30, 4);  // only the two-row form fits
    EXPECT_TRUE(shows("Input new")) << d->t.text();
    d->type("d");
    EXPECT_TRUE(shows("abcd")) << d->t.text();

    resize(10, 3);  // nothing fits: said so, and keys are ignored
    EXPECT_TRUE(shows("Terminal")) << d->t.text();
    d->type("jj");
    d->pressKey(term::KeyEnter);
    // Neither "jj" nor Enter reached the dialog: it is still open, its text is still "abcd" and
    // the file still holds "v1".
    EXPECT_EQ(d->screen->mode(), modeChangeVal);
    EXPECT_EQ(d->screen->inputModal()->GetValue(), "abcd");
    EXPECT_EQ(d.value({"a", "a1"}), "v1");

    resize(100, 30);  // grown back: the dialog as it was
    EXPECT_TRUE(shows("Input new value for 'a1'"));
    EXPECT_TRUE(shows("abcd"));
    d->pressKey(term::KeyEnter);
    EXPECT_EQ(d.value({"a", "a1"}), "abcd");

    // Esc still gives up while nothing fits.
    d->press(U'D');
    resize(10, 3);
    // Would confirm the deletion if it were heard; the mode staying at modeDelete shows that it
    // was not.
    d->press(U'y');
    EXPECT_EQ(d->screen->mode(), modeDelete);
    d->pressKey(term::KeyEsc);
    EXPECT_EQ(d->screen->mode(), modeBrowse);
    EXPECT_TRUE(d.exists({"a", "a1"}));
}

TEST(BrowserDialogs, DialogsFitEveryTerminalSize) {
    // At every size the open dialog lies on the screen whole, or says it cannot.
    DbBrowser d(80, 24);
    d.expand({"a"});
    for (int w : {12, 16, 20, 40, 50, 80, 81, 140}) {
        for (int h : {2, 3, 4, 6, 8, 12, 24}) {
            d->t.resize(w, h);
            d->draw();
            for (char32_t k : {U'e', U'p', U'x', U'D'}) {
                d.at({"a", "a1"});
                d->press(k);
                const std::string text = d->t.text();
                const std::string what =
                    std::to_string(w) + "x" + std::to_string(h) + " key " + std::to_string(k);
                // The smallest terminal with a dialog is 16 by 3. Below that only the start of the
                // notice is looked for, as a narrow row may cut it.
                if (w < 16 || h < 3) {
                    EXPECT_NE(text.find("Termin"), std::string::npos) << what << "\n" << text;
                } else {
                    const std::string title = k == U'e'   ? "Input new"
                                              : k == U'p' ? "New Pair"
                                              : k == U'x' ? "Export value"
                                                          : "Delete Pair";
                    // The width is at least 16 here, so the minimum is 8 and the titles are
                    // matched by their first 8 characters, such as "Input ne" or "Delete P".
                    EXPECT_NE(
                        text.find(title.substr(0, std::min<size_t>(8, static_cast<size_t>(w - 2)))),
                        std::string::npos)
                        << what << "\n"
                        << text;
                }
                d->pressKey(term::KeyEsc);
                if (d->screen->mode() == modeDelete) d->press(U'n');
                // Stops the test at once, because a dialog left open would take the next key as
                // input.
                ASSERT_EQ(d->screen->mode(), modeBrowse) << what;
            }
        }
    }
}

// Small shell scripts stand in for the editor. The cases share one database and run in order, so
// the value written by the first is what the later ones must leave alone.
TEST(BrowserDialogs, ExternalEditorChangesTheValueOnlyWhenItSaysSo) {
    DbBrowser d;
    d.expand({"a"});
    d.at({"a", "a1"});
    const std::string record = d.dir.file("record");
    // Each script first records the temporary file's permissions and then its path, before its own
    // body runs, so even a script that fails leaves a record.
    auto script = [&](const std::string& name, const std::string& body) {
        const std::string p = d.dir.file(name);
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(p) << "#!/bin/sh\nstat -c %a \"$1\" > " << record << "\necho \"$1\" >> "
                         << record << "\n"
                         << body << "\n";
        ::chmod(p.c_str(), 0700);
        return p;
    };
    struct Case {
        std::string editor;
        std::string value;    // in the file afterwards
        std::string message;  // in the footer
        bool ran;             // the script saw the temporary file
    };
    // The doubled backslashes leave octal escapes for the shell's printf: \303\253 becomes the
    // bytes c3 ab. The "fail" script changes the file before it exits with 1, so the status must
    // outweigh the changed text.
    const Case cases[] = {
        {script("change", "printf 'Zo\\303\\253 \\345\\261\\261\\n' > \"$1\""),
         "Zo\xc3\xab \xe5\xb1\xb1\n", "Pair updated!", true},
        {script("leave", "true"), "Zo\xc3\xab \xe5\xb1\xb1\n", "Value unchanged.", true},
        {script("fail", "printf junk > \"$1\"; exit 1"), "Zo\xc3\xab \xe5\xb1\xb1\n",
         "The editor exited with status 1: nothing changed.", true},
        {d.dir.file("no-such-editor"), "Zo\xc3\xab \xe5\xb1\xb1\n",
         "Could not run the editor '" + d.dir.file("no-such-editor") + "': nothing changed.",
         false},
    };
    const char* old = std::getenv("VISUAL");
    const std::string saved = old != nullptr ? old : "";
    for (const auto& c : cases) {
        // Without this, the record of the previous script would make the missing editor look as if
        // it had run.
        std::filesystem::remove(record);
        ::setenv("VISUAL", c.editor.c_str(), 1);
        d->press(U'E');
        EXPECT_EQ(d.value({"a", "a1"}), c.value) << c.editor;
        EXPECT_EQ(trim(d->row(23)), footer(c.message)) << c.editor;
        EXPECT_EQ(d->screen->mode(), modeBrowse);
        EXPECT_TRUE(d->t.active()) << "the terminal was not taken back";
        std::ifstream rec(record);
        std::string mode, tmp;
        // With no record file both reads fail and tmp stays empty, which is how a script that
        // never ran is recognised.
        rec >> mode >> tmp;
        EXPECT_EQ(!tmp.empty(), c.ran) << c.editor;
        if (c.ran) {
            EXPECT_EQ(mode, "600") << "the temporary file is private";
            EXPECT_FALSE(std::filesystem::exists(tmp)) << "the temporary file was left behind";
        }
    }
    if (old != nullptr) {
        ::setenv("VISUAL", saved.c_str(), 1);
    } else {
        ::unsetenv("VISUAL");
    }
}
