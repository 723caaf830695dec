/*
 * Turns the words of a command line into a checked ParseResult. parseArgs makes one pass: options
 * may stand anywhere before the file, the first other word is the command, the next the file, and
 * whatever follows is kept as operands. The kCommands table drives the lookup in findCommand, the
 * operand count check and the listing in usageText, so those three agree. Bad input is reported
 * through the error text or an empty optional, not by an exception thrown here.
 */
#include "vornctl_args.h"

#include <array>
#include <cstdint>

namespace vornctl {

namespace {

// One more than int64_t can hold, because the most negative duration has this magnitude.
// parseDuration checks the positive end separately.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

struct Unit {
    std::string_view name;
    // Must not be zero: parseDuration divides by it to test for overflow.
    uint64_t ns;
};

// "µs" comes in two spellings: MICRO SIGN and GREEK SMALL LETTER MU.
constexpr std::array<Unit, 8> kUnits{{{"ns", 1},
                                      {"us", 1000},
                                      {"\xC2\xB5s", 1000},
                                      {"\xCE\xBCs", 1000},
                                      {"ms", 1000000},
                                      {"s", 1000000000},
                                      {"m", 60ULL * 1000000000},
                                      {"h", 3600ULL * 1000000000}}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The two counts cover the words after FILE, both ends included, and SIZE_MAX means no upper
// limit. For example, get needs at least 2, a bucket name and a key.
constexpr std::array<CommandSpec, 11> kCommands{{
    {"dump", "[NAME...]", 0, SIZE_MAX, false,
     "the tree, or the bucket or pair at the path, as JSON"},
    {"load", "[NAME...]", 0, SIZE_MAX, true,
     "create buckets and pairs from JSON on standard input"},
    {"get", "NAME... KEY", 2, SIZE_MAX, false, "the value's raw bytes"},
    {"put", "NAME... KEY VALUE", 3, SIZE_MAX, true, "set a pair; VALUE - reads standard input"},
    {"delete", "NAME...", 1, SIZE_MAX, true, "remove a pair, or a bucket with all it holds"},
    {"mkbucket", "NAME...", 1, SIZE_MAX, true, "create a bucket"},
    {"ls", "[NAME...]", 0, SIZE_MAX, false, "the names at that level, buckets marked with /"},
    {"check", "", 0, 0, false, "the full consistency check"},
    {"info", "", 0, 0, false, "pages, fill and counts"},
    {"compact", "DST", 1, 1, false, "write a copy without free pages to the new file DST"},
    {"demo", "", 0, 0, true, "create a sample database in the new file FILE"},
}};

}  // namespace

// Sums number and unit pairs as an unsigned magnitude and applies the sign last: "1h30m" is
// 3600000000000 + 1800000000000 ns. Units may repeat and come in any order.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Zero is the one number accepted without a unit, signed or not; "5" and "00" fail further
    // down.
    if (s == "0") return std::chrono::nanoseconds(0);
    // Without this test an empty string or a lone sign would skip the loop and come back as zero.
    if (s.empty()) return std::nullopt;

    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;
        uint64_t whole = 0;
        bool pre = false;
        while (!s.empty() && isDigit(s[0])) {
            uint64_t digit = static_cast<uint64_t>(s[0] - '0');
            // Tested before multiplying, so the product cannot wrap. With whole at
            // 922337203685477580, a next digit 8 reaches exactly 2^63 and passes, while 9 fails.
            if (whole > (kMaxMagnitude - digit) / 10) return std::nullopt;
            whole = whole * 10 + digit;
            s.remove_prefix(1);
            pre = true;
        }
        // The fraction keeps as many digits as fit; the rest cannot change the result.
        uint64_t frac = 0;
        // Ten to the number of fraction digits kept: ".25" gives frac 25 and scale 100.
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            bool overflow = false;
            while (!s.empty() && isDigit(s[0])) {
                post = true;
                uint64_t digit = static_cast<uint64_t>(s[0] - '0');
                if (!overflow && frac <= (kMaxMagnitude - digit) / 10) {
                    frac = frac * 10 + digit;
                    scale *= 10;
                } else {
                    // Stays set for the rest of the fraction, since a digit appended after a
                    // dropped one would land in the wrong decimal place.
                    overflow = true;
                }
                s.remove_prefix(1);
            }
        }
        // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
        if (!pre && !post) return std::nullopt;

        // The unit runs up to the next digit or point, so "ms" is never taken as "m". A sign
        // inside the string becomes part of the name and fails the lookup.
        size_t n = 0;
        while (n < s.size() && s[n] != '.' && !isDigit(s[n])) ++n;
        if (n == 0) return std::nullopt;
        std::string_view name = s.substr(0, n);
        s.remove_prefix(n);
        const Unit* unit = nullptr;
        for (const Unit& u : kUnits) {
            if (u.name == name) unit = &u;
        }
        if (!unit) return std::nullopt;

