/*
 * Checks that JSON string escaping changes quotes, backslashes and bytes below 0x20, and passes
 * other bytes through, even ones that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/json.h"

namespace {

TEST(JSONEscaped, EscapesQuotesBackslashesAndControlBytesOnly) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("\x00\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f"},
        {"\x7f\x80\xff/ \u00e9", "\x7f\x80\xff/ \u00e9"},  // the rest passes through
    };
    for (const Case& c : cases) {
        // Text already in out must survive, since the function appends.
        std::string out = "[";
        text::appendJSONEscaped(out, c.in);
        EXPECT_EQ(out, "[" + c.want);
    }
}

}  // namespace
