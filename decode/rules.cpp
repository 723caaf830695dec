// Decoder rules: path globs, the TOML config file (through toml++), --decode.
#include "decode/rules.h"

#include <toml++/toml.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text/duration.h"

namespace decode {
namespace {

// One name against one glob segment: * any run of bytes, ? one byte, \ quotes.
bool nameMatches(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0;
    // The last * seen and the name position its run currently ends at. Falling back to the last
    // one is enough, since an earlier * taking more bytes could not help a later one.
    size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
            continue;
        }
        if (pi < p.size()) {
            char want = p[pi];
            size_t step = 1;
            // A backslash at the very end of the pattern has nothing to quote and stands for
            // itself.
            if (want == '\\' && pi + 1 < p.size()) {
                want = p[pi + 1];
                step = 2;
            } else if (want == '?') {
                pi += 1;
                ++ni;
                continue;
            }
            if (want == n[ni]) {
                pi += step;
                ++ni;
                continue;
            }
        }
        // On a mismatch the last * takes one more byte and the rest of the pattern is tried again.
        // With "*ab" against "aab", the b fails at the second a, so * takes the first a and "ab"
        // then matches. Without a * there is nothing to retry.
        if (starP == std::string_view::npos) return false;
        pi = starP + 1;
        ni = ++starN;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up here, so the pattern matches only if nothing but stars was left of it.
    return pi == p.size();
}

// The pattern's segments, split at each "/" that no backslash quotes.
std::vector<std::string_view> segments(std::string_view p) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
            continue;
        }
        if (p[i] == '/') {
            out.push_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(p.substr(start));
    return out;
}

// Table of "segments from s match names from n", filled from the end: ** either takes no
// name or one more, so a pattern of many ** costs segments times names, never more.
bool matchAll(const std::vector<std::string_view>& segs, const std::vector<std::string>& names) {
    const size_t S = segs.size(), N = names.size();
    std::vector<char> next(N + 1, 0), cur(N + 1, 0);
    next[N] = 1;  // no segments left match no names left
    for (size_t s = S; s-- > 0;) {
        // n has to run downwards, because the ** case reads cur[n + 1] from the same row. That
        // order also overwrites what the swap left in cur before it is read.
        for (size_t n = N + 1; n-- > 0;) {
            if (segs[s] == "**") {
                cur[n] = next[n] || (n < N && cur[n + 1]);
            } else {
                cur[n] = n < N && next[n + 1] && nameMatches(segs[s], names[n]);
            }
        }
        std::swap(cur, next);
    }
    return next[0] != 0;
}

std::string at(std::string_view file, const toml::source_region& r, const std::string& what) {
    return std::string(file) + ":" + std::to_string(r.begin.line) + ":" +
           std::to_string(r.begin.column) + ": " + what;
}

}  // namespace

// An empty pattern matches nothing, not even an empty name.
bool pathMatches(std::string_view pattern, const std::vector<std::string>& names) {
    if (pattern.empty()) return false;
    return matchAll(segments(pattern), names);
}

// The first matching rule wins, so the order of the vector is the precedence. The pointer refers
// into rules and is good only as long as that vector is unchanged.
const Rule* ruleFor(const std::vector<Rule>& rules, const std::vector<std::string>& names) {
    for (const Rule& r : rules) {
        if (pathMatches(r.path, names)) return &r;
    }
    return nullptr;
}

// Splits much as a shell does, but without expanding variables or globs. Quoted and bare pieces
// that touch form one word: a'b c'd gives "ab cd". On failure complaint holds the reason; on
// success it is not touched.
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string& complaint) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being non-empty, so that '' yields an empty argument instead of
    // vanishing.
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            // word was possibly moved from just above; clearing puts it back into a known state
            // for reuse.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i < line.size()) word += line[i];
            continue;
        }
        if (c == '\'') {
            // Nothing is special between single quotes, so the next one closes them and a
            // backslash is copied as it is.
            const size_t close = line.find(c, i + 1);
            if (close == std::string_view::npos) {
                complaint = "unclosed ' in the command";
                return std::nullopt;
            }
            word += line.substr(i + 1, close - i - 1);
            i = close;
            continue;
        }
        if (c == '"') {
            // Inside double quotes a backslash quotes " and \ only.
            size_t k = i + 1;
            for (; k < line.size() && line[k] != '"'; ++k) {
                // Skips the backslash so that the byte after it is copied, and a quoted " does not
                // end the loop. Before other bytes the backslash is kept: "a\n" yields a,
                // backslash, n.
                if (line[k] == '\\' && k + 1 < line.size() &&
                    (line[k + 1] == '"' || line[k + 1] == '\\'))
                    ++k;
                word += line[k];
            }
            if (k >= line.size()) {
                complaint = "unclosed \" in the command";
                return std::nullopt;
            }
            i = k;
            continue;
        }
        word += c;
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) {
        complaint = "the command is empty";
        return std::nullopt;
    }
    return words;
}

