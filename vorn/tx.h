// Transactions: read-only snapshots and the single writable transaction.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "vorn/bucket.h"
#include "vorn/bytes.h"
#include "vorn/errors.h"
#include "vorn/stats.h"

namespace vorn {

class DB;
struct node;
struct meta;
struct PageBuf;
struct LeafBufs;
struct EarlyWriter;
struct inode;
class Arena;
struct LivePages;

// One transaction, begun with DB::Begin. End it with Commit or Rollback; destroying an
// open transaction rolls it back. A Tx, and every bucket and cursor it hands out, is used
// by one thread at a time. Once it has ended, writes return ErrTxClosed and reads give
// null with Err() == ErrTxClosed, as Bucket and Cursor say.
class Tx {
  public:
    Tx(DB* db, bool writable);  // made by DB::Begin
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    // Returned Bucket pointers are owned by the transaction: they read and write while it
    // is open and fail with ErrTxClosed after it ends, until it is destroyed. Bytes views
    // handed out live until it ends.
    // The top-level bucket name; null when absent or not a bucket, and when a damaged
    // page stopped the search or the transaction has ended (Err() then says which).
    vorn::Bucket* Bucket(std::string_view name);
    // Makes an empty top-level bucket (errors as Bucket::CreateBucket).
    Result<vorn::Bucket*> CreateBucket(std::string_view name);
    // Removes a top-level bucket and everything in it (errors as Bucket::DeleteBucket).
    Error DeleteBucket(std::string_view name);
    // fn(name, bucket) for each top-level entry in key order; bucket is null for a plain
    // pair stored at the top level (a foreign or damaged file). Stops at fn's first error;
    // returns it, or the damaged-page error that stopped the walk, or ErrTxClosed.
    Error ForEach(const std::function<Error(Bytes name, vorn::Bucket* b)>& fn);
    // Writes the changes to the file and ends the transaction. ErrTxClosed when ended,
    // ErrTxNotWritable for a read-only one (which stays open); any other failure rolls
    // back, leaves the file at its previous state and is returned.
    Error Commit();
    // Ends the transaction, dropping its changes; ErrTxClosed when already ended.
    Error Rollback();
    bool Writable() const { return writable_; }
    // The transaction id of this snapshot (the one a writable transaction will commit).
    uint64_t ID() const;
    // Size in bytes of the database this transaction sees.
    int64_t Size() const;
    // The handle; null once the transaction has ended.
    DB* db() const { return db_; }
    // Why a read gave nothing: ErrTxClosed once the transaction has ended, else the first
    // damaged-page error any read of it met (equal to ErrCorrupt); none if none.
    Error Err() const { return db_ ? err_ : ErrTxClosed; }
    // The full consistency check on this transaction's state: every violation found,
    // empty when consistent. Never stops the program and never reads outside the mapping.
    std::vector<Error> Check();
    // Counters of this transaction.
    const TxStats& Stats() const { return stats_; }

    // Plain pairs at the top level, beside the top-level buckets: the same rules as in
    // any bucket (Bucket::Get, Put, Delete), so a name is a pair or a bucket, never both.
    Bytes Get(std::string_view key);
    Error Put(std::string_view key, std::string_view value);
    Error Delete(std::string_view key);
    // A cursor over the top level: pairs with their values, buckets with a null value.
    vorn::Cursor Cursor();

    // Lets go of the file's pages this process has read through the mapping; they stay
    // in the page cache and are read from there again when needed, and every view
    // handed out stays valid. A walk of the whole file calls it now and then to keep its
    // resident memory bounded whatever the file's size.
    void ReleaseMappedPages();

  private:
    friend class DB;
    friend class vorn::Bucket;
    friend class vorn::Cursor;
    friend struct node;
    friend class Checker;
    friend class SpaceWalk;
    friend class TxSource;
    friend struct TestPeer;
    friend Error CountStep(vorn::Bucket& b, struct BucketCount& c, size_t maxPages);

