// The filter: the tree narrowed to the items whose name (or, with "v:", value) matches,
// with the buckets above them. Found in display order by the search's walk, in steps, so
// the first rows show as soon as they are found and the count grows meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/search.h"

class TreeFilter {
  public:
    struct Row {
        Path path;
        bool bucket = false;
        bool match = false;  // false: a bucket shown for a match below it
    };
    // Rows kept at most: a filter that matches more stops there and says so.
    static constexpr size_t kMaxRows = 200'000;

    TreeFilter(vorn::DB& db, SearchQuery q, std::string text);

    // Walks on for about budget items; answers whether there is more to do.
    bool step(uint64_t budget);
    bool done() const { return done_; }
    bool full() const { return full_; }  // stopped at kMaxRows
    const vorn::Error& error() const { return err_; }
    const std::string& text() const { return text_; }
    const SearchQuery& query() const { return q_; }
    uint64_t matches() const { return matches_; }

    size_t size() const { return rows_.size(); }
    const Row& at(size_t i) const { return rows_[i]; }
    // The row of path, or npos.
    size_t indexOf(const Path& path) const;
    static constexpr size_t npos = static_cast<size_t>(-1);

  private:
    void add(const Path& match);

    vorn::DB& db_;
    SearchQuery q_;
    std::string text_;
    std::unique_ptr<Searcher> search_;
    bool done_ = false;
    bool full_ = false;
    uint64_t matches_ = 0;
    std::vector<Row> rows_;
    std::map<Path, size_t> index_;
    vorn::Error err_;
};
