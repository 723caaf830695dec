/*
 * Builds the complaints of an option parser, taking the program-specific words from the caller.
 * Arguments go through quoting before they are shown, while a refused duration leaves its value
 * empty and sets the complaint instead.
 */
#include "text/option.h"

#include "text/duration.h"
#include "text/quote.h"

namespace text {

std::string undefinedOption(const OptionWords& w, std::string_view arg) {
    return std::string(w.noun) + " provided but not defined: " + quoteIfNeeded(arg);
}

std::string missingValue(const OptionWords& w, std::string_view name) {
    return std::string(w.noun) + " needs an argument: -" + quoteIfNeeded(name);
}

DurationOption parseDurationOption(const OptionWords& w, std::string_view name,
                                   std::string_view value) {
    DurationOption r;
    r.value = parseDuration(value);
    // An empty text is refused as well and appears as a bare pair of quotes.
    if (!r.value) {
        r.complaint = "invalid value " + quote(value) + " for " + std::string(w.noun) + " -" +
                      std::string(name) + ": " + std::string(w.badDuration);
    }
    return r;
}

}  // namespace text
