// The command line of vornview: its options, durations and the usage text.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/rules.h"
#include "screens/screen.h"
#include "text/duration.h"

inline constexpr std::chrono::nanoseconds DefaultDBOpenTimeout = std::chrono::seconds(1);

// The parsed options.
struct Args {
    std::chrono::nanoseconds DBOpenTimeout = DefaultDBOpenTimeout;
    bool ReadOnly = false;  // -readonly or -r: every file read-only, nothing written
    // -decode PATTERN=FORM, in the order given; they go before the config file's rules.
    std::vector<decode::Rule> Decoders;
    bool Live = false;  // -live or -L: every file read beside its owner, without a lock
    // -undo-memory: what each file's undo history may keep, in bytes.
    size_t UndoMemory = size_t{256} << 20;
};

using text::formatDuration;
using text::parseDuration;

// "Usage: vornview [OPTIONS] <filename(s)>", then the options with their help.
std::string usageText();

struct CommandLine {
    enum class Outcome {
        Run,      // options parsed; files may still be empty
        Help,     // -h or -help: print the usage text only
        Version,  // -version: print the program's name and version
        Error,    // complaint holds one line naming the fault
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
