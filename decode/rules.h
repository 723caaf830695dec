// Which decoder a value gets, by its path: rules from the config file and the command
// line, first match winning. The file is found and read by the programs (app/, ctl/) and
// handed down as these rules.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.h"

namespace decode {

inline constexpr std::chrono::milliseconds kDefaultCommandTimeout{2000};

struct Rule {
    std::string path;          // glob over /-separated names: * and ? within a name, ** any levels
    std::optional<Form> form;  // a built-in form, or else
    std::vector<std::string> command;  // a program and its arguments: value in, text out
    std::chrono::nanoseconds timeout = kDefaultCommandTimeout;
    std::string origin;  // where it was written: "config line 4", "--decode"
};

struct Config {
    std::vector<Rule> rules;
    std::string error;  // the file could not be used: "FILE:LINE:COLUMN: what"; rules empty
};

// Whether names (a bucket path and a key) match pattern. "\\" takes the next character
// literally; a name holding "/" is matched whole by "*".
bool pathMatches(std::string_view pattern, const std::vector<std::string>& names);
// The first rule whose pattern matches, or null.
const Rule* ruleFor(const std::vector<Rule>& rules, const std::vector<std::string>& names);

// The TOML text of a config file: [[decoder]] tables with path, and form or command, and
// an optional timeout ("2s", "500ms"). fileName names the file in errors.
Config parseConfig(std::string_view text, std::string_view fileName);
// $XDG_CONFIG_HOME/vornview/config, else ~/.config/vornview/config; none without either.
std::optional<std::string> configPath();
// The config file read and parsed; no file is no rules and no error.
Config loadConfig(const std::optional<std::string>& path);

// "PATTERN=FORM" as --decode takes it (split at the last "="); complaint says what is wrong.
std::optional<Rule> parseDecodeOption(std::string_view arg, std::string& complaint);

// A command line split into words as a shell would without expanding anything: blanks
// separate, '...' and "..." quote, a backslash takes the next character. None, with
// complaint, for an unclosed quote or no words.
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string& complaint);

}  // namespace decode
