// A value's decoded form under the rules: the form a rule names (falling back to the
// default when the value is not of it), a command's output, or the default form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decode/command.h"
#include "decode/decode.h"
#include "decode/rules.h"

namespace decode {

struct Applied {
    Decoded decoded;             // what to show now
    const Rule* rule = nullptr;  // the rule that matched, if one did
    // The rule names a command: decoded is the default form until its outcome is known.
    bool needsCommand = false;
};

// names: the pair's path (bucket names, then the key).
Applied applyRules(const std::vector<std::string>& names, std::string_view bytes,
                   const std::vector<Rule>& rules, const Limits& limits = {});

// The command's output as the decoded form (titled by the program's name), or on failure
// fallback with the failure as its first note.
Decoded fromCommand(const Rule& rule, const CommandOutcome& outcome, Decoded fallback);

}  // namespace decode
