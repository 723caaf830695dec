// DB: one open database file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vorn/errors.h"
#include "vorn/internal/page.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/stats.h"
#include "vorn/tx.h"

namespace vorn {

struct freelist;

struct FileOps;

struct Options {
    std::chrono::nanoseconds Timeout{0};  // lock wait; 0 or less waits without limit
    bool NoGrowSync = false;
    bool ReadOnly = false;  // shared lock, read-only file, no writable tx
    int MmapFlags = 0;
    int InitialMmapSize = 0;
    // Called with the handle's file operations right after they are set, before anything
    // is written, so tests can record or fail the layout of a new file too.
    std::function<void(FileOps&)> WrapOps;
};

// Every write and sync of the file goes through these, so tests can inject faults (fail
// the n-th call) and record writes. Open sets them to the real file operations.
struct FileOps {
    std::function<Result<size_t>(const char* data, size_t n, int64_t offset)> writeAt;
    std::function<Error()> fdatasync;
    std::function<Error()> fsync;
    std::function<Error(int64_t size)> truncate;
    // Called, when set, before the file is mapped again at size bytes; an error leaves
    // the old mapping in place and fails the remap. Open leaves it unset.
    std::function<Error(int64_t size)> remap;
};

// The handle's own write of its file, as Open puts it in FileOps::writeAt. While it is
// in place, a commit hands runs of pages to the file in one gathered write.
struct FileWrite {
    const File* f;
    Result<size_t> operator()(const char* data, size_t n, int64_t off) const {
        return f->writeAt(data, n, off);
    }
};

constexpr uint64_t maxMapSize = 0xFFFFFFFFFFFF;
constexpr uint64_t maxMmapStep = 1 << 30;
constexpr int DefaultAllocSize = 16 << 20;

// The handle of one open database file. All transactions must have ended before Close.
class DB {
  public:
    DB();
    ~DB();  // closes the handle if still open
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    bool StrictMode = false;  // full consistency check after every commit
    bool NoSync = false;      // skip the data syncs of a commit
    bool NoGrowSync = false;
    int MmapFlags = 0;
    int AllocSize = DefaultAllocSize;
    FileOps ops;

    // Unmaps, unlocks and closes the file; waits for an open writable transaction to
    // end. A second Close returns none.
    Error Close();
    // A new transaction; ErrDatabaseNotOpen after Close, ErrDatabaseReadOnly for a
    // writable one on a read-only handle. End it with Commit or Rollback.
    Result<std::unique_ptr<Tx>> Begin(bool writable);
    // Runs fn in a read-only transaction, then ends it; fn's error, else the damaged-page
    // error the transaction met. An exception from fn ends the transaction and goes on.
    Error View(const std::function<Error(Tx&)>& fn);
    // Runs fn in a writable transaction: fn's error (rolled back), or Commit's result.
    // An exception from fn rolls back and goes on.
    Error Update(const std::function<Error(Tx&)>& fn);
    std::string String() const;    // "DB<%q>"
    std::string GoString() const;  // "vorn.DB{path:%q}"
    std::string Path() const { return path_; }
    int PageSize() const { return pageSize_; }
    // The statistics record of the handle.
    vorn::Stats GetStats() const;
    // Why the file is read at an older state than its newest and never written (a whole
    // newest meta record names pages the file does not hold); none for a sound file.
    // Writable transactions fail with this error.
    Error Damage() const { return damage_; }

  private:
    friend Result<std::unique_ptr<DB>> Open(const std::string& path, uint32_t mode,
                                            const Options* options);
    friend class Tx;
    friend class Bucket;
    friend class Cursor;
    friend struct node;
    friend class Checker;
    friend struct TestPeer;

    Error init();
    Error mmap(int64_t minsz);
    Error mmapLocked(int64_t minsz);
    meta metaRecord() const;
    Error grow(int64_t sz);
    Error close();
    Result<std::unique_ptr<Tx>> beginTx();
    Result<std::unique_ptr<Tx>> beginRWTx();
    void removeTx(Tx* tx);
    Result<char*> allocate(Tx& tx, int count, PageBuf& buf);
    // The mapped page id with the bytes that may be read from it; false when outside.
    bool mappedPage(pgid id, const char*& p, size_t& avail) const;
    bool metaUsable(const meta& m) const;
    void noteWritten(int64_t end);
    // The check before the first write: Damage(), else the first problem the full
    // check finds, as a damaged-file error; none for a sound file.
    Error verifyFreelist(Tx& tx);

    std::string path_;
    File file_;
    Mapping mapping_;
    int64_t datasz_ = 0;
    int64_t filesz_ = 0;
    std::atomic<int64_t> fileEnd_{0};  // bytes of the file known to exist
    const char* meta0_ = nullptr;      // meta records of pages 0 and 1 in the mapping
    const char* meta1_ = nullptr;
    int pageSize_ = 0;
    bool opened_ = false;
    Tx* rwtx_ = nullptr;
    std::vector<Tx*> txs_;
    std::unique_ptr<freelist> freelist_;
    vorn::Stats stats_;
    std::vector<std::unique_ptr<char[]>> pagePool_;
    std::mutex rwlock_;
    std::mutex metalock_;
    std::shared_mutex mmaplock_;
    mutable std::shared_mutex statlock_;
    bool readOnly_ = false;
    bool freelistVerified_ = false;  // the first writer found the file consistent
    Error damage_;                   // set by Open, see Damage()
    // A transaction's node of more elements is split at once: inserting into one ever
    // longer array would make a large transaction quadratic. 0: by the page size, so
    // that such a node spans more than a page whatever its elements. Tests make it small.
    size_t largeNode_ = 0;
};

// The size of a mapping for a file of size bytes: powers of two from 32 KiB to 1 GiB,
// then whole GiB rounded up to pages; "mmap too large" past maxMapSize.
Result<int64_t> mmapSize(int64_t size, int pageSize);

// Opens (creating with permission bits mode when missing) and locks the file, waiting
// for the lock as options->Timeout says (ErrTimeout when it runs out). Null options are
// the defaults. On failure no handle is returned and nothing stays open.
Result<std::unique_ptr<DB>> Open(const std::string& path, uint32_t mode,
                                 const Options* options = nullptr);

}  // namespace vorn
