#include "ctl/args.h"

#include <array>
#include <cstdint>

#include "text/option.h"
#include "text/quote.h"

namespace vornctl {

namespace {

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
    {"check", "", 0, 0, false, "the full consistency check; status 4 for problems found"},
    {"info", "", 0, 0, false, "pages, fill and counts"},
    {"compact", "DST", 1, 1, false, "write a copy without free pages to the new file DST"},
    {"demo", "", 0, 0, true, "create a sample database in the new file FILE"},
}};

}  // namespace

const CommandSpec* findCommand(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

ParseResult parseArgs(const std::vector<std::string>& argv) {
    ParseResult r;
    Args& a = r.args;
    bool options = true;
    bool haveFile = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (haveFile) {
            a.operands.push_back(arg);
            continue;
        }
        if (options && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options = false;
                continue;
            }
            std::string_view opt(arg);
            opt.remove_prefix(opt.starts_with("--") ? 2 : 1);
            std::optional<std::string_view> value;
            if (size_t eq = opt.find('='); eq != std::string_view::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
            }
            if (opt == "timeout") {
                if (!value) {
                    if (i + 1 >= argv.size()) {
                        r.error = text::missingValue(text::kFlagWords, opt);
                        return r;
                    }
                    value = argv[++i];
                }
                auto d = text::parseDurationOption(text::kFlagWords, opt, *value);
                if (!d.value) {
                    r.error = d.complaint;
                    return r;
                }
                a.timeout = *d.value;
            } else if (opt == "hex" || opt == "p" || opt == "h" || opt == "help" ||
                       opt == "quiet" || opt == "q") {
                if (value) {
                    r.error = "flag -" + std::string(opt) + " takes no value";
                    return r;
                }
                if (opt == "hex") a.hex = true;
                if (opt == "p") a.parents = true;
                if (opt == "quiet" || opt == "q") a.quiet = true;
                if (opt == "h" || opt == "help") a.help = true;
            } else {
                r.error = text::undefinedOption(text::kFlagWords, arg);
                return r;
            }
            continue;
        }
        if (!a.command) {
            a.command = findCommand(arg);
            if (!a.command) {
                r.error = "unknown command: " + text::quoteIfNeeded(arg);
                return r;
            }
            continue;
        }
        a.file = arg;
        haveFile = true;
    }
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
         "  -quiet, -q\n"
         "    \tcheck: print nothing, set only the exit status\n"
         "A path is one argument per name: bucket names, then a key.\n";
    return s;
}

}  // namespace vornctl
