/*
 * Ends the process when the engine finds a broken invariant: the variadic entry points format
 * their text with vformat and meet in stop, which runs the program's handler, prints the message
 * to stderr and exits with status 2.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "vorn/errors.h"
#include "vorn/internal/assert.h"
#include "vorn/stop.h"

namespace vorn {

namespace {
// Made on first use, so a call during another file's static initialization finds it constructed.
std::mutex& handlerLock() {
    static std::mutex m;
    return m;
}
std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}

}  // namespace

void setStopHandler(std::function<void()> h) {
    std::lock_guard<std::mutex> g(handlerLock());
    handler() = std::move(h);
}

void stop(const std::string& msg) {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> g(handlerLock());
        // Copied out so that the handler runs without the lock and may call setStopHandler itself.
        h = handler();
    }
    if (h) h();
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::fflush(stderr);
    // No destructors: other threads may still be inside the engine.
    std::_Exit(2);
}

void stopf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    stop(s);
}

void _assert(bool cond, const char* fmt, ...) {
    if (cond) return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    stop("assertion failed: " + s);
}

void assertFailed(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    stop("assertion failed: " + s);
}

}  // namespace vorn
