// Command line of vornctl: options, the command and its operands.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/duration.h"

namespace vornctl {

constexpr std::chrono::nanoseconds DefaultDBOpenTimeout = std::chrono::seconds(1);

using text::parseDuration;

struct Context;
// A command's work on an open file: an empty text on success, or the cause of its
// failure (one line, without the file name); Context::failStatus tells which failure.
using Handler = std::string (*)(Context&);

// How a command opens its FILE.
enum class Opens : uint8_t {
    Read,     // read-only with a shared lock; the file must exist
    Write,    // the exclusive lock; a missing file is created
    NewFile,  // a file that must not exist yet
    Copy,     // compact: FILE read, the operand a new file
    None,     // help: no file at all
    Pair,     // diff: FILE and the first operand read, each with a shared lock
};

// What the operands of a command are, for --key-hex and --value-hex.
enum class Operands : uint8_t {
    Names,          // bucket names only
    NamesKey,       // bucket names, then the item's name (get, delete)
    NamesKeyValue,  // bucket names, a key, a value (put)
    Rename,         // bucket names, the item's name, its new name
    Path,           // a file path (compact)
    PathNames,      // a file path, then bucket names (diff)
};

// Options that only some commands take.
enum CommandOption : uint8_t {
    kOptParents = 1,  // -p
    kOptPrefix = 2,   // --prefix P
    kOptRange = 4,    // --range FROM TO
    kOptBuckets = 8,  // --buckets
    kOptLoad = 16,    // load: --any, --jsonl, --key FIELD
    kOptDiff = 32,    // diff: --values, --json, --stat
    kOptDecode = 64,  // --decode[=FORM]
    kOptDu = 128,     // du: --depth N, --sort size|name, --json, -h for human units
};

// One command, declared once in the table: its synopsis, its help and its handler.
struct CommandSpec {
    std::string_view name;
    std::string_view operands;  // synopsis of the operands after FILE
    size_t minOperands;
    size_t maxOperands;  // SIZE_MAX for any number
    Opens opens;
    Operands kinds;
    uint8_t options;  // CommandOption bits
    std::string_view summary;
    std::string_view help;  // what it does, its options, an example; ends in a line feed
    Handler handler;
    bool writes() const { return opens == Opens::Write || opens == Opens::NewFile; }
};

// Every command, in the order the usage text lists them.
std::span<const CommandSpec> commands();
// The command of that name, or null.
const CommandSpec* findCommand(std::string_view name);

struct Args {
    std::chrono::nanoseconds timeout = DefaultDBOpenTimeout;
    bool hex = false;       // names, keys and values on the command line and in dumps as hex
    bool keyHex = false;    // the item's name (a key) on the command line and in ls as hex
    bool valueHex = false;  // put's value and get's output as hex
    bool parents = false;   // create missing buckets on the way (-p)
    bool buckets = false;   // info: a table of every bucket
    bool decode = false;    // get and dump: the value's decoded text, for people
    std::optional<std::string> decodeForm;  // --decode=FORM, a built-in form's name
    size_t depth = 1;                       // du: levels of buckets listed below each one named
    bool sortBySize = false;                // du --sort size (else name)
    bool human = false;                     // du -h: sizes in KiB, MiB, GiB
    bool help = false;
    bool version = false;
    bool progress = false;  // a progress line on standard error even when not a terminal
    bool quiet = false;     // no progress line, and check prints nothing
    bool any = false;       // load: JSON values of every kind
    bool jsonl = false;     // load: JSON Lines, a pair per line
    std::optional<std::string> keyField;  // load --jsonl --key FIELD
    bool values = false;                  // diff: the values that changed
    bool json = false;                    // diff: JSON Lines for scripts; du: one object
    bool stat = false;                    // diff: counts only
    bool live = false;                  // read beside a writer without the lock, each read verified
    int retries = 3;                    // --live dump and check: whole passes read again at most
    std::optional<std::string> prefix;  // delete --prefix, as given
    std::optional<std::string> rangeFrom, rangeTo;
    size_t prefixAt = 0, rangeAt = 0;  // argument positions of those values
    const CommandSpec* command = nullptr;
    std::string file;
    size_t fileAt = 0;
    std::vector<std::string> operands;  // everything after FILE, as given
    std::vector<size_t> operandAt;      // their positions on the command line, from 1
};

struct ParseResult {
    Args args;
    std::string error;  // one line for a usage error; empty when parsing succeeded
};

// Options come before FILE, before or after the command; a lone "--" ends them, so
// names that start with a dash can follow. "-" alone is an operand (standard input).
// Each complaint names the argument it is about and its position.
ParseResult parseArgs(const std::vector<std::string>& argv);

// The general usage: every command with its summary, and the common options.
std::string usageText();
// One command's synopsis and a pointer to its help, for a usage error.
std::string commandUsage(const CommandSpec& c);
// One command's full help.
std::string commandHelp(const CommandSpec& c);

}  // namespace vornctl
