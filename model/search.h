// Finding items in the whole tree, collapsed buckets included, in display order: a
// bucket's own row, then its nested buckets (each with everything in it), then its pairs.
// A search runs in steps of bounded work, each in a read-only transaction of its own, so
// the screen can show progress between steps and nothing is held open across an edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/paths.h"  // parseTypedPath, the go-to prompt's paths

namespace vorn {
class Tx;
}

// What is sought. Parsed from the text the user typed:
//   "v:" first   also look inside pair values;
//   "0x..."      the rest is hex bytes, matched exactly;
//   otherwise    the text with the escapes of a name in a path ("\x00", "\\", "\/"),
//                matched ignoring ASCII case when it has no capital letter.
struct SearchQuery {
    std::string needle;
    bool ignoreCase = false;
    bool values = false;

    // Nothing when the text is empty or its hex is malformed.
    static std::optional<SearchQuery> parse(std::string_view typed);
    bool matches(std::string_view s) const;
};

class Searcher {
  public:
    enum class Status { Running, Found, NotFound, Failed };

    // Searches from the item after from (before it, backwards) round the whole tree,
    // ending with from itself. The empty path starts at the top.
    Searcher(vorn::DB& db, SearchQuery q, Path from, bool forward);

    // Looks at up to budget items; Running when there is more to do.
    Status step(uint64_t budget);

    const Path& match() const { return match_; }
    // Whether the match lies past the end (before the start) of the tree from `from`.
    bool wrapped() const { return wrapped_; }
    uint64_t bucketsSeen() const { return buckets_; }
    uint64_t itemsSeen() const { return items_; }
    const vorn::Error& error() const { return err_; }

  private:
    // One bucket being walked: its path, which part of it, and the last key handled.
    struct Frame {
        Path path;
        int phase = 0;  // forward: 0 own row, 1 nested buckets, 2 pairs; backward reversed
        std::optional<std::string> last;
    };
    enum class Walk { Moved, Found };
    Status run(vorn::Tx& tx, uint64_t budget);
    void start(vorn::Tx& tx);
    template <class C>
    Walk walk(C& cursor, uint64_t& spent, uint64_t budget);
    bool isFrom(const Path& parent, std::string_view name) const;
    bool visit(const Path& parent, std::string_view name, std::string_view value, bool isBucket);
    void restart();

    vorn::DB& db_;
    SearchQuery q_;
    Path from_;
    bool forward_;
    std::vector<Frame> stack_;  // the walk's position; empty before the first step
    bool started_ = false;
    bool finished_ = false;
    bool wrapped_ = false;
    bool done_ = false;
    Path match_;
    uint64_t buckets_ = 0;
    uint64_t items_ = 0;
    vorn::Error err_;
};

struct JumpTarget {
    Path path;           // the item to go to; empty when there is none
    bool exact = false;  // false: the last name was missing and path is the next item
    vorn::Error err;     // a bucket on the way is missing, or a damaged page
};
// The item path names; when its last name is missing, the first item after that name in
// key order in the same bucket (a seek).
JumpTarget resolveJump(vorn::DB& db, const Path& path);
