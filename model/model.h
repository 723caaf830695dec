// The browser's in-memory tree of buckets and pairs, the paths that address its items,
// the list of visible items, loading it from the file, and the edits and exports that
// work on the file by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/errors.h"

namespace vorn {
class DB;
class Bucket;
}  // namespace vorn

// Names from a top-level bucket down to an item. Names are byte strings, compared byte
// for byte. The empty path names nothing.
using Path = std::vector<std::string>;

struct VornBucket;
class ModelArena;

// A key or value: its bytes come from the memory of the model that holds it (a loaded
// model's arena, or the heap for a model built by hand).
using ByteString = std::pmr::string;

// One key/value pair. Made with the allocator of the list that holds it.
struct VornPair {
    using allocator_type = std::pmr::polymorphic_allocator<char>;

    VornBucket* parent = nullptr;  // the holding bucket (non-owning)
    ByteString key;
    ByteString val;

    explicit VornPair(const allocator_type& a = {}) : key(a), val(a) {}
    VornPair(VornBucket* p, std::string_view k, std::string_view v, const allocator_type& a = {})
        : parent(p), key(k, a), val(v, a) {}
    VornPair(const VornPair& o, const allocator_type& a)
        : parent(o.parent), key(o.key, a), val(o.val, a) {}
    VornPair(VornPair&& o, const allocator_type& a)
        : parent(o.parent), key(std::move(o.key), a), val(std::move(o.val), a) {}
    VornPair(const VornPair&) = default;
    VornPair(VornPair&&) noexcept = default;
    VornPair& operator=(const VornPair&) = default;
    VornPair& operator=(VornPair&&) = default;

    // The holding bucket's path followed by key.
    Path GetPath() const;
};

// One bucket, top-level or nested. Owns its pairs and nested buckets by value; moving a
// bucket is allowed (the builders and the loader re-point the children's `parent`),
// copying is not.
//
// The shape of a loaded model never changes. `name`, and a pair's `key` and `val`, may be
// changed in place right before a reload (the lookups fall back to a scan when the byte
// order of a list is broken). The expanded flag is changed only through setExpanded, so
// that the cached visible list knows when to rebuild.
struct VornBucket {
    std::string name;
    std::pmr::vector<VornPair> pairs;  // in the engine's key order
    std::vector<VornBucket> buckets;   // in the engine's key order
    VornBucket* parent = nullptr;      // absent for a top-level bucket (non-owning)
    bool errorFlag = false;            // kept for compatibility; nothing sets or reads it

    VornBucket() = default;
    explicit VornBucket(std::string n, std::pmr::memory_resource* mem = nullptr)
        : name(std::move(n)), pairs(mem ? mem : std::pmr::get_default_resource()) {}
    VornBucket(VornBucket&&) noexcept = default;
    VornBucket& operator=(VornBucket&&) noexcept = default;
    VornBucket(const VornBucket&) = delete;
    VornBucket& operator=(const VornBucket&) = delete;

    bool expanded() const { return expanded_; }
    // Sets the flag; every model's visible list is rebuilt at its next use.
    void setExpanded(bool e);

    // The ancestors' names from the top-level bucket down, then name.
    Path GetPath() const;
    // Number of names in GetPath() (1 for a top-level bucket).
    int depth() const;

    // The first nested bucket / pair of that name, or "Bucket Not Found" / "Pair Not Found".
    // Binary search over the byte-ordered list, falling back to a scan on a miss.
    vorn::Result<VornBucket*> getBucket(std::string_view n);
    vorn::Result<VornPair*> getPair(std::string_view k);

    // This bucket's visible paths and those of its descendants, each prefix + own names;
    // nested buckets before pairs. The error is always none.
    vorn::Result<std::vector<Path>> buildVisiblePathSlice(const Path& prefix) const;

    // Builders (tests, loading): append a child with parent set. The reference returned
    // lives until the next append to the same list; append in byte order of the names.
    VornBucket& addBucket(std::string n);
    VornPair& addPair(std::string k, std::string v);

    // Points every direct child's `parent` at this bucket, and so on down the subtree.
    void fixParents();

  private:
    friend class VornDB;
    bool expanded_ = false;
    // Place of this bucket in its model's visible list, valid while visStamp_ matches
    // the model's build stamp.
    mutable uint64_t visStamp_ = 0;
    mutable size_t visIndex_ = 0;       // own row
    mutable size_t visPairsStart_ = 0;  // row of the first pair (when expanded)
    mutable size_t visEnd_ = 0;         // one past the last visible descendant
};

