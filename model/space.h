// The sizes of the file's buckets, as the engine's walk of its pages finds them, kept
// until the file changes: the space screen draws them and the details pane shows a
// bucket's once it is known. The walk goes on in short steps, each in a read-only
// transaction of its own, so a commit between two steps is never kept waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/model.h"
#include "vorn/space.h"

class SpaceSizes {
  public:
    explicit SpaceSizes(vorn::DB& db) : db_(db) {}

    // Starts a walk of the file's current state unless the one held is of that state
    // already (its sizes stay, done or not).
    void refresh();
    // A walk of the current state is under way: not done and not stopped by damage.
    bool running() const { return walk_ && !walk_->Done() && !walk_->Err(); }
    // Walks on for about budget (at least a few pages). A walk of a state the file has
    // left is dropped and a new one started.
    void step(std::chrono::microseconds budget);
    // The walk held, or null before refresh; its sizes are those of ID().
    const vorn::SpaceWalk* walk() const { return walk_.get(); }
    // What stopped the walk (damage), or why it could not begin; empty when none.
    std::string error() const;

    // The bucket at path (empty: the top level) in walk()->Buckets(), npos when unknown.
    size_t find(const Path& path) const;
    // Sizes that bucket (or its nearest known ancestor) next.
    void prefer(const Path& path);
    // The bytes of the bucket at path once its whole subtree is sized, in the file's
    // current state; none otherwise.
    std::optional<uint64_t> bucketBytes(const Path& path);

    // The figures of the file around its tree in its current state (free, pending, meta
    // and free-list pages, the file's size), read without walking the tree.
    static vorn::Result<vorn::SpaceFile> fileFigures(vorn::DB& db);

    // Pages walked between two looks at the clock; tests lower it to size in many steps.
    void setPagesPerStep(size_t n) { pagesPerStep_ = n; }

  private:
    // The current state's transaction id, or none when no transaction can begin.
    std::optional<uint64_t> currentID();

    vorn::DB& db_;
    std::unique_ptr<vorn::SpaceWalk> walk_;
    std::string beginError_;
    size_t pagesPerStep_ = 64;
};
