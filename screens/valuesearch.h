// Work the value view does in steps between keys, so that a value of any size keeps the
// screen answering: a search through the text shown, and the count of line feeds that
// numbers its lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/find.h"

// A search from an offset round the whole text: forwards, the matches starting at or after
// origin, then from the start; backwards, those before origin, then from the end.
class ValueSearch {
  public:
    enum class Status { Running, Found, NotFound };

    ValueSearch(text::ByteFinder finder, size_t origin, bool forward)
        : finder_(std::move(finder)), origin_(origin), forward_(forward) {}

    // Looks on through d (the same text at each call; a shorter one is taken as it is)
    // until a match, the end, or until; Running when there is more to do.
    Status step(std::string_view d, std::chrono::steady_clock::time_point until);

    size_t match() const { return match_; }
    size_t matchSize() const { return finder_.size(); }
    bool wrapped() const { return phase_ > 0; }
    uint64_t bytesSeen() const { return seen_; }

  private:
    text::ByteFinder finder_;
    size_t origin_;
    bool forward_;
    int phase_ = 0;  // 0 the part up to the text's end (start), 1 the part after wrapping
    std::optional<size_t> cur_;  // where the part's walk stands; none before it starts
    size_t match_ = 0;
    uint64_t seen_ = 0;
};

// Line numbers of offsets in a text, from counts of line feeds per block kept as they are
// made: an offset near one already asked for costs a block at most.
class LineCounter {
  public:
    static constexpr size_t block = size_t{1} << 20;

    void reset() {
        counts_.assign(1, 0);
        wanted_ = 0;
    }
    // The line (from 1) that offset off lies in, when the blocks before it are counted or
    // take no more than budget bytes to count; nothing otherwise, and pending() until
    // extend() has counted up to off.
    std::optional<uint64_t> lineAt(std::string_view d, size_t off, size_t budget);
    bool pending() const { return wanted_ > counted(); }
    // Counts up to `bytes` more towards the offset last asked for.
    void extend(std::string_view d, size_t bytes);

  private:
    size_t counted() const { return (counts_.size() - 1) * block; }

    std::vector<uint64_t> counts_{0};  // counts_[i]: line feeds in the first i blocks
    size_t wanted_ = 0;
};
