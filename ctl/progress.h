// A progress line on standard error for long work: shown when standard error is a
// terminal and the work has taken more than a second. --progress forces it from the
// start, also on a pipe (a line each second), and leaves the last figures; --quiet
// silences it. Never on standard output, which carries the data.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vornctl {

struct Args;

class Progress {
  public:
    Progress(const Args& a, std::string what, std::FILE* err = stderr);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { finish(); }

    // One more pair of `bytes` bytes; cheap enough to call per pair.
    void item(uint64_t bytes) {
        ++items_;
        bytes_ += bytes;
        if (enabled_ && (items_ & 1023) == 0) maybeShow();
    }
    // n more pairs of `bytes` bytes in all.
    void items(uint64_t n, uint64_t bytes) {
        const uint64_t before = items_;
        items_ += n;
        bytes_ += bytes;
        if (enabled_ && (before >> 10) != (items_ >> 10)) maybeShow();
    }
    // Clears the line; with --progress writes the last figures.
    void finish();

  private:
    void maybeShow();
    void show();

    std::string what_;
    std::FILE* err_;
    bool enabled_ = false;
    bool terminal_ = false;
    bool forced_ = false;
    bool shown_ = false;
    uint64_t items_ = 0;
    uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace vornctl