// One row of the visible list: exactly one of bucket and pair is set.
struct VisibleItem {
    VornBucket* bucket = nullptr;
    VornPair* pair = nullptr;
    int depth = 0;  // names in the item's path (1 for a top-level bucket)
};

// What a path names: exactly one member is set.
struct GenericItem {
    VornBucket* bucket = nullptr;
    VornPair* pair = nullptr;
    vorn::Error err;
};

// The whole database. Keeps a cached list of the visible items (compact rows, no paths),
// rebuilt lazily after any expanded flag or the shape changed; rebuilding walks only the
// shown part of the tree.
class VornDB {
    // Declared first so that it goes last, after the buckets that use it.
    std::unique_ptr<ModelArena> arena_;

  public:
    std::vector<VornBucket> buckets;  // top-level buckets in byte order of their names

    VornDB();
    ~VornDB();
    VornDB(const VornDB&) = delete;
    VornDB& operator=(const VornDB&) = delete;

    // Builder: appends a top-level bucket (parent absent). The reference lives until the
    // next append to `buckets`.
    VornBucket& addBucket(std::string n);

    // The first top-level bucket of that name, or "Bucket Not Found".
    vorn::Result<VornBucket*> getBucket(std::string_view n);
    // The bucket named by path; "Invalid Path" for the empty path, else "Bucket Not Found".
    vorn::Result<VornBucket*> getBucketFromPath(const Path& path);
    // The pair named by path; "No Path" for the empty path, the bucket lookup's error
    // ("Invalid Path" for a path of one name), else "Pair Not Found".
    vorn::Result<VornPair*> getPairFromPath(const Path& path);
    // A pair if the path names one, else a bucket, else the error "Invalid Path".
    GenericItem getGenericFromPath(const Path& path);

    // All visible paths in display order, each a separate copy; the error is always none.
    // Costs a Path per row: the screen should use the row operations below.
    vorn::Result<std::vector<Path>> buildVisiblePathSlice();
    // The visible path after / before path; the empty path when there is none, when path
    // is not visible, or (both) for the empty model. With the empty path: the first /
    // the last visible path. getPrevVisiblePath of the first row gives that row itself
    // when it is an expanded bucket with a visible child.
    Path getNextVisiblePath(const Path& path);
    Path getPrevVisiblePath(const Path& path);

    // Flips / clears expanded of the bucket named by path; the lookup's error otherwise,
    // and nothing changes.
    vorn::Error toggleOpenBucket(const Path& path);
    vorn::Error closeBucket(const Path& path);

    // Fast row access for drawing and cursor moves; each call first revalidates the
    // cached list (a rebuild only after a flag or the shape changed).
    // Number of visible rows.
    size_t visibleCount();
    // Row i (i < visibleCount()); pointers live until the model is replaced.
    VisibleItem visibleAt(size_t i);
    // The path of row i (i < visibleCount()).
    Path pathAt(size_t i);
    // Row of the visible item named by path, or npos when path is empty, names nothing,
    // or lies inside a collapsed bucket. O(depth * log n) for byte-ordered lists.
    size_t indexOfPath(const Path& path);
    // The highest row whose path agrees with path on every position both have (the
    // last visible descendant of an expanded bucket); 0 when none agrees or no rows.
    size_t cursorSpot(const Path& path);
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Memory for the loader's buckets; the model keeps it as long as it lives.
    std::pmr::memory_resource* memory();
    // Bytes the model's arena took from the system.
    size_t arenaBytes() const;

  private:
    void revalidate();
    void appendVisible(VornBucket& b, int depth);
    std::vector<VisibleItem> rows_;
    uint64_t builtGen_ = 0;  // generation the rows were built at; 0: never
    uint64_t stamp_ = 0;     // this build's stamp, stored in visible buckets
};

// True when the two paths' names joined with " → " give the same bytes.
bool comparePaths(const Path& a, const Path& b);
// The names joined with sep.
std::string joinPath(const Path& p, std::string_view sep);

// ---- Loading ----

struct LoadResult {
    std::unique_ptr<VornDB> model;  // never null: what could be read
    std::string problem;            // empty when the whole file was read cleanly
};

