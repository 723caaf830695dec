// The manual page's KEYS section, as the build made it, against the key table: every key
// of every row is on the page, under its mode, with its help, and nothing else is.
#include "screens/keys_man.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "screens/keys.h"
#include "text/utf8.h"

namespace {

// roff text back to what it shows: fonts dropped, escapes undone.
std::string unroff(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the string has nothing to escape, so it is copied like any plain
        // character.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then passes it.
        // Each branch that takes more input has to leave i on the last character it used.
        const char e = s[++i];
        if (e == 'f' && i + 1 < s.size()) {
            ++i;  // \fB, \fR
        } else if (e == '-') {
            out += '-';
        } else if (e == 'e') {
            out += '\\';
        } else if (e == '&') {
        } else if (e == '[' && s.compare(i, 2, "[u") == 0) {
            // i stands on the bracket, so the hex digits start two further on: for [u2191] the
            // substring is the four digits 2191, read in base 16 and appended as UTF-8.
            const size_t close = s.find(']', i);
            text::appendUtf8(out, static_cast<char32_t>(
                                      std::stoul(s.substr(i + 2, close - i - 2), nullptr, 16)));
            i = close;
        } else {
            // An escape not handled above keeps its backslash, so it shows up as a mismatch in the
            // comparison instead of vanishing.
            out += '\\';
            out += e;
        }
    }
    return out;
}

// One .TP item of the page: the keys of its tag line, split at the commas, and its help line.
struct Entry {
    std::vector<std::string> keys;
    std::string help;
};

// Mode title to its entries, read from the KEYS section.
std::map<std::string, std::vector<Entry>> readKeys(const std::string& page) {
    std::map<std::string, std::vector<Entry>> out;
    std::istringstream in(page);
    std::string line;
    bool inKeys = false;
    std::string mode;
    while (std::getline(in, line)) {
        // Every .SH line sets the flag anew, so the section after KEYS turns reading off again.
        if (line.rfind(".SH ", 0) == 0) inKeys = line == ".SH KEYS";
        if (!inKeys) continue;
        if (line.rfind(".SS ", 0) == 0) mode = unroff(line.substr(4));
        if (line != ".TP") continue;
        std::string tag, help;
        // The two lines after .TP are taken here, so the outer loop never looks at them as
        // requests.
        std::getline(in, tag);
        std::getline(in, help);
        Entry e{{}, unroff(help)};
        std::istringstream keys(unroff(tag));
        for (std::string k; std::getline(keys, k, ',');) {
            // Drops the blank after a comma: a tag "a, b" gives the keys "a" and "b".
            e.keys.push_back(k.substr(k.find_first_not_of(' ')));
        }
        out[mode].push_back(e);
    }
    return out;
}

std::string slurp(const char* path) {
    // A file that cannot be opened gives an empty string, which the test below asserts against
    // before it parses anything.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(ManPage, KeysSectionListsEveryKeyOfTheTable) {
    const std::string page = slurp(VORN_BUILT_MAN);
    ASSERT_FALSE(page.empty()) << VORN_BUILT_MAN;
    const auto sections = readKeys(page);
    // Counts the rows with shown text so far, which is also the index of the mode's next entry:
    // the page must list entries in the table's order.
    std::map<std::string, size_t> rowsWithText;
    std::map<std::string, size_t> keysOfMode;
    // Outlives one turn of the loop on purpose: a row without shown text has its keys looked up in
    // the entry of the row before it. It points into sections, which is const and so stays put.
    const Entry* last = nullptr;
    for (const KeyBinding& b : keyTable()) {
        const std::string mode(modeTitle(b.mode));
        ASSERT_TRUE(sections.count(mode)) << mode;
        const std::vector<Entry>& entries = sections.at(mode);
        if (!b.shown.empty()) {
            const size_t i = rowsWithText[mode]++;
            ASSERT_LT(i, entries.size()) << mode << ": " << b.shown;
            last = &entries[i];
            EXPECT_EQ(last->help, b.help) << mode << ": " << b.shown;
            if (b.keys.empty()) {  // keys the field handles, listed by their text
                EXPECT_EQ(last->keys, std::vector<std::string>{std::string(b.shown)});
                ++keysOfMode[mode];
            }
        }
        // Fails if the table's first row has no shown text, as there is no entry yet for its keys.
        ASSERT_NE(last, nullptr);
        for (const KeySpec& k : b.keys) {
            const std::string name = manKeyName(k);
            EXPECT_EQ(name.find("key "), std::string::npos) << "no name for a key of " << b.help;
            EXPECT_NE(std::find(last->keys.begin(), last->keys.end(), name), last->keys.end())
                << mode << ": " << name << " (" << b.help << ")";
            ++keysOfMode[mode];
        }
    }
    // Nothing on the page that the table lacks.
    for (const auto& [mode, entries] : sections) {
        // The counting maps answer 0 for a mode the table never named, so an extra section with
        // entries fails here.
        EXPECT_EQ(entries.size(), rowsWithText[mode]) << mode;
        size_t keys = 0;
        for (const Entry& e : entries) keys += e.keys.size();
        // The loop above proved each table key present; equal totals then rule out extra keys on
        // the page.
        EXPECT_EQ(keys, keysOfMode[mode]) << mode;
    }
    EXPECT_EQ(page.find("about screen"), std::string::npos);
}

TEST(ManPage, TheSectionIsReplacedBetweenItsMarkersOnly) {
    const std::string tmpl = std::string(".TH X 1\n.SH NAME\nx\n") + std::string(kManKeysBegin) +
                             "\n.SH KEYS\nold\n" + std::string(kManKeysEnd) + "\n.SH FILES\nf\n";
    const std::string out = withKeysSection(tmpl);
    // rfind with position 0 matches only at the start, so this says the text before the section
    // and the begin marker are kept.
    EXPECT_EQ(out.rfind(".TH X 1\n.SH NAME\nx\n" + std::string(kManKeysBegin) + "\n", 0), 0u);
    EXPECT_EQ(out.find("\nold\n"), std::string::npos);
    EXPECT_NE(out.find(keysManSection() + std::string(kManKeysEnd) + "\n.SH FILES\nf\n"),
              std::string::npos);
    // Without the markers there is no place for the section, and the answer is an empty string.
    EXPECT_EQ(withKeysSection(".TH X 1\n.SH KEYS\n"), "");
    // A leading dot would make roff read the line as a request, hence the \& before it. unroff
    // above undoes each of these four escapes.
    EXPECT_EQ(roffEscape(".a-b\\c \u2191"), "\\&.a\\-b\\ec \\[u2191]");
}

}  // namespace
