// The KEYS section of the manual page, made from the key table at build time (see
// app/man/genman.cpp), so the page lists what the program and its help screen do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screens/keys.h"

// Marker lines around the generated section in docs/vornview.1.
inline constexpr std::string_view kManKeysBegin = ".\\\" BEGIN KEYS: made from the key table";
inline constexpr std::string_view kManKeysEnd = ".\\\" END KEYS";

// One line of the KEYS section: a row of the key table with the rows told with it.
struct ManKeyEntry {
    KeyMode mode;
    std::string keys;  // every key of the rows, by name ("Ctrl-F", "PageDown", "j")
    std::string help;
};
std::vector<ManKeyEntry> manKeyEntries();
// A key as the page names it.
std::string manKeyName(const KeySpec& k);

// Every mode of the key table as a subsection, every row with keys as a tagged paragraph:
// roff text from ".SH KEYS" on, ending in a line feed.
std::string keysManSection();

// Text escaped for roff: backslashes, hyphens and characters past ASCII as escapes, a
// leading dot or quote made harmless.
std::string roffEscape(std::string_view s);

// template_ with the lines between the markers (both kept) replaced by keysManSection();
// empty when a marker is missing.
std::string withKeysSection(std::string_view template_);
