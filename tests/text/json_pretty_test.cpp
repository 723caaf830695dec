/*
 * Checks that valid JSON is laid out with two-space indentation while its scalars stay as written,
 * and that other text gives no value.
 */
#include <gtest/gtest.h>

#include "text/json_pretty.h"

namespace {

TEST(PrettyJSON, LaysOutNestedValuesKeepingScalarsByteForByte) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {" [ ] ", "[]"},
        {R"({"b":1,"a":[true,null,"x\u00e9\"y"]})",
         "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\\u00e9\\\"y\"\n  ]\n}"},
        {"[-0.5e+10,{\"k\" : {}}]", "[\n  -0.5e+10,\n  {\n    \"k\": {}\n  }\n]"},
        {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
        {"12", "12"},
    };
    for (const Case& c : cases) {
        auto got = text::prettyJSON(c.in);
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(*got, c.out) << c.in;
    }
}

TEST(PrettyJSON, RefusesWhatIsNotOneValidValue) {
    for (const char* in : {"", "{", "[1,]", "{\"a\"}", "{\"a\":1,}", "01", "1.", "-", "tru",
                           "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "[1] [2]", "{'a':1}", "nul"}) {
        EXPECT_FALSE(text::prettyJSON(in).has_value()) << in;
    }
    // Both texts are well-formed; 600 levels are refused and 100 accepted, so nesting has a limit
    // between them.
    EXPECT_FALSE(text::prettyJSON(std::string(600, '[') + std::string(600, ']')).has_value());
    EXPECT_TRUE(text::prettyJSON(std::string(100, '[') + std::string(100, ']')).has_value());
}

}  // namespace
