// DB: one open database file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorn/errors.h"
#include "vorn/stats.h"
#include "vorn/tx.h"

namespace vorn {

// The engine's own parts, defined in vorn/internal/.
class File;
class Mapping;
struct freelist;
struct meta;
struct PageBuf;
class BufArena;

struct FileOps;
struct Inspection;

constexpr int DefaultAllocSize = 16 << 20;

// How a handle works, given to Open. Every setting is fixed there for the handle's life.
struct Options {
    // How long Open waits for the file's lock; 0 or less waits without limit.
    std::chrono::nanoseconds Timeout{0};
    // Leaves out the resize and fsync that grow the file ahead of a commit that writes
    // past its end; the writes themselves then extend it.
    bool NoGrowSync = false;
    // Opens the file read-only under a shared lock; Begin(true) returns ErrDatabaseReadOnly.
    bool ReadOnly = false;
    // Flags added to MAP_SHARED when the file is mapped (MAP_POPULATE, for instance).
    int MmapFlags = 0;
    // Bytes to map at least from the start, so that growth needs no remap for a while.
    int InitialMmapSize = 0;
    // Leaves out every sync of a commit, the one after growing the file too: faster, but
    // a crash of the system may lose the latest commits or leave the file damaged. For
    // bulk loads that can be redone.
    bool NoSync = false;
    // Runs the full consistency check after every commit and stops the program on the
    // first violation, before the meta page is written. For tests; it costs the whole file.
    bool StrictMode = false;
    // Once the mapping is larger than this, the file grows by this many bytes at a time;
    // 0 or less is the default.
    int AllocSize = DefaultAllocSize;
    // Called with the handle's file operations right after they are set, before anything
    // is written, so tests can record or fail them. A new file is laid out under a
    // temporary name with operations of its own, which are handed here first.
    std::function<void(FileOps&)> WrapOps;
    // Opens the file for reading only, without any lock, beside a program that may hold
    // it and commit: pages are read with pread into buffers of the transaction, every
    // read-only transaction is a state to verify (vorn/live.h). Implies ReadOnly.
    bool Live = false;
    // With Live: takes the shared lock while opening only, so that a writer that holds
    // the file is waited for at the start, and is never kept waiting afterwards.
    bool LockWhileOpening = false;
    // With Live: called between the reads of a View and their verification. For tests.
    std::function<void()> LiveBeforeVerify;
};

// The parts of one gathered write, each its bytes and their length, one after another.
using WriteParts = std::span<const std::pair<const char*, size_t>>;

// Every write and sync of the file goes through these, so tests can inject faults (fail
// the n-th call) and record writes. Open sets them to the real file operations; a
// replacement wraps the one it finds. Each write returns the bytes it wrote, with the
// error when it stopped early.
struct FileOps {
    std::function<Result<size_t>(const char* data, size_t n, int64_t offset)> writeAt;
    // Writes the parts from offset on in as few system calls as it can (pwritev): a
    // commit's runs of adjacent pages. The meta page and a new file's layout use writeAt.
    // A synced commit may call it from a thread of its own while it makes the rest of its
    // pages; no other call of these is made meanwhile.
    std::function<Result<size_t>(WriteParts parts, int64_t offset)> writevAt;
    std::function<Error()> fdatasync;
    std::function<Error()> fsync;
    std::function<Error(int64_t size)> truncate;
    // Called, when set, before the file is mapped again at size bytes; an error leaves
    // the old mapping in place and fails the remap. Open leaves it unset.
    std::function<Error(int64_t size)> remap;
    // Puts a file laid out under a temporary name in its place (replace: over what is
    // there), then makes the folder's names durable.
    std::function<Error(const std::string& from, const std::string& to, bool replace)> rename;
    std::function<Error(const std::string& dir)> syncDir;
};

constexpr uint64_t maxMapSize = 0xFFFFFFFFFFFF;
constexpr uint64_t maxMmapStep = 1 << 30;

// The handle of one open database file.
//
// Threads: Begin, View, Update and GetStats may be called from several threads at once;
// each Tx is for one thread at a time. Close must wait until every transaction has ended.
// One writable transaction at a time: Begin(true) and Update wait while another is open,
// so a thread that holds one must not begin a second. Read-only transactions run beside
// it and each other, each on the snapshot it began with.
// A commit that grows the file past its mapping maps it again, and that waits until every
// read-only transaction has ended: a thread must not hold one while it commits.
class DB {
  public:
    DB();
    ~DB();  // closes the handle if still open
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    // The file operations every write and sync goes through (see FileOps). Change them
    // only while no transaction is open.
    FileOps ops;

