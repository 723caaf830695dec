// The one-line complaints of a command-line parser. Both programs parse the same kind of
// options but have always worded their complaints differently, and scripts and tests
// read those words, so the wording is a parameter.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace text {

struct OptionWords {
    std::string_view noun;         // what an option is called: "option", "flag"
    std::string_view badDuration;  // why a duration value was refused
};
// vornview: "invalid value \"5\" for option -timeout: parse error"
inline constexpr OptionWords kOptionWords{"option", "parse error"};
// vornctl: "invalid value \"5\" for flag -timeout: invalid duration"
inline constexpr OptionWords kFlagWords{"flag", "invalid duration"};

// "option provided but not defined: -x"; arg is quoted when it holds anything unshowable.
std::string undefinedOption(const OptionWords& w, std::string_view arg);
// "option needs an argument: -timeout"
std::string missingValue(const OptionWords& w, std::string_view name);

struct DurationOption {
    std::optional<std::chrono::nanoseconds> value;
    std::string complaint;  // set when value is empty
};
// The duration a -name option's value gives, or the complaint
// "invalid value %q for option -name: parse error" (value always quoted).
DurationOption parseDurationOption(const OptionWords& w, std::string_view name,
                                   std::string_view value);

}  // namespace text