// Reads the whole database in one read-only transaction into a new model, all buckets
// collapsed; then, when previous is given, carries its expanded flags over by path.
// A damaged file or top-level pairs keep what was read and set problem.
LoadResult refreshDatabase(vorn::DB& db, const VornDB* previous = nullptr);
// Reads an engine bucket and its whole subtree (inside an open transaction) into a new
// VornBucket without a name. The error is the first damaged-page error met, if any;
// the result holds what was read.
vorn::Result<std::unique_ptr<VornBucket>> readBucket(vorn::Bucket& b);
// Sets every bucket's expanded flag to that of the bucket of the same path in shadow;
// buckets without one keep their flag (collapsed in a fresh model).
void syncOpenBuckets(VornDB& model, const VornDB& shadow);
void syncOpenBuckets(VornBucket& bucket, const VornBucket& shadow);

// ---- Edits: each runs in one writable transaction on db and returns its error ----

// Removes the bucket or pair named by path.
vorn::Error deleteKey(vorn::DB& db, const Path& path);
// Gives the bucket named by path a new name, with its whole subtree, in one transaction.
// An empty or taken name (bucket or pair) changes nothing and fails; the same name is a
// no-op.
vorn::Error renameBucket(vorn::DB& db, const Path& path, std::string_view name);
// The same, copied through cursors and told to progress (declared with the exports); a
// cancel rolls everything back.
vorn::Error renameBucket(vorn::DB& db, const Path& path, std::string_view name,
                         const std::function<bool(uint64_t)>& progress);
// Moves the pair's value to key k; on any failure the old pair stays.
vorn::Error updatePairKey(vorn::DB& db, const Path& path, std::string_view k);
// The pair's whole value as the file holds it now, read in one read-only transaction
// ("readPairValue: Invalid Path" when a bucket on the way or the pair is missing).
vorn::Result<std::string> readPairValue(vorn::DB& db, const Path& path);
// Sets the value of the pair (creating it when absent); a value equal to the one the
// file holds is not written.
vorn::Error updatePairValue(vorn::DB& db, const Path& path, std::string_view v);
// Creates bucket n: at the top level for the empty path, inside the bucket a path
// names, beside the item the last name names otherwise.
vorn::Error insertBucket(vorn::DB& db, const Path& path, std::string_view n);
// A pair of that key is in the way (a bucket in the way counts as vorn::ErrBucketExists;
// for a new bucket a pair counts as vorn::ErrIncompatibleValue, as the engine says it).
extern const vorn::Error ErrKeyExists;
// Puts k = v into the bucket named by path, the top level for the empty path ("insertPair:
// ..." errors).
vorn::Error insertPair(vorn::DB& db, const Path& path, std::string_view k, std::string_view v);
// Re-creates bb (its name and subtree) inside the bucket named by path (top level for
// the empty path), in one transaction.
vorn::Error addBucketFromVornBucket(vorn::DB& db, const Path& path, const VornBucket& bb);

// ---- Export: one read-only transaction each; the file is created or replaced ----

// A file that exists already is replaced only with overwrite; without it the export
// fails with ErrFileExists and leaves the file alone.
extern const vorn::Error ErrFileExists;
// Writes the pair's value and a line feed to fName.
vorn::Error exportValue(vorn::DB& db, const Path& path, const std::string& fName,
                        bool overwrite = true);
// Writes the pair or the bucket (with its subtree) as JSON to fName.
vorn::Error exportJSON(vorn::DB& db, const Path& path, const std::string& fName,
                       bool overwrite = true);
// fName with a leading "~/" standing for the home folder ($HOME, else the user's entry).
std::string expandHome(const std::string& fName);

// Told the items done so far by a long operation, every few thousand; false cancels it.
using Progress = std::function<bool(uint64_t items)>;
// What a cancelled operation returns.
const vorn::Error& errCancelled();
// exportJSON written as it is read, through cursors, told to progress; a failure or a
// cancel leaves the target as it was.
vorn::Error exportJSON(vorn::DB& db, const Path& path, const std::string& fName,
                       const Progress& progress, bool overwrite = true);
// The JSON text of an engine bucket (inside an open transaction), without whitespace.
std::string genJSONString(vorn::Bucket& b);
// Writes s as the whole of fn (see writeWholeFile): a new file 0660, or with overwrite
// one that replaces an existing file whole.
vorn::Error writeToFile(const std::string& fn, std::string_view s, bool overwrite);