    // Unmaps, unlocks and closes the file; waits for an open writable transaction to
    // end, but read-only ones must have ended already. A second Close returns none.
    Error Close();
    // A new transaction, owned by the caller; ErrDatabaseNotOpen after Close,
    // ErrDatabaseReadOnly at once for a writable one on a read-only handle. A writable one
    // waits for the one before it to end. End it with Commit or Rollback.
    Result<std::unique_ptr<Tx>> Begin(bool writable);
    // Runs fn in a read-only transaction, then ends it; fn's error, else the damaged-page
    // error the transaction met (so a read that gave null for damage is not missed). An
    // exception from fn ends the transaction and goes on. fn must not end it.
    Error View(const std::function<Error(Tx&)>& fn);
    // Runs fn in a writable transaction: fn's error (rolled back), or Commit's result.
    // An exception from fn rolls back and goes on. fn must not end the transaction.
    Error Update(const std::function<Error(Tx&)>& fn);
    std::string String() const;                 // "DB<%q>"
    std::string GoString() const;               // "vorn.DB{path:%q}"
    std::string Path() const { return path_; }  // "" after Close
    int PageSize() const { return pageSize_; }  // of the file, fixed when it was made
    // Whether Open laid this file out: it was missing or empty.
    bool Created() const { return created_; }
    // The leftovers Open for writing removed beside the file (see RemoveLeftovers).
    const std::vector<std::string>& RemovedLeftovers() const { return leftovers_; }
    // Whether path names the file this handle has open (it may have been moved or
    // replaced since); false once closed.
    bool IsAt(const std::string& path) const;
    // The statistics record of the handle.
    vorn::Stats GetStats() const;
    // The full check the first writable transaction makes before it writes anything,
    // made now, telling progress the pages checked every few thousand; false from it stops
    // the check, which is then made again later. Once passed, writers skip it.
    Error CheckBeforeWrite(const std::function<bool(uint64_t)>& progress);
    // Why the file is read at an older state than its newest and never written (a whole
    // newest meta record names pages the file does not hold); none for a sound file.
    // Writable transactions fail with this error.
    Error Damage() const { return damage_; }

    // ---- live handles (vorn/live.cpp) ----
    // Whether the handle was opened with Options::Live.
    bool Live() const { return live_; }
    // Whether what tx read may be trusted: none for a handle that holds its lock;
    // live, none when no meta page with a txid above tx.ID() is valid now, else
    // ErrStateMoved (read again from a new transaction). View applies it itself.
    Error Verify(const Tx& tx);
    // Where the file the handle reads stands now, as its path names it.
    enum class Place { Same, Replaced, Removed };
    Place Where() const;
    // The batches a live handle verified, and those that failed, since it was opened.
    struct LiveCounts {
        uint64_t batches = 0;
        uint64_t moved = 0;
    };
    LiveCounts GetLiveCounts() const { return {liveBatches_.load(), liveMoved_.load()}; }
    // The txid of the state a new transaction would read now, from the meta pages alone
    // (two page reads for a live handle); the error when the file cannot be read.
    Result<uint64_t> NewestTx();

  private:
    friend Result<std::unique_ptr<DB>> Open(const std::string& path, uint32_t mode,
                                            const Options* options);
    friend class Tx;
    friend class Bucket;
    friend class Cursor;
    friend struct node;
    friend class Checker;
    friend class SpaceWalk;
    friend struct TestPeer;
    friend Result<std::unique_ptr<DB>> openLive(const std::string& path, const Options& o);
    friend Result<Inspection> InspectLive(DB& db, int tries, int* runs);

