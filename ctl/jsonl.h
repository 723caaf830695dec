// JSON Lines for load --jsonl: one pair per line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "ctl/json.h"

namespace vornctl {

// Digits of the key a line gets from its number when no field names it: zero-padded, so
// the keys sort as the lines came.
constexpr int kLineKeyDigits = 10;

// Reads JSON Lines from in and hands one pair per line to sink: the value the line's text
// (without its line feed and a carriage return before it), the key the field keyField of
// the line's object (a string gives its bytes, a number its text), or without keyField
// the line's number from 1, zero-padded. Every line must be one JSON value; blank lines
// are passed over. A fault names the line.
std::optional<JsonError> readJsonLines(std::FILE* in, JsonSink& sink,
                                       const std::optional<std::string>& keyField);

}  // namespace vornctl
