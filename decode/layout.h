// Lays out a tree of values as it is read, one item a line with two-space indents, in the
// manner of pretty JSON. Deep nesting and long output are cut with a note, so a hostile
// value costs no more than its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace decode::detail {

class Layout {
  public:
    Layout(size_t maxDepth, size_t maxText) : maxDepth_(maxDepth), maxText_(maxText) {}

    // A scalar as its text (already quoted or escaped by the caller).
    void scalar(std::string_view text);
    // Opens an array ("[", "]") or a map ("{", "}"); in a map, items alternate key, value.
    void open(char opening, char closing, bool isMap);
    void close();
    // A prefix written before the next item, on its line: a CBOR tag's "1(".
    void prefix(std::string_view text);
    // After the item the prefix went with: ")".
    void suffix(std::string_view text);

    size_t depth() const { return levels_.size(); }
    std::string finish(std::vector<std::string>& notes);
    bool full() const { return cut_; }

  private:
    struct Level {
        char closing;
        bool isMap;
        size_t items = 0;
        bool hidden;  // deeper than maxDepth: nothing of it is written
    };
    void startItem();
    void put(std::string_view s);
    void newline(size_t depth);
    bool hidden() const { return !levels_.empty() && levels_.back().hidden; }

    size_t maxDepth_;
    size_t maxText_;
    std::string out_;
    std::vector<Level> levels_;
    bool tooDeep_ = false;
    bool cut_ = false;
    std::string pendingPrefix_;
};

// A byte string as CBOR's diagnostic notation writes it: h'0102ff'.
std::string hexBytes(std::string_view b);
// A text string in double quotes, controls escaped; bytes that are not UTF-8 as \xNN.
std::string quoted(std::string_view s);
// Shortest text that reads back as the same double or float.
std::string number(double d);
std::string number(float f);

}  // namespace decode::detail
