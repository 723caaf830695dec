// Durations as the command lines write them: "1s", "250ms", "1m30s".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// One or more decimal numbers, each with an optional fraction and a unit (ns, us, µs, ms,
// s, m, h), optionally signed; a lone "0" needs no unit. Empty on a malformed text or one
// out of range of a signed 64-bit count of nanoseconds.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s);

// The shortest text parseDuration reads back as d: "1s", "1m30s", "1.5µs", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace text
