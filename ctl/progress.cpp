#include "ctl/progress.h"

#include <unistd.h>

#include "ctl/args.h"

namespace vornctl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(const Args& a, std::string what, std::FILE* err)
    : what_(std::move(what)), err_(err), start_(Clock::now()), last_(start_) {
    terminal_ = ::isatty(::fileno(err_)) == 1;
    enabled_ = !a.quiet && (a.progress || terminal_);
    forced_ = enabled_ && a.progress;
}

void Progress::maybeShow() {
    const auto now = Clock::now();
    if ((!forced_ && now - start_ < kDelay) || now - last_ < (terminal_ ? kEvery : kDelay)) return;
    last_ = now;
    show();
}

void Progress::show() {
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    char line[160];
    std::snprintf(line, sizeof line, "vornctl: %s: %llu pairs, %.1f MiB, %.1f s", what_.c_str(),
                  static_cast<unsigned long long>(items_), static_cast<double>(bytes_) / (1 << 20),
                  secs);
    // On a terminal one line is rewritten in place; elsewhere each figure is a line.
    if (terminal_) {
        std::fprintf(err_, "\r%s\033[K", line);
    } else {
        std::fprintf(err_, "%s\n", line);
    }
    std::fflush(err_);
    shown_ = true;
}

void Progress::finish() {
    if (!enabled_) return;
    // Asked for, the last figures stay; on a terminal a line that appeared by itself goes.
    if (forced_) {
        if (terminal_) std::fputs("\r\033[K", err_);
        terminal_ = false;
        show();
    } else if (shown_) {
        std::fputs("\r\033[K", err_);
    }
    std::fflush(err_);
    enabled_ = false;
}

}  // namespace vornctl
