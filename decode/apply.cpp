/*
 * Chooses how a stored value is shown to people. applyRules finds the rule for the path and tries
 * the form it names, or else uses the default decoding. It runs no command itself: it only sets
 * needsCommand, and fromCommand later turns the command's outcome into the shown form, or returns
 * the fallback it is given.
 */
#include "decode/apply.h"

namespace decode {

Applied applyRules(const std::vector<std::string>& names, std::string_view bytes,
                   const std::vector<Rule>& rules, const Limits& limits) {
    Applied a;
    a.rule = ruleFor(rules, names);
    if (a.rule != nullptr && a.rule->form) {
        if (auto d = decodeAs(*a.rule->form, bytes, limits)) {
            a.decoded = std::move(*d);
            return a;
        }
        // A value that is not of the form its rule names shows as it is, and says so.
        a.decoded = decodeDefault(bytes, limits);
        // Built while a.decoded is still whole, as it reads the title; the mismatch goes ahead of
        // the decoder's own notes.
        std::vector<std::string> notes{"not " + std::string(displayName(*a.rule->form)) + " (" +
                                       a.rule->origin + "); shown as " + a.decoded.title()};
        for (std::string& n : a.decoded.notes) notes.push_back(std::move(n));
        a.decoded.notes = std::move(notes);
        return a;
    }
    a.decoded = decodeDefault(bytes, limits);
    // Reached only when the rule has no form, so a form takes precedence over a command.
    a.needsCommand = a.rule != nullptr && !a.rule->command.empty();
    return a;
}

Decoded fromCommand(const Rule& rule, const CommandOutcome& outcome, Decoded fallback) {
    if (!outcome.ok) {
        std::vector<std::string> notes{outcome.failure};
        for (std::string& n : fallback.notes) notes.push_back(std::move(n));
        fallback.notes = std::move(notes);
        return fallback;
    }
    Decoded d;
    // Needs a rule with a non-empty command.
    const std::string& prog = rule.command.front();
    // Keeps what follows the last slash: in /opt/show it is at index 4, so the label is show. A
    // name without a slash is kept whole.
    d.label = prog.substr(prog.rfind('/') == std::string::npos ? 0 : prog.rfind('/') + 1);
    d.text = outcome.output;
    // Drops one trailing line feed only; further blank lines belong to the output.
    if (!d.text.empty() && d.text.back() == '\n') d.text.pop_back();
    if (outcome.cut) {
        d.notes.push_back("output cut at " + std::to_string(kCommandOutputCap >> 20) + " MiB");
    }
    return d;
}

}  // namespace decode
