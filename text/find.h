// Finding a needle in bytes fast enough for values of hundreds of megabytes: exact
// matches through memmem, ASCII case ignored by folding a block at a time first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

class ByteFinder {
  public:
    static constexpr size_t npos = std::string_view::npos;

    // ignoreCase folds ASCII letters only; the needle is folded here. An empty needle
    // matches nowhere.
    ByteFinder(std::string_view needle, bool ignoreCase);

    size_t size() const { return needle_.size(); }

    // The first match starting in [from, to) of hay; the match may run past to, not past
    // the end of hay. npos when there is none.
    size_t first(std::string_view hay, size_t from, size_t to) const;
    // The last match starting in [from, to) of hay, as first() reads them.
    size_t last(std::string_view hay, size_t from, size_t to) const;
    // Every match starting in [from, to), in order, overlapping ones included; each block
    // is folded once however many matches it holds.
    std::vector<size_t> all(std::string_view hay, size_t from, size_t to) const;

  private:
    // hay[from, end) as it is searched: the bytes themselves, or folded into folded_.
    std::string_view view(std::string_view hay, size_t from, size_t end) const;

    std::string needle_;
    bool fold_;
    mutable std::vector<char> folded_;  // the block being searched, folded
};

}  // namespace text
