// Stops on a broken invariant: one way out for all of them.
#pragma once

#include <string>

namespace vorn {

// Runs the stop handler, prints msg and a line feed on standard error, exits non-zero.
[[noreturn]] void stop(const std::string& msg);
// stop() with a printf-style message.
[[noreturn]] void stopf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assertFailed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Stops with "assertion failed: " and the formatted message when cond is false.
void _assert(bool cond, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vorn