// All or nothing: the first problem ends the reading with an error giving file, line and column,
// and with no rules. Text without a decoder key is valid and yields an empty config.
Config parseConfig(std::string_view textIn, std::string_view fileName) {
    Config c;
    toml::table doc;
    try {
        doc = toml::parse(textIn, fileName);
    } catch (const toml::parse_error& e) {
        c.error = at(fileName, e.source(), std::string(e.description()));
        return c;
    }
    auto fail = [&](const toml::source_region& r, const std::string& what) {
        // Rules already read from earlier tables are dropped, so a faulty file is never half
        // applied.
        c.rules.clear();
        c.error = at(fileName, r, what);
        return c;
    };
    for (auto&& [key, node] : doc) {
        if (key.str() != "decoder")
            return fail(node.source(), "unknown key \"" + std::string(key.str()) + "\"");
    }
    const toml::node* decoders = doc.get("decoder");
    if (decoders == nullptr) return c;
    const toml::array* list = decoders->as_array();
    if (list == nullptr) return fail(decoders->source(), "decoder must be [[decoder]] tables");
    for (const toml::node& n : *list) {
        const toml::table* t = n.as_table();
        if (t == nullptr) return fail(n.source(), "decoder must be [[decoder]] tables");
        Rule r;
        r.origin = std::string(fileName) + " line " + std::to_string(n.source().begin.line);
        bool havePath = false;
        for (auto&& [k, v] : *t) {
            const std::string name(k.str());
            const auto* s = v.as_string();
            if (name != "path" && name != "form" && name != "command" && name != "timeout")
                return fail(v.source(), "unknown key \"" + name + "\" in a decoder");
            if (s == nullptr) return fail(v.source(), name + " must be a string");
            const std::string value = s->get();
            if (name == "path") {
                r.path = value;
                havePath = true;
            } else if (name == "form") {
                r.form = formNamed(value);
                if (!r.form) return fail(v.source(), "unknown form \"" + value + "\"");
            } else if (name == "command") {
                std::string complaint;
                auto words = splitWords(value, complaint);
                if (!words) return fail(v.source(), complaint);
                r.command = std::move(*words);
            } else {
                auto d = text::parseDuration(value);
                // Zero and negative durations are refused along with text that does not parse.
                if (!d || *d <= std::chrono::nanoseconds(0))
                    return fail(v.source(), "timeout must be a duration such as \"2s\"");
                r.timeout = *d;
            }
        }
        if (!havePath) return fail(n.source(), "a decoder needs a path");
        // Both sides are equal exactly when form and command are both given or both absent.
        // Testing the command for emptiness works because splitWords() never returns an empty
        // list.
        if (r.form.has_value() == !r.command.empty())
            return fail(n.source(), "a decoder needs either form or command");
        c.rules.push_back(std::move(r));
    }
    return c;
}

// An environment variable that is set but empty counts as unset. With neither usable there is no
// path, which loadConfig() takes as no rules.
std::optional<std::string> configPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/vornview/config";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/vornview/config";
    return std::nullopt;
}

Config loadConfig(const std::optional<std::string>& path) {
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};  // no file: no rules
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return Config{{}, *path + ": could not be read"};
    return parseConfig(s.str(), *path);
}

std::optional<Rule> parseDecodeOption(std::string_view arg, std::string& complaint) {
    // Splits at the last "=", so the pattern may contain some itself: "a=b=FORM" has the path
    // "a=b". A leading "=" as the only one would leave an empty pattern, which could match
    // nothing.
    const size_t eq = arg.rfind('=');
    if (eq == std::string_view::npos || eq == 0) {
        complaint = "--decode wants PATTERN=FORM, got \"" + std::string(arg) + "\"";
        return std::nullopt;
    }
    Rule r;
    r.path = std::string(arg.substr(0, eq));
    r.form = formNamed(arg.substr(eq + 1));
    r.origin = "--decode";
    if (!r.form) {
        complaint = "--decode: unknown form \"" + std::string(arg.substr(eq + 1)) + "\"";
        return std::nullopt;
    }
    return r;
}

}  // namespace decode
