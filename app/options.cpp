/*
 * Turns the program's arguments into a CommandLine and builds the usage text. The parser walks the
 * arguments once with a single index, storing each option in the result's args as it goes, and
 * hands whatever is left over as file names. A fault, a help request or a version request returns
 * at once, so the arguments after it are not looked at. Nothing is printed or opened here: the
 * caller acts on the outcome.
 */
#include "app/options.h"

#include <cstdint>
#include <optional>

#include "text/option.h"
#include "text/quote.h"

namespace {

// "1048576", "512K", "256M", "1G" (also "256MiB"); absent for anything else.
std::optional<size_t> parseSize(std::string_view s) {
    size_t n = 0;
    size_t i = 0;
    // The bound leaves room for n * 10 + 9, the largest next step, so the multiplication and
    // addition cannot wrap whatever the digit is.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (n > (SIZE_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<size_t>(s[i] - '0');
    }
    // At least one digit is required, so "", "K" and "-5" are all refused.
    if (i == 0) return std::nullopt;
    std::string_view unit = s.substr(i);
    // Cuts "MiB" down to "M" for the chain below. "MB" has only two characters, stays whole and is
    // refused there.
    if (unit.size() == 3 && (unit.substr(1) == "iB" || unit.substr(1) == "ib")) {
        unit = unit.substr(0, 1);
    }
    int shift = 0;
    if (unit.empty()) {
        shift = 0;
    } else if (unit == "K" || unit == "k") {
        shift = 10;
    } else if (unit == "M" || unit == "m") {
        shift = 20;
    } else if (unit == "G" || unit == "g") {
        shift = 30;
    } else {
        return std::nullopt;
    }
    // Tested before shifting, since a left shift would silently drop the high bits. For "512K",
    // 512 << 10 gives 524288.
    if (n > (SIZE_MAX >> shift)) return std::nullopt;
    return n << shift;
}

}  // namespace

std::string usageText() {
    std::string out = "Usage: ";
    out += ProgramName;
    out += " [OPTIONS] <filename(s)>\nOptions:\n";
    out += "  -L\tThe same as -live\n";
    out += "  -decode PATTERN=FORM\n";
    out +=
        "    \tShow values at paths matching PATTERN as FORM (json, msgpack, cbor, protobuf,\n"
        "    \tgzip, zlib, zstd, lz4, snappy, time, int, uuid, text, hex); may be repeated\n";
    out += "  -live\n";
    out += "    \tLook at files another program holds: no lock, read-only, following commits\n";
    out += "  -r\tOpen every file read-only (the same as -readonly)\n";
    out += "  -readonly\n";
    out += "    \tOpen every file read-only: a shared lock, nothing written\n";
    out += "  -timeout duration\n";
    out += "    \tDB file open timeout (default " + formatDuration(DefaultDBOpenTimeout) + ")\n";
    out += "  -undo-memory size\n";
    // The 256M is written out by hand, unlike the timeout's default, which is formatted from its
    // constant; a change to the default of Args::UndoMemory has to be repeated here.
    out +=
        "    \tMemory the undo history of each file may keep (default 256M): bytes, or a\n"
        "    \tnumber with K, M or G\n";
    out += "  -version\n";
    out += "    \tPrint the program's name and version, then exit\n";
    return out;
}

CommandLine parseCommandLine(std::span<const std::string> args) {
    CommandLine cl;
    // Returns a copy of cl, so options accepted before the fault are still set in it.
    auto fail = [&cl](std::string complaint) {
        cl.outcome = CommandLine::Outcome::Error;
        cl.complaint = std::move(complaint);
        return cl;
    };
    size_t i = 0;
    while (i < args.size()) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;  // a file name, or "-" alone
        size_t dashes = 1;
        if (a[1] == '-') {
            dashes = 2;
            if (a.size() == 2) {  // "--": everything after it is a file
                ++i;
                break;
            }
        }
        std::string_view name = a.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail("bad option syntax: " + text::quoteIfNeeded(a));
        }
        // From here i is the argument after the option, which is where a separate value is read
        // from.
        ++i;
        // Absent and empty differ: "-timeout=" has an empty value and does not reach for the next
        // argument.
        std::optional<std::string_view> value;
        // Split at the first "=" only, so "-decode=a=json" gives the name "decode" and the value
        // "a=json".
        if (size_t eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "timeout") {
            if (!value) {
                if (i >= args.size()) return fail(text::missingValue(text::kOptionWords, name));
                // The next argument is taken as the value even when it starts with a dash; the i++
                // keeps it from being read again as an option or a file.
                value = args[i++];
            }
            auto d = text::parseDurationOption(text::kOptionWords, name, *value);
            if (!d.value) return fail(d.complaint);
            cl.args.DBOpenTimeout = *d.value;
        } else if (name == "decode") {
            if (!value) {
                if (i >= args.size()) return fail(text::missingValue(text::kOptionWords, name));
                value = args[i++];
            }
            std::string complaint;
            auto rule = decode::parseDecodeOption(*value, complaint);
            if (!rule) return fail(complaint);
            // Appended, so repeated options add up in the order given, whereas a repeated -timeout
            // or -undo-memory replaces the earlier value.
            cl.args.Decoders.push_back(std::move(*rule));
        } else if (name == "undo-memory") {
            if (!value) {
                if (i >= args.size()) return fail(text::missingValue(text::kOptionWords, name));
                value = args[i++];
            }
            const std::optional<size_t> n = parseSize(*value);
            if (!n) {
                return fail("invalid value " + text::quote(*value) +
                            " for option -undo-memory: parse error");
            }
            cl.args.UndoMemory = *n;
        } else if (name == "version") {
            cl.outcome = CommandLine::Outcome::Version;
            return cl;
        } else if (name == "live" || name == "L") {
            // A flag takes a value only after "=". In "-live false" the flag is set and "false"
            // becomes the first file name.
            if (!value || *value == "true" || *value == "1") {
                cl.args.Live = true;
            } else if (*value == "false" || *value == "0") {
                cl.args.Live = false;
            } else {
                return fail("invalid boolean value " + text::quote(*value) + " for -" +
                            std::string(name) + ": parse error");
            }
        } else if (name == "readonly" || name == "r") {
            // A flag: alone it is true; "=true" or "=false" say so outright.
            if (!value || *value == "true" || *value == "1") {
                cl.args.ReadOnly = true;
            } else if (*value == "false" || *value == "0") {
                cl.args.ReadOnly = false;
            } else {
                return fail("invalid boolean value " + text::quote(*value) + " for -" +
                            std::string(name) + ": parse error");
            }
        } else if (name == "h" || name == "help") {
            cl.outcome = CommandLine::Outcome::Help;
            return cl;
        } else {
            return fail(text::undefinedOption(text::kOptionWords, "-" + std::string(name)));
        }
    }
    // i is at the first file, already past a "--", or equals args.size(), which leaves files
    // empty.
    cl.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return cl;
}