    // A page for reading: from pages_ when allocated here, else the mapping. False (and
    // the damage recorded) when id is outside what may be read.
    bool page(pgid id, const char*& p, size_t& ext);
    // The same for a live handle: read with pread into live_ (vorn/live.cpp).
    bool livePage(pgid id, const char*& p, size_t& ext);
    Result<char*> allocate(int count, PageBuf* given = nullptr);
    // Sets aside one run of adjacent pages for the single pages a small commit writes, so
    // that they go out in one write; unused ones go back to the free list.
    Error reserveRun();
    void returnRun();
    Error write();
    Error writeRuns(std::span<const std::pair<pgid, PageBuf>> list, bool handAll,
                    int64_t& writes) const;
    // A page of the commit is final: it may be written while the rest are being made.
    Error pageDone(pgid id, size_t size);
    Error sendDone();
    // Waits for the pages sent so far to be written: the first error met.
    Error finishEarly();
    // Under syncs: zeros past the high-water mark after a commit that added a few pages.
    Error zeroAhead();
    Error writeMeta();
    // The pages the commit links, before its meta page is written: in each new page keys
    // in order, inside the parent's range, the first equal to its branch key; no linked
    // page free or linked twice. A damaged-file error naming the first fault found.
    Error checkLinks();
    // The keys of a page just written, while it is at hand: in order, inside the page
    // (and those of its inline buckets). A damaged-file error when not.
    Error checkWritten(pgid id);
    void rollback();
    void close();
    // Runs fn as the body of View or Update: an error or exception from it rolls the
    // transaction back (the exception is rethrown); none leaves the transaction open.
    Error runManaged(const std::function<Error(Tx&)>& fn);
    void recordDamage(Error e);
    // Takes the holes out of holed_, before anything but a delete reads a node.
    void closeHoles() {
        if (holed_) [[unlikely]]
            closeHolesNow();
    }
    void closeHolesNow();
    vorn::Bucket* newBucket();
    node* newNode();
    pgid tempPgid() { return nextTempPgid_++; }
    std::string_view copy(std::string_view s);
    // A pair over half a page is copied into a buffer laid out as the leaf page of its
    // own it will get, so that the commit writes that buffer rather than a second copy.
    struct Laid {
        std::string_view key, value;
        uint32_t laid;  // for inode::laid
    };
    Laid copyPair(std::string_view key, std::string_view value);
    // The buffer copyPair made for the leaf holding just in, of size bytes of content;
    // false when in's bytes are elsewhere.
    bool takeLeafBuf(const inode& in, size_t size, PageBuf& out);

    bool writable_;
    bool managed_ = false;
    DB* db_;
    int pageSize_;
    // The meta record, the page table and the arena sit behind pointers, so that callers
    // need not see the file format's records.
    std::unique_ptr<meta> metaOwner_;
    meta& meta_;
    vorn::Bucket* root_ = nullptr;
    // The transaction's node arrays, cache entries and such: given back all at once.
    std::pmr::monotonic_buffer_resource mem_;  // a writable one's from the handle's arena
    using PageMap = PageIdMap<PageBuf>;
    std::unique_ptr<PageMap> pagesOwner_;
    PageMap& pages_;
    TxStats stats_;
    Error err_;
    std::unique_ptr<Arena> arenaOwner_;
    Arena& arena_;
    std::deque<vorn::Bucket> buckets_;
    // In blocks, never moved: one allocation for many nodes. Behind a pointer so that
    // callers need not see the node's layout; only making a node reaches it.
    std::unique_ptr<std::deque<node>> nodes_;
    pgid nextTempPgid_;
    size_t largeNode_;  // elements past which a node is split before the commit
    pgid runNext_ = 0;  // the commit's run of pages: the next to hand out, and its end
    pgid runEnd_ = 0;
    pgid runStart_ = 0;
    bool runFromEnd_ = false;  // the run was taken past the end of the file
    std::unique_ptr<LeafBufs> leafBufs_;
    std::vector<pgid> done_;  // final pages not sent yet
    std::unique_ptr<EarlyWriter> early_;
    size_t doneBytes_ = 0;
    // The branch node the last deletes of lone leaves left their holes in, and how many.
    node* holed_ = nullptr;
    size_t holes_ = 0;
    // A live handle's pages read so far; their views live until the transaction ends.
    std::unique_ptr<LivePages> live_;
};

}  // namespace vorn
