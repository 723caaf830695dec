// The command line of vornview: its one option, durations and the usage text.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* ProgramName = "vornview";
inline constexpr std::chrono::nanoseconds DefaultDBOpenTimeout = std::chrono::seconds(1);

// The parsed options.
struct Args {
    std::chrono::nanoseconds DBOpenTimeout = DefaultDBOpenTimeout;
};

// A duration such as "1s", "250ms", "-1.5h" or "1m30s": one or more decimal numbers,
// each with an optional fraction and a unit (ns, us, µs, ms, s, m, h), optionally
// signed; a lone "0" needs no unit. Empty on a malformed text or one out of range.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s);

// The shortest text parseDuration reads back as d: "1s", "1m30s", "1.5µs", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

// "Usage: vornview [OPTIONS] <filename(s)>", then the options with their help.
std::string usageText();

struct CommandLine {
    enum class Outcome {
        Run,    // options parsed; files may still be empty
        Help,   // -h or -help: print the usage text only
        Error,  // complaint holds one line naming the fault
    };
    Outcome outcome = Outcome::Run;
    Args args;
    std::vector<std::string> files;
    std::string complaint;
};

// Parse the arguments after the program name. Options come first, with one or two
// dashes, the value after "=" or as the next argument; the first argument that is not
// an option, or a lone "--", ends them. All later arguments are files.
CommandLine parseCommandLine(std::span<const std::string> args);

// s in double quotes with backslash escapes for quotes, backslashes and every
// character that is not printable; bytes that are not UTF-8 as \xNN.
std::string quoteText(std::string_view s);
