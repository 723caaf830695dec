// Texts in double quotes with backslash escapes, so that whatever bytes a name, path or
// message holds, the quoted form is one line and no byte of it acts on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Which characters a quoted text may keep as they are.
enum class QuoteRule {
    // Printable UTF-8 stays; control, invisible and direction-changing characters become
    // \a \b \f \n \r \t \v, \xNN below 0x80, else \uNNNN or \UNNNNNNNN; bytes that are not
    // UTF-8 become \xNN. For what a person reads.
    Unicode,
    // Only printable ASCII stays; every other byte is \xNN (or one of the named escapes),
    // so the text is plain ASCII whatever the path's encoding.
    Ascii,
};

// s between double quotes; `"` and `\` get a backslash.
std::string quote(std::string_view s, QuoteRule rule = QuoteRule::Unicode);

// s as it is when quoting would only add the quotes, else quote(s): for echoing an
// argument in a complaint, readable when plain and safe when not.
std::string quoteIfNeeded(std::string_view s, QuoteRule rule = QuoteRule::Unicode);

}  // namespace text
