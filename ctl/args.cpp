/*
 * Turns the arguments of vornctl into a ParseResult and builds its usage and help texts. parse()
 * goes through the arguments once, filling Args and noting where things stood, and then checks the
 * combination against the command's CommandSpec, since an option may come before the command it
 * belongs to. The first complaint ends the parse and is handed back as text in r.error; nothing
 * here prints or exits. parseArgs() wraps it so that an early complaint can still be shown with a
 * command's usage. The help texts are built from the same commands() table that parsing looks
 * names up in.
 */
#include "ctl/args.h"

#include <cstdint>

#include "decode/decode.h"
#include "text/option.h"
#include "text/quote.h"

namespace vornctl {

namespace {

// "argument 3 ("zz")": the position from 1, as the shell counts after the program.
std::string argument(const std::vector<std::string>& argv, size_t i) {
    // i is an index from 0 and must be within argv: index 2 prints as "argument 3". Positions
    // stored in Args (fileAt, operandAt, prefixAt, rangeAt) count from 1, so callers subtract
    // before passing them.
    return "argument " + std::to_string(i + 1) + " (" + text::quote(argv[i]) + ")";
}

// One row per option name, without its dashes. The table settles how many arguments an option uses
// up and which commands may have it; what it does is in the chain of comparisons in parse(), so a
// new option needs both.
struct Flag {
    std::string_view name;
    // Counts only required values. An option with 1 also takes it as --name=value.
    int values;      // how many arguments follow it
    // With several bits set, a command that has one of them may use the option.
    uint8_t option;  // CommandOption bit; 0 for the common options
};

constexpr Flag kFlags[] = {
    {"timeout", 1, 0},
    {"hex", 0, 0},
    {"key-hex", 0, 0},
    {"value-hex", 0, 0},
    {"h", 0, 0},
    {"help", 0, 0},
    {"version", 0, 0},
    {"progress", 0, 0},
    {"quiet", 0, 0},
    {"q", 0, 0},
    {"p", 0, kOptParents},
    {"prefix", 1, kOptPrefix},
    {"range", 2, kOptRange},
    {"buckets", 0, kOptBuckets},
    {"any", 0, kOptLoad},
    {"jsonl", 0, kOptLoad},
    {"key", 1, kOptLoad},
    {"values", 0, kOptDiff},
    {"json", 0, kOptDiff | kOptDu},
    {"stat", 0, kOptDiff},
    {"decode", 0, kOptDecode},  // its value only after "=": --decode=msgpack
    {"depth", 1, kOptDu},
    {"sort", 1, kOptDu},
    {"live", 0, 0},
    {"retries", 1, 0},
};

// Joins the names with ", " for the complaint about an unknown --decode form, so that the message
// follows allForms().
std::string formList() {
    std::string s;
    for (decode::Form f : decode::allForms()) {
        if (!s.empty()) s += ", ";
        s += decode::configName(f);
    }
    return s;
}

// Matches whole names only, so a shortened option is undefined. The pointer is into the static
// table and stays valid; null means no such option.
const Flag* findFlag(std::string_view name) {
    for (const Flag& f : kFlags) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

}  // namespace

// Returns null for an unknown name. The pointer is into what commands() hands out and is kept in
// Args::command, so that storage must outlive the parse.
const CommandSpec* findCommand(std::string_view name) {
    for (const CommandSpec& c : commands()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

namespace {

// Runs in two stages: the loop sorts arguments into options, command, FILE and operands, then the
// checks below judge them together. On a complaint the result still holds what was read so far,
// including the command if it was found.
ParseResult parse(const std::vector<std::string>& argv) {
    ParseResult r;
    Args& a = r.args;
    // Cleared by "--"; from then on a leading dash no longer makes an option.
    bool options = true;
    bool haveFile = false;
    // Where each command-only option was given, to name it if the command has no use for it.
    std::vector<std::pair<uint8_t, size_t>> given;
    size_t commandAt = 0;
    // -h is help, except for du, where it asks for human units as du's does.
    std::optional<size_t> shortH;
    // Sets r.error and returns a copy of r, so "return error(...)" ends the parse. i chooses which
    // argument the message names.
    auto error = [&](size_t i, const std::string& text) {
        r.error = argument(argv, i) + ": " + text;
        return r;
    };
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // After FILE everything is taken as it stands, dashes included, so a bucket or key named
        // "-x" or "--" needs no escaping. This test must come before the one for options.
        if (haveFile) {
            a.operands.push_back(arg);
            a.operandAt.push_back(i + 1);
            continue;
        }
        // A lone "-" is too short to be an option and goes on as a command, file or operand.
        if (options && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options = false;
                continue;
            }
            std::string_view opt(arg);
            // One dash or two give the same name: -timeout and --timeout are one option.
            opt.remove_prefix(opt.starts_with("--") ? 2 : 1);
            std::optional<std::string_view> value;
            // Splits at the first "=", so a value may itself contain one: --prefix=a=b gives
            // "a=b". An empty value after "=" still counts as given.
            if (size_t eq = opt.find('='); eq != std::string_view::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
            }
            const Flag* f = findFlag(opt);
            if (!f) return error(i, text::undefinedOption(text::kFlagWords, arg));
            // decode has 0 values in the table, so that it never takes the next argument, yet it
            // may have one after "=".
            if (value && f->values != 1 && opt != "decode")
                return error(i, "flag -" + std::string(opt) + " takes no value");
            std::vector<std::string> values;
            if (value) values.emplace_back(*value);
            // The loop below moves i on to the last value, so the flag's own index is kept for
            // complaints about the flag itself.
            const size_t flagAt = i;
            // Takes the following arguments unread, even those that start with a dash. A value
            // given with "=" already fills the list, and i then stays on the flag.
            while (values.size() < static_cast<size_t>(f->values)) {
                if (i + 1 >= argv.size()) {
                    r.error = argument(argv, flagAt) + ": " +
                              (f->values == 1 ? text::missingValue(text::kFlagWords, opt)
                                              : "flag needs two arguments: -" + std::string(opt));
                    return r;
                }
                values.push_back(argv[++i]);
            }
            // Only noted here, because the command may not have been read yet; checked after the
            // loop.
            if (f->option) given.emplace_back(f->option, flagAt);
            if (opt == "timeout") {
                auto d = text::parseDurationOption(text::kFlagWords, opt, values[0]);
                // i is now at the value when it was a separate argument, so this and the
                // complaints below name the value rather than the flag.
                if (!d.value) return error(i, d.complaint);
                a.timeout = *d.value;
            } else if (opt == "hex") {
                a.hex = true;
            } else if (opt == "key-hex") {
                a.keyHex = true;
            } else if (opt == "value-hex") {
                a.valueHex = true;
            } else if (opt == "h" && arg == "-h") {
                // Left open until the loop ends, since the command and FILE may still follow. Only
                // the exact "-h" waits; "--h" is help at once.
                shortH = i;
            } else if (opt == "h" || opt == "help") {
                a.help = true;
            } else if (opt == "version") {
                a.version = true;
            } else if (opt == "progress") {
                a.progress = true;
            } else if (opt == "quiet" || opt == "q") {
                a.quiet = true;
            } else if (opt == "p") {
                a.parents = true;
            } else if (opt == "buckets") {
                a.buckets = true;
            } else if (opt == "any") {
                a.any = true;
            } else if (opt == "jsonl") {
                a.jsonl = true;
            } else if (opt == "key") {
                a.keyField = values[0];
            } else if (opt == "values") {
                a.values = true;
            } else if (opt == "json") {
                a.json = true;
            } else if (opt == "stat") {
                a.stat = true;
            } else if (opt == "decode") {
                a.decode = true;
                // A plain --decode leaves decodeForm unset.
                if (value) {
                    if (!decode::formNamed(*value))
                        return error(
                            i, "unknown form " + text::quote(*value) + "; forms: " + formList());
                    a.decodeForm = std::string(*value);
                }
            } else if (opt == "depth") {
                const std::string& v = values[0];
                // At most 9 digits, so the largest is 999999999 and stoul cannot overflow. The
                // digit test also keeps out signs and spaces, which stoul would accept.
                if (v.empty() || v.size() > 9 ||
                    v.find_first_not_of("0123456789") != std::string::npos)
                    return error(i,
                                 "flag -depth: not a number of levels: " + text::quoteIfNeeded(v));
                a.depth = std::stoul(v);
            } else if (opt == "sort") {
                if (values[0] != "size" && values[0] != "name")
                    return error(i,
                                 "flag -sort: size or name, not " + text::quoteIfNeeded(values[0]));
                a.sortBySize = values[0] == "size";
            } else if (opt == "live") {
                a.live = true;
            } else if (opt == "retries") {
                const std::string& v = values[0];
                if (v.empty() || v.size() > 4 ||
                    v.find_first_not_of("0123456789") != std::string::npos)
                    return error(i, "--retries takes a count from 0 to 9999");
                a.retries = std::stoi(v);
            } else if (opt == "prefix") {
                a.prefix = values[0];
                // Counted from 1, and it names the value: the next argument, or the flag itself
                // when written --prefix=X.
                a.prefixAt = i + 1;
            } else if (opt == "range") {
                a.rangeFrom = values[0];
                a.rangeTo = values[1];
                // i is the index of TO, which equals FROM's position counted from 1. With --range
                // at index 2, FROM is at 3 and TO at 4, so rangeAt is 4.
                a.rangeAt = i;  // FROM; TO follows it
            }
            continue;
        }
        if (!a.command) {
            a.command = findCommand(arg);
            if (!a.command) return error(i, "unknown command: " + text::quoteIfNeeded(arg));
            commandAt = i;
            continue;
        }
        // haveFile stays false for such a command, so options are still recognised after its
        // operands.
        if (a.command->opens == Opens::None) {
            // help takes a command name, not a file.
            a.operands.push_back(arg);
            a.operandAt.push_back(i + 1);
            continue;
        }
        a.file = arg;
        a.fileAt = i + 1;
        haveFile = true;
    }
    if (shortH) {
        // Without a FILE, "du -h" has nothing to measure and shows the help.
        if (a.command && a.command->name == "du" && haveFile) {
            a.human = true;
        } else {
            a.help = true;
        }
    }
    // Comes before the checks below, so help and version need neither a command nor a FILE. A
    // complaint raised in the loop has already won.
    if (a.help || a.version) return r;
    if (!a.command) {
        r.error = "no command given";
        return r;
    }
    const CommandSpec& c = *a.command;
    const std::string name(c.name);
    // The first misplaced option in the order given is the one named.
    for (auto [bit, at] : given) {
        if (!(c.options & bit)) return error(at, "not an option of " + name);
    }
    if (a.live && c.name != "get" && c.name != "ls" && c.name != "info" && c.name != "dump" &&
        c.name != "check" && c.opens != Opens::None) {
        r.error = "--live reads only: get, ls, info, dump and check take it, not " + name;
        return r;
    }
    auto at = [&](std::string_view flag) {
        for (size_t i = 0; i < argv.size(); ++i) {
            std::string_view s(argv[i]);
            if (s.starts_with("--")) s.remove_prefix(1);
            if (s.starts_with("-" + std::string(flag))) return i;
        }
        return size_t{0};
    };
    if (a.keyField && !a.jsonl) return error(at("key"), "--key needs --jsonl");
    if ((a.any || a.jsonl) && a.hex)
        return error(at(a.any ? "any" : "jsonl"), "reads plain JSON; --hex does not go with it");
    if (a.jsonl && haveFile && a.operands.empty()) {
        r.error = argument(argv, a.fileAt - 1) + ": load --jsonl needs a BUCKET after FILE";
        return r;
    }
    if (a.decode && (a.hex || a.valueHex)) {
        r.error = "--decode shows text for people; it excludes --hex and --value-hex";
        return r;
    }
    if (a.decodeForm && c.name != "get") {
        r.error = name + " --decode takes no form; each value gets its own";
        return r;
    }
    // rangeAt - 2 is the index of the --range flag: rangeAt 4 leads back to index 2. This holds
    // because --range cannot be written with "=", so FROM directly follows it.
    if (a.prefix && a.rangeFrom) {
        r.error = argument(argv, a.rangeAt - 2) + ": --range and --prefix exclude each other";
        return r;
    }
    // Past this point fileAt is set for each command that opens a file, and the messages below
    // rely on it.
    if (c.opens != Opens::None && !haveFile) {
        r.error = argument(argv, commandAt) + ": FILE missing after the command";
        return r;
    }
    size_t minOps = c.minOperands;
    size_t maxOps = c.maxOperands;
    std::string_view synopsis = c.operands;
    if (a.prefix || a.rangeFrom) {
        minOps = 1;  // the bucket whose items go
        // No upper limit, so the "too many" branch, which indexes operandAt with maxOps, cannot be
        // reached.
        maxOps = SIZE_MAX;
        synopsis = "BUCKET...";
    }
    // Comes after the prefix and range case, so its limits are the ones that stand.
    if (a.buckets) {
        minOps = 0;
        maxOps = 0;
        synopsis = "";
    }
    if (a.operands.size() < minOps) {
        r.error = name + ": too few arguments after " +
                  (c.opens == Opens::None ? name : "FILE (" + argument(argv, a.fileAt - 1) + ")") +
                  "; expected " + std::string(synopsis);
        return r;
    }
    if (a.operands.size() > maxOps) {
        // operandAt runs parallel to operands, so entry maxOps is the first argument over the
        // limit: with a maximum of 2, the third operand is named.
        const size_t extra = a.operandAt[maxOps] - 1;
        std::string usage = name;
        if (c.opens != Opens::None) usage += " FILE";
        if (!synopsis.empty()) usage += " " + std::string(synopsis);
        r.error = error(extra, "one argument too many for " + usage).error;
        return r;
    }
    return r;
}

}  // namespace

// On failure the result may carry a command only to choose the usage text; its other fields are as
// far as parse() got.
ParseResult parseArgs(const std::vector<std::string>& argv) {
    ParseResult r = parse(argv);
    // A complaint met before the command still gets that command's usage.
    if (!r.error.empty() && !r.args.command) {
        // Takes the first argument that equals a command name, wherever it stands: "--bogus get
        // f.db" gives get's usage. If none does, command stays null.
        for (const std::string& arg : argv) {
            if ((r.args.command = findCommand(arg))) break;
        }
    }
    return r;
}

// The command lines come from commands(), but the options part is fixed text and has to be kept in
// step with kFlags by hand.
std::string usageText() {
    std::string s =
        "Usage: vornctl [OPTIONS] COMMAND FILE [ARGS]\n"
        "Commands:\n";
    for (const CommandSpec& c : commands()) {
        std::string line = "  " + std::string(c.name);
        if (c.opens != Opens::None) line += " FILE";
        if (!c.operands.empty()) line += " " + std::string(c.operands);
        // Pads short forms to 32 columns so the summaries line up. A longer one is not cut; its
        // summary just starts further right.
        if (line.size() < 32) line.resize(32, ' ');
        s += line + " " + std::string(c.summary) + "\n";
    }
    s += "Options (before FILE; -- ends them):\n"
         "  -timeout DURATION  how long to wait for the file's lock (default 1s; 0 waits)\n"
         "  --hex              names, keys and values as hexadecimal\n"
         "  --key-hex          the key (the item's name) as hexadecimal, names as text\n"
         "  --value-hex        put's value and get's output as hexadecimal\n"
         "  -h, --help         this text; COMMAND --help: that command's help\n"
         "  --progress         a progress line on standard error (dump, load, compact)\n"
         "  --quiet, -q        no progress line; check prints nothing\n"
         "  --decode[=FORM]    get and dump: values as decoded text, for people\n"
         "  --live             get, ls, info, dump, check: read a file another program\n"
         "                     holds, without its lock, from verified states only\n"
         "  --retries N        --live dump and check: whole passes read again (default 3)\n"
         "  --version          the version\n"
         "Options of one command: load --any, --jsonl, --key FIELD; diff --values, --json,\n"
         "  --stat; put and mkbucket -p; delete --prefix, --range; info --buckets; du\n"
         "  --depth N, --sort size|name, --json, -h (human units).\n"
         "A path is one argument per name: bucket names, then a key.\n"
         "Exit status: 0 success, 1 an error, 2 a usage error, 3 a named bucket or key\n"
         "does not exist, 4 check found problems (or a file's newest state is outside it).\n"
         "diff alone exits as diff and cmp do: 0 equal, 1 different, 2 trouble.\n";
    return s;
}

// The short form, which points to help for the rest; commandHelp() begins with the same synopsis.
std::string commandUsage(const CommandSpec& c) {
    std::string s = "Usage: vornctl [OPTIONS] " + std::string(c.name);
    if (c.opens != Opens::None) s += " FILE";
    if (!c.operands.empty()) s += " " + std::string(c.operands);
    s += "\nRun 'vornctl help " + std::string(c.name) + "' for more.\n";
    return s;
}

std::string commandHelp(const CommandSpec& c) {
    std::string s = "Usage: vornctl [OPTIONS] " + std::string(c.name);
    if (c.opens != Opens::None) s += " FILE";
    if (!c.operands.empty()) s += " " + std::string(c.operands);
    std::string summary(c.summary);
    // Summaries are stored as lower-case phrases for the command list; here one becomes a
    // sentence. Only ASCII a to z is changed, by the distance of 32 between the cases, and an
    // empty summary is left alone.
    if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] -= 'a' - 'A';
    s += "\n" + summary + ".\n\n" + std::string(c.help);
    s += "\nCommon options: -timeout DURATION, --hex, --key-hex, --value-hex (see vornctl "
         "--help).\n";
    return s;
}

}  // namespace vornctl