    // Live: reads both meta pages and the file's size for a new transaction.
    Error refreshLive();
    // Live: the first bytes of the file (at most bytes) read into out, for the checker,
    // which walks one state as a whole; the bytes read.
    uint64_t liveImage(uint64_t bytes, std::unique_ptr<char[]>& out) const;
    Error create(const std::string& path, uint32_t mode, bool replace,
                 const std::function<void(FileOps&)>& wrap);
    static Error layout(FileOps& out);
    Error mmap(int64_t minsz);
    Error mmapLocked(int64_t minsz);
    // Waits while a remap waits, unless this thread reads the file already (the remap
    // waits for that reader, which must not wait for the remap).
    void waitForRemaps();
    meta metaRecord() const;
    Error grow(int64_t sz);
    // After a failed commit: the file cut back to end bytes if it grew past them (best
    // effort; nothing committed lies there), its size known to be filesz again.
    void shrinkBack(int64_t end, int64_t filesz);
    Error close();
    Result<std::unique_ptr<Tx>> beginTx();
    Result<std::unique_ptr<Tx>> beginRWTx();
    void removeTx(Tx* tx);
    Result<char*> allocate(Tx& tx, int count, PageBuf& buf);
    // The mapped page id with the bytes that may be read from it; false when outside.
    bool mappedPage(uint64_t id, const char*& p, size_t& avail) const;
    bool metaUsable(const meta& m) const;
    void noteWritten(int64_t end);
    // The check before the first write: Damage(), else the first problem the full
    // check finds, as a damaged-file error; none for a sound file.
    Error verifyFreelist(Tx& tx);

    Options options_;  // as given to Open, less WrapOps
    std::string path_;
    std::unique_ptr<File> file_;
    std::unique_ptr<Mapping> mapping_;
    const char* data_ = nullptr;  // the mapping's first byte: page lookups read it directly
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
    // The writable transaction's page buffers and node arrays, given back when it ends.
    std::unique_ptr<BufArena> pagePool_;
    std::mutex rwlock_;
    std::mutex metalock_;
    std::shared_mutex mmaplock_;
    // Remaps waiting for mmaplock_: new readers wait for them at this gate, so that a
    // stream of readers cannot keep a remap (and the writer) out.
    std::mutex remapGate_;
    std::condition_variable remapDone_;
    int remapsWaiting_ = 0;
    mutable std::shared_mutex statlock_;
    bool readOnly_ = false;
    bool created_ = false;
    std::vector<std::string> leftovers_;
    bool freelistVerified_ = false;  // the first writer found the file consistent
    Error damage_;                   // set by Open, see Damage()
    // A transaction's node of more elements is split at once: inserting into one ever
    // longer array would make a large transaction quadratic. 0: by the page size, so
    // that such a node spans more than a page whatever its elements. Tests make it small.
    size_t largeNode_ = 0;
    // Bytes of final pages a synced commit gathers before it writes them, while it goes
    // on making the rest. Tests make it small.
    size_t earlyChunk_ = size_t{1} << 20;
    // Bytes from the start of the file known to be written, pages or zeros; -1 until the
    // first commit sets it to the committed high-water mark.
    int64_t writtenEnd_ = -1;
    // Live (vorn/live.cpp): the state the next transaction reads, set under metalock_.
    bool live_ = false;
    std::unique_ptr<meta> liveMeta_;
    std::atomic<uint64_t> liveBatches_{0};
    std::atomic<uint64_t> liveMoved_{0};
};

// The size of a mapping for a file of size bytes: powers of two from 32 KiB to 1 GiB,
// then whole GiB rounded up to pages; "mmap too large" past maxMapSize.
Result<int64_t> mmapSize(int64_t size, int pageSize);

// Removes the hidden partial files that writers of path left when they died before their
// rename (".NAME.new-PID-N", ".NAME.load-PID", ".NAME.compact-PID" beside it, of processes
// that no longer run); the paths removed.
std::vector<std::string> RemoveLeftovers(const std::string& path);

// The path a handle of this process that is open on the file of device dev and inode ino
// was opened by; empty when none is. For writers of other files: never that one.
std::string OpenDatabaseAt(uint64_t dev, uint64_t ino);

// Opens (creating with permission bits mode when missing) and locks the file, waiting
// for the lock as options->Timeout says (ErrTimeout when it runs out). Null options are
// the defaults. On failure no handle is returned and nothing stays open. A missing or
// empty file is laid out whole under a temporary name in its folder, synced and renamed
// into place, so a crash leaves no file or a whole one; read-only, a missing file is an
// error and nothing is created.
Result<std::unique_ptr<DB>> Open(const std::string& path, uint32_t mode,
                                 const Options* options = nullptr);

}  // namespace vorn
