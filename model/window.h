// The browser's view of a database: which buckets are expanded, and the rows around the
// screen read from the file through cursors, in short read-only transactions. Nothing of
// the tree is held but the names of the nested buckets of buckets looked into, and the
// counts of their members.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/filter.h"
#include "model/marks.h"
#include "model/model.h"
#include "model/undo.h"
#include "vorn/bucket.h"
#include "vorn/errors.h"

namespace vorn {
class DB;
class Tx;
}  // namespace vorn

enum class ItemKind { None, Bucket, Pair };

// What a path names, read from the file.
struct TreeItem {
    ItemKind kind = ItemKind::None;
    std::string value;  // a pair's value
    bool expanded = false;
    bool isBucket() const { return kind == ItemKind::Bucket; }
    bool isPair() const { return kind == ItemKind::Pair; }
};

// One row of the tree as drawn.
struct TreeRow {
    Path path;
    bool bucket = false;
    bool expanded = false;
    std::string val;     // a pair's value, cut to the requested length
    size_t valSize = 0;  // the whole value's length
    int depth() const { return static_cast<int>(path.size()); }
};

// Direct members of a bucket; known is false while they are still being counted, or
// (failed) when a damaged page stopped the count.
struct TreeCounts {
    bool known = false;
    bool failed = false;
    uint64_t buckets = 0;
    uint64_t pairs = 0;
};

class TreeWindow {
  public:
    explicit TreeWindow(vorn::DB& db);

    vorn::DB& db() const { return db_; }

    // Forgets everything read (not the expanded buckets) and reads the top level again.
    void reload();
    // What could not be read: the first damage met since the last reload.
    const std::string& problem() const { return problem_; }

    // Nothing at the top level.
    bool empty();

    // What path names: a pair, else a bucket, else nothing.
    TreeItem item(const Path& path);
    ItemKind kind(const Path& path);

    bool expanded(const Path& path) const { return expanded_.count(path) != 0; }
    const std::set<Path>& expandedPaths() const { return expanded_; }
    // Flip / clear the expanded flag of the bucket path names; "Bucket Not Found" (and
    // nothing changes) when it names none.
    vorn::Error toggleOpenBucket(const Path& path);
    vorn::Error closeBucket(const Path& path);
    void setExpanded(const Path& path, bool on);

    // Visible paths: in display order, nested buckets before pairs in each expanded bucket.
    // The empty path when there is none, or (next/prev) when path is not visible. With the
    // empty path: the first / the last visible path. The previous path of the first row is
    // that row itself when it is an expanded bucket with a visible child.
    Path getNextVisiblePath(const Path& path);
    Path getPrevVisiblePath(const Path& path);
    bool isVisible(const Path& path);
    // The row a cursor on path counts as: path when visible, else its deepest shown
    // ancestor (the first row when its top-level bucket is gone, the last row for the
    // empty path); the empty path when nothing is shown.
    Path spotOf(const Path& path);
    // Up to |n| steps from a visible path (forward for n > 0); stops at the first or
    // last row. moved is set to the steps taken.
    Path step(const Path& from, long n, long* moved = nullptr);
    // Rows from a visible path down, at most n, pair values cut to valueLimit bytes.
    std::vector<TreeRow> rows(const Path& from, size_t n, size_t valueLimit);

    // Direct members of the bucket path names; counts for at most about budget (the step
    // budget when none is given), and answers unknown when more is left (count on with
    // countStep).
    TreeCounts counts(const Path& bucket, std::chrono::microseconds budget);
    TreeCounts counts(const Path& bucket) { return counts(bucket, stepBudget_); }
    // Every bucket and pair below the bucket path names, from what has been counted
    // already (nothing is read): unknown unless the bucket and every bucket below it
    // are counted.
    TreeCounts subtreeCounts(const Path& bucket) const;
    // A bucket whose counting is not finished; countStep goes on with it.
    bool countPending() const { return !pending_.empty(); }
    void countStep(std::chrono::microseconds budget);
    void countStep() { countStep(stepBudget_); }
    // How long one step of counting may keep a key waiting; at least one page is read.
    void setStepBudget(std::chrono::microseconds b) { stepBudget_ = b; }

    // An edit of the members keys of the bucket holder (the empty path: the top level):
    // runs fn (which commits) and then brings the cached counts and names up to date.
    // Before the first write of the session the file is checked, telling check the pages
    // done; false from it stops the check and the edit (errCancelled), nothing written.
    vorn::Error edit(const Path& holder, const std::vector<std::string>& keys,
                     const std::function<vorn::Error()>& fn, const Progress& check = {});
    // The bucket from was renamed to to: its expanded flags and counts move along.
    void renamed(const Path& from, const Path& to);

    // Counts the bucket path names to the end, in steps, telling progress the leaf pages
    // read after each; false from it stops (answers false). True when known (or damaged,
    // or no bucket).
    bool finishCount(const Path& bucket, const Progress& progress);
    // Whether the bucket holds keys and every one is n bytes long, from its count (nothing
    // is read); false until it is counted to the end.
    bool allKeysOfSize(const Path& bucket, size_t n) const;
    // Whether the bucket's members are known (opening it needs their order).
    bool counted(const Path& bucket) const;

    // Counting reads per page; tests lower it to count a small bucket in steps.
    void setPagesPerStep(size_t n) { pagesPerStep_ = n; }