        if (whole > kMaxMagnitude / unit->ns) return std::nullopt;
        uint64_t v = whole * unit->ns;
        if (frac > 0) {
            // For "1.5s" this adds 5 * (1000000000 / 10) = 500000000. The cast truncates, so
            // "0.5ns" adds nothing.
            v += static_cast<uint64_t>(static_cast<double>(frac) *
                                       (static_cast<double>(unit->ns) / scale));
            if (v > kMaxMagnitude) return std::nullopt;
        }
        total += v;
        if (total > kMaxMagnitude) return std::nullopt;
    }
    if (neg) {
        // -2^63 is representable; compute it without overflowing a signed value.
        return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
    }
    if (total > kMaxMagnitude - 1) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// Matches the exact name, case included. The result points into the static table, so it stays
// valid and must not be freed.
const CommandSpec* findCommand(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Stops at the first error, leaving args filled only up to that point, so check error before using
// them. A repeated -timeout overwrites the earlier one.
ParseResult parseArgs(const std::vector<std::string>& argv) {
    ParseResult r;
    Args& a = r.args;
    bool options = true;
    bool haveFile = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // Must come before the option test, so that a key or value such as "-p" or "--" is kept as
        // data.
        if (haveFile) {
            a.operands.push_back(arg);
            continue;
        }
        // A lone "-" is no option and falls through to be the command or file.
        if (options && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options = false;
                continue;
            }
            std::string_view opt(arg);
            opt.remove_prefix(opt.starts_with("--") ? 2 : 1);
            std::optional<std::string_view> value;
            // value has to be cut before opt is shortened. "-timeout=" yields an empty value,
            // which is rejected instead of taking the next word.
            if (size_t eq = opt.find('='); eq != std::string_view::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
            }
            if (opt == "timeout") {
                if (!value) {
                    if (i + 1 >= argv.size()) {
                        r.error = "flag needs an argument: -timeout";
                        return r;
                    }
                    // Advancing i keeps the value from being read again as the command. It may
                    // start with a dash, as in "-timeout -5s".
                    value = argv[++i];
                }
                auto d = parseDuration(*value);
                if (!d) {
                    r.error = "invalid value \"" + std::string(*value) +
                              "\" for flag -timeout: invalid duration";
                    return r;
                }
                a.timeout = *d;
            } else if (opt == "hex" || opt == "p" || opt == "h" || opt == "help") {
                if (value) {
                    r.error = "flag -" + std::string(opt) + " takes no value";
                    return r;
                }
                if (opt == "hex") a.hex = true;
                if (opt == "p") a.parents = true;
                if (opt == "h" || opt == "help") a.help = true;
            } else {
                r.error = "flag provided but not defined: " + arg;
                return r;
            }
            continue;
        }
        if (!a.command) {
            a.command = findCommand(arg);
            if (!a.command) {
                r.error = "unknown command: " + arg;
                return r;
            }
            continue;
        }
        a.file = arg;
        haveFile = true;
    }
    // Help excuses a missing command or file, but not an error already met in the loop.
    if (a.help) return r;
    if (!a.command) {
        r.error = "no command given";
        return r;
    }
    if (!haveFile) {
        r.error = std::string(a.command->name) + ": no file given";
        return r;
    }
    if (a.operands.size() < a.command->minOperands || a.operands.size() > a.command->maxOperands) {
        r.error = std::string(a.command->name) + ": wrong number of arguments";
        return r;
    }
    return r;
}

std::string usageText() {
    std::string s =
        "Usage: vornctl [OPTIONS] COMMAND FILE [ARGS]\n"
        "Commands:\n";
    for (const CommandSpec& c : kCommands) {
        std::string line = "  " + std::string(c.name) + " FILE";
        if (!c.operands.empty()) line += " " + std::string(c.operands);
        // Only pads, since resize would cut a longer line. "  get FILE NAME... KEY" has 22
        // characters and gains 10 spaces.
        if (line.size() < 32) line.resize(32, ' ');
        s += line + " " + std::string(c.summary) + "\n";
    }
    s += "Options (before FILE; -- ends them):\n"
         "  -timeout duration\n"
         "    \tDB file open timeout (default 1s)\n"
         "  -hex\n"
         "    \tnames, keys and values as hexadecimal\n"
         "  -p\n"
         "    \tmkbucket, put: create missing parent buckets\n"
         "A path is one argument per name: bucket names, then a key.\n";
    return s;
}

}  // namespace vornctl
