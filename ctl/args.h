// Command line of vornctl: options, the command and its operands.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/duration.h"

namespace vornctl {

constexpr std::chrono::nanoseconds DefaultDBOpenTimeout = std::chrono::seconds(1);

using text::parseDuration;

// One command: its name, the operands after FILE and what it does.
struct CommandSpec {
    std::string_view name;
    std::string_view operands;  // synopsis of the operands, for the usage text
    size_t minOperands;
    size_t maxOperands;  // SIZE_MAX for any number
    bool writes;         // takes the exclusive lock
    std::string_view summary;
};

// The command of that name, or null.
const CommandSpec* findCommand(std::string_view name);

struct Args {
    std::chrono::nanoseconds timeout = DefaultDBOpenTimeout;
    bool hex = false;      // names, keys and values on the command line and in dumps as hex
    bool parents = false;  // create missing buckets on the way (-p)
    bool help = false;
    bool quiet = false;  // check: print nothing, set only the exit status
    const CommandSpec* command = nullptr;
    std::string file;
    std::vector<std::string> operands;  // everything after FILE, as given
};

struct ParseResult {
    Args args;
    std::string error;  // one line for a usage error; empty when parsing succeeded
};

// Options come before FILE, before or after the command; a lone "--" ends them, so
// names that start with a dash can follow. "-" alone is an operand (standard input).
ParseResult parseArgs(const std::vector<std::string>& argv);

std::string usageText();

}  // namespace vornctl
