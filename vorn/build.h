// Bulk building: a whole new database file written in one pass from a tree given in key
// order, without transactions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/db.h"
#include "vorn/errors.h"

namespace vorn {

// One step of a tree walked depth-first in key order.
struct BuildItem {
    enum class Kind {
        Pair,   // key and value, in the bucket open now
        Begin,  // a nested bucket named key opens, with its sequence
        End,    // the bucket open now closes
        Done,   // the whole tree has been given
        // A leaf page of another file, in value (its page id in page, for messages),
        // holding plain pairs only, in the bucket open now. The build checks it and takes
        // its pairs; one filled whole becomes one page of the new file as it stands.
        Leaf,
    };
    Kind kind = Kind::Done;
    std::string_view key;
    std::string_view value;
    uint64_t sequence = 0;
    uint64_t page = 0;
};

// Gives the tree to a build, item by item. At the start the root bucket is open; Done
// comes with it open again. Views in an item must stay valid until the next call.
class BuildSource {
  public:
    virtual ~BuildSource() = default;
    // The next item, or the error that stops the build.
    virtual Error next(BuildItem& item) = 0;
    // Whether every item's views stay valid until the build ends (views into an open
    // transaction's mapping do): pairs are then copied once, into their page.
    virtual bool stableViews() const { return false; }
    // The root bucket's sequence, kept in the meta record.
    virtual uint64_t rootSequence() { return 0; }
};

struct BuildOptions {
    // Page size of the new file; 0: the system's. A power of two from 1024 to 65536.
    int PageSize = 0;
    // Bytes of pages gathered before they are written (at least one page).
    size_t WriteBytes = size_t{4} << 20;
    // Leaves out the syncs; the file may be damaged by a crash of the system.
    bool NoSync = false;
    // As Options::WrapOps: handed the new file's operations before anything is written.
    std::function<void(FileOps&)> WrapOps;
};

// What a build wrote.
struct BuildFigures {
    uint64_t pairs = 0;
    uint64_t buckets = 0;  // nested buckets at every level
    uint64_t pages = 0;    // the high-water mark: pages 0 to pages - 1 make up the file
};

class Tx;

// The whole tree of a read-only transaction, root pairs and bucket sequences included,
// as a build source: a copy of the file without its free pages. Leaves of plain pairs go
// to the build as whole pages. Lives as long as the transaction.
class TxSource : public BuildSource {
  public:
    explicit TxSource(Tx& tx);
    ~TxSource() override;
    Error next(BuildItem& item) override;
    bool stableViews() const override { return true; }
    uint64_t rootSequence() override;
    // Told the pairs given and their bytes of keys and values, as they go (on the
    // thread that reads the source).
    std::function<void(uint64_t pairs, uint64_t bytes)> onPairs;

  private:
    struct Level;
    void given(uint64_t pairs, uint64_t bytes);
    static constexpr uint64_t kReleaseEvery = uint64_t{64} << 20;
    Tx& tx_;
    std::vector<Level> levels_;
    uint64_t since_ = 0;  // bytes given since the mapping's pages were last let go
};

// Writes a new database file at tmpPath, which must not exist, from src: leaf pages
// filled whole in key order, each bucket's branch pages bottom-up after its leaves,
// small buckets inline, an empty free list, and last the meta pages once every other page
// is synced. Then renames it to path (never over an existing file) and syncs the folder,
// so path names a whole file or none. On failure nothing is left at tmpPath or path.
// Keys must ascend within each bucket; a key is 1 to MaxKeySize bytes, a value at most
// MaxValueSize, and buckets nest at most MaxBucketNesting levels.
Error Build(BuildSource& src, const std::string& tmpPath, const std::string& path, uint32_t mode,
            const BuildOptions& options = {}, BuildFigures* figures = nullptr);

}  // namespace vorn