    // A live file: the state the last verified batch read (0 before the first), and
    // whether the last batch gave up because the file changed faster than it could be
    // read (it then answered nothing: the caller keeps what it showed before).
    uint64_t stateTx() const { return stateTx_; }
    // Live: the least pause between two counts of one bucket (then four times as long as
    // the last count took); tests make it zero.
    void setRecountPause(std::chrono::milliseconds p) { recountPause_ = p; }
    bool tooFast() const { return tooFast_; }

    // The place (from 0) of the item path names among the members of its bucket, nested
    // buckets first (the top level: all in key order); absent while unknown. A pair's
    // place (any item's at the top level) is found by walking the bucket's keys from the
    // place found last, for about the step budget at a time (positionStep goes on), so
    // moving a screen costs a screen, whatever the bucket's size.
    std::optional<uint64_t> position(const Path& path);
    // The buckets and pairs of the top level, counted by a walk of it when first asked
    // after a change; absent when it cannot be read.
    std::optional<uint64_t> topMembers();
    bool positionPending() const { return walk_.active; }
    void positionStep();

    // The items marked in this window; they stay through moves, collapsing and reloads
    // (a mark of an item gone since is passed over) until the action on them.
    Marks& marks() { return marks_; }

    // Undo. The next edit() keeps the items touched as they stand before and after it,
    // described as what ("delete of 'a/b'"), within what is left of the undo memory.
    void recordNext(std::string what, std::vector<Path> touched);
    // Whether the touched items as they stand now fit what is left of the undo memory.
    bool undoFits(const std::vector<Path>& touched);
    // False when the last edit recorded was too large to keep: it cannot be undone.
    bool lastEditKept() const { return lastKept_; }
    UndoHistory& history() { return undo_; }

    // The filter: while one is set, the visible rows are its rows (every bucket above a
    // match shown open), whatever is expanded; every move and row above works on them.
    void setFilter(std::unique_ptr<TreeFilter> f) { filter_ = std::move(f); }
    // The filter found again from the start (after the file changed).
    void restartFilter() {
        if (filter_) filter_ = std::make_unique<TreeFilter>(db_, filter_->query(), filter_->text());
    }
    TreeFilter* filter() const { return filter_.get(); }
    // Undo / redo the last edit in one transaction (errors as UndoHistory's); the rows
    // and counts are read again afterwards.
    vorn::Result<std::string> undo();
    vorn::Result<std::string> redo();
    // The number marked: the members of a bucket marked whole as counted (none while
    // its count is unknown).
    uint64_t markCount();

  private:
    struct Census {
        vorn::BucketCount count;
        // Live (window_live.cpp): a count by key, a stretch of keys per step, each in the
        // state it was read in; count keeps the last finished one meanwhile.
        vorn::BucketCount next;
        std::string after;             // the last key next has counted
        bool nextOn = false;           // next is under way
        uint64_t root = ~uint64_t{0};  // the bucket's root page when count was finished
        // When next began, and when a count is made again at the soonest: a bucket that
        // changes at every commit is counted again now and then, not without end.
        std::chrono::steady_clock::time_point nextFrom{}, notBefore{};
    };
    class Reader;
    friend class Reader;

    template <class F>
    auto read(F&& f);
    void noteDamage(const vorn::Error& e);
    // Live: a batch read a newer state than the one cached; the cache of the old goes.
    void noteState(vorn::Tx& tx);
    void dropState();
    // Live: a new state; counts of buckets that changed in it are made again, by key.
    void liveStateChanged(vorn::Tx& tx);
    void liveCountStep(const Path& p, std::chrono::microseconds budget);
    void loadTop(vorn::Tx& tx);
    void dropUnder(const Path& prefix);
    void restartUnfinished();
    // The items of paths as they stand, in one read; false when they take more than limit.
    bool takeAll(const std::vector<Path>& paths, size_t limit, std::vector<Snapshot>& out,
                 size_t& memory, bool measureOnly = false);
    // Forgets the place found last (the keys have changed or are read again).
    void forgetPosition() { walk_ = {}; }

    vorn::DB& db_;
    std::set<Path> expanded_;
    bool topLoaded_ = false;

    std::string problem_;
    std::map<Path, Census> census_;
    std::set<Path> pending_;
    std::set<Path> failed_;  // damaged: not counted again until a reload
    size_t pagesPerStep_ = 64;
    // A place in one bucket: before is the number of its pairs whose keys are below key;
    // active while key is being moved towards target.
    struct Walk {
        Path holder;
        std::string key;
        uint64_t before = 0;
        bool known = false;
        bool active = false;
        std::string target;
    };
    Walk walk_;
    std::optional<uint64_t> topMembers_;
    Marks marks_;
    UndoHistory undo_;
    struct Record {
        std::string what;
        std::vector<Path> touched;
    };
    std::optional<Record> record_;
    bool lastKept_ = true;
    std::unique_ptr<TreeFilter> filter_;
    // The moves and rows over the filter's rows (filter.cpp). adjacent: next / previous
    // of a row only (nothing from a path not shown), else a step that stops at the ends.
    Path filteredStep(const Path& from, long n, bool adjacent, long* moved = nullptr);
    Path filteredSpot(const Path& path);
    std::vector<TreeRow> filteredRows(const Path& from, size_t n, size_t valueLimit);
    std::chrono::microseconds stepBudget_{std::chrono::milliseconds(15)};
    uint64_t stateTx_ = 0;
    uint64_t censusTx_ = 0;  // live: the state the counts were last looked at in
    std::chrono::milliseconds recountPause_{1000};
    bool recheck_ = false;  // a count waits for its pause to end, until recheckAt_
    std::chrono::steady_clock::time_point recheckAt_{};
    bool tooFast_ = false;
};
