// The space screen: where the bytes of the file go. One row per nested bucket of the
// bucket shown and one for its own pairs, each with its size, its share of the bucket and
// a bar; at the top level also the file's free, pending, meta and free-list pages, so
// that the rows add up to the file's size. Sizes come from the model's SpaceSizes, walked
// in steps between keys.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/space.h"
#include "screens/screen.h"

class SpaceScreen {
  public:
    enum class Order { Size, Name, Pairs };
    // A bucket's name as the tree shows it (hex when the tree's toggle is on).
    using Namer = std::function<std::string(std::string_view)>;

    // Shows the bucket at path (empty: the top level) of sizes, which it refreshes (a walk
    // of the current state goes on where it stood).
    SpaceScreen(term::Terminal& t, SpaceSizes& sizes, std::string fileName, Path path, Namer namer);

    void draw(const Style& style);
    // Answers false once the screen is left (q, or Esc when not sizing).
    bool handleKeyEvent(const term::Event& ev);
    // Sizing is under way and not stopped.
    bool busy() const;
    void work();

    // The bucket whose rows are shown.
    const Path& shown() const { return path_; }
    // The bucket of the cursor row; the bucket shown when the row is not a bucket.
    Path cursorBucket() const;
    Order order() const { return order_; }
    bool stopped() const { return stopped_; }
    // How long one work() may keep a key waiting; at least one step of pages is walked.
    void setStepBudget(std::chrono::microseconds b) { stepBudget_ = b; }

  private:
    struct Row {
        enum class Kind { File, Bucket, Pairs } kind = Kind::File;
        size_t bucket = 0;  // index in the walk's buckets (Bucket, Pairs: the one shown)
        std::string label;  // for rows that are not buckets
        uint64_t bytes = 0;
        bool done = true;
        uint64_t pairs = 0;    // in the subtree
        uint64_t buckets = 0;  // below it
        int id = 0;            // stays the same across orders: the cursor follows it
    };
    std::vector<Row> rows(uint64_t& total) const;
    void clampCursor(size_t n);
    std::string rowText(const Row& r, uint64_t total, int width) const;
    std::string bar(double share, int cells) const;

    term::Terminal& term_;
    SpaceSizes& sizes_;
    std::string fileName_;
    Path path_;
    Namer namer_;
    Order order_ = Order::Size;
    int cursorId_ = 0;  // Row::id of the cursor row
    size_t cursor_ = 0;
    size_t top_ = 0;
    bool stopped_ = false;
    std::chrono::microseconds stepBudget_{std::chrono::milliseconds(15)};
    // The rows of the last draw, for the keys, with what they add up to and what they
    // were built from.
    std::vector<Row> lastRows_;
    uint64_t total_ = 0;
    struct RowsKey {
        const void* walk = nullptr;
        uint64_t state = 0;  // the walk's transaction id
        uint64_t walked = 0;
        size_t buckets = 0;
        bool done = false;
        Order order = Order::Size;
        Path path;
        bool operator==(const RowsKey&) const = default;
    };
    RowsKey rowsKey_;
};
