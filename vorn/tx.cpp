/*
 * Begins transactions on the handle's side, and reads, rolls back and closes them on the
 * transaction's side. DB::Begin makes a Tx with its own copy of the meta record; calls on
 * top-level names go to its root bucket, and Tx::page finds pages first among those the
 * transaction made, then in the mapping. A reader keeps the mapping lock shared and stands in txs_
 * until removeTx; the writer keeps rwlock_ until close(). Rolling back ends in close(), which sets
 * db_ to null, and a null db_ is what marks a transaction as ended.
 */
#include "vorn/tx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "vorn/db.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/bufarena.h"
#include "vorn/internal/earlywriter.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/livepages.h"
#include "vorn/internal/node.h"
#include "vorn/internal/pageidmap.h"

namespace vorn {

// Kept by the handle's file: which read transactions this thread holds.
void noteThreadReader(const DB* db, bool begun);

using ull = unsigned long long;

// A counter added to TxStats needs a line here as well: close() and removeTx() build the handle's
// totals through this, and would leave it out.
void TxStats::add(const TxStats& o) {
    PageCount += o.PageCount;
    PageAlloc += o.PageAlloc;
    CursorCount += o.CursorCount;
    NodeCount += o.NodeCount;
    NodeDeref += o.NodeDeref;
    Rebalance += o.Rebalance;
    RebalanceTime += o.RebalanceTime;
    Split += o.Split;
    Spill += o.Spill;
    PageKept += o.PageKept;
    LeafDrop += o.LeafDrop;
    LeafDropRun += o.LeafDropRun;
    PageRun += o.PageRun;
    PageLaid += o.PageLaid;
    PageEarly += o.PageEarly;
    SpillTime += o.SpillTime;
    Write += o.Write;
    WriteTime += o.WriteTime;
}

uint64_t Tx::ID() const {
    return meta_.txid;
}

std::string_view Tx::copy(std::string_view s) {
    return arena_.copy(s);
}

// Buffers of big pairs; each holds its own index where the page id will go.
struct LeafBufs {
    std::vector<PageBuf> bufs;
};

namespace {
// Bytes of a leaf page holding one pair, before the key: the header and the element.
constexpr size_t leafHead = pageHeaderSize + 16;
}  // namespace

Tx::Laid Tx::copyPair(std::string_view key, std::string_view value) {
    const auto P = static_cast<size_t>(pageSize_);
    // A smaller pair goes to the arena; laid 0 tells takeLeafBuf that there is no buffer.
    if (!bigPair(key.size(), value.size(), P)) return {copy(key), copy(value), 0};
    const size_t sz = leafHead + key.size() + value.size();
    if (!leafBufs_) leafBufs_ = std::make_unique<LeafBufs>();
    PageBuf& buf = leafBufs_->bufs.emplace_back();
    // Whole pages with at least one byte to spare: with 4096-byte pages, 5000 bytes of content
    // take 8192, and so do exactly 4096. takeLeafBuf compares against the same formula, so the two
    // must change together.
    buf.size = (sz / P + 1) * P;
    buf.data = db_->pagePool_->alloc(buf.size);
    char* p = buf.data;
    std::memset(p, 0, leafHead);
    std::memcpy(p + leafHead, key.data(), key.size());
    std::memcpy(p + leafHead + key.size(), value.data(), value.size());
    // With the head zeroed above and key and value copied between, no byte of the buffer keeps
    // what the pool's memory held before.
    std::memset(p + sz, 0, buf.size - sz);
    return {std::string_view(p + leafHead, key.size()),
            std::string_view(p + leafHead + key.size(), value.size()),
            static_cast<uint32_t>(leafBufs_->bufs.size())};
}

// The number in laid is only a hint, proved before use: the value must follow the key directly,
// the key must sit leafHead bytes into that very buffer, and the size must match. A pair that
// fails one of these is left for the caller to write another way.
bool Tx::takeLeafBuf(const inode& in, size_t size, PageBuf& out) {
    if (in.laid == 0 || !leafBufs_ || in.value.data() != in.key.data() + in.key.size())
        return false;
    const char* p = in.key.data() - leafHead;
    const uint64_t i = in.laid - 1;
    std::vector<PageBuf>& bufs = leafBufs_->bufs;
    const auto P = static_cast<size_t>(pageSize_);
    if (i >= bufs.size() || bufs[i].data != p || bufs[i].size != (size / P + 1) * P) return false;
    out = std::move(bufs[i]);
    // The emptied slot stays in the list, so the numbers given out for later buffers still hold.
    bufs[i] = PageBuf();
    return true;
}

// Both begin functions call this with metalock_ held, as it copies the handle's meta record. Each
// owner pointer must be declared before the reference bound to what it owns. Unless the handle
// sets largeNode_, the limit is a sixteenth of the page size but at least 256: 256 for 4096-byte
// pages, 1024 for 16384.
Tx::Tx(DB* db, bool writable)
    : writable_(writable),
      db_(db),
      pageSize_(db->pageSize_),
      metaOwner_(std::make_unique<meta>()),
      meta_(*metaOwner_),
      mem_(writable ? db->pagePool_->resource() : std::pmr::get_default_resource()),
      pagesOwner_(std::make_unique<PageMap>()),
      pages_(*pagesOwner_),
      arenaOwner_(std::make_unique<Arena>()),
      arena_(*arenaOwner_),
      nodes_(std::make_unique<std::deque<node>>()),
      nextTempPgid_(firstTempPgid),
      largeNode_(db->largeNode_ ? db->largeNode_
                                : std::max<size_t>(256, static_cast<size_t>(pageSize_) / 16)) {
    meta_ = db->metaRecord();
    root_ = newBucket();
    root_->bucket_ = meta_.root;
    // Raises this copy only: if the handle's record says 41, the writer works as 42.
    if (writable_) meta_.txid++;
}

Tx::~Tx() {
    // Returns at once for an ended transaction. The private form is used because Rollback()
    // asserts on managed_.
    rollback();
}

vorn::Bucket* Tx::newBucket() {
    // A deque does not move its elements when it grows at the end, so pointers handed out earlier
    // stay good.
    return &buckets_.emplace_back(this);
}

node* Tx::newNode() {
    return &nodes_->emplace_back(&mem_);
}

void Tx::closeHolesNow() {
    inodes& in = holed_->inodes;
    // One pass takes out all flagged entries and keeps the order of the rest. The caller has
    // checked that holed_ is not null.
    in.erase(std::remove_if(in.begin(), in.end(),
                            [](const inode& e) { return (e.flags & holeFlag) != 0; }),
             in.end());
    holed_ = nullptr;
    holes_ = 0;
}

void Tx::recordDamage(Error e) {
    if (!err_) err_ = std::move(e);
}

int64_t Tx::Size() const {
    return static_cast<int64_t>(meta_.pgid) * pageSize_;
}

bool Tx::page(pgid id, const char*& p, size_t& ext) {
    if (db_->live_) [[unlikely]]
        return livePage(id, p, ext);
    // Pages of its own come only with a writable transaction's commit.
    if (!pages_.empty()) {
        // A page made here may reuse the id of a free page whose mapped bytes are still the old
        // ones, so this table has to be asked before the mapping.
        auto it = pages_.find(id);
        if (it != pages_.end()) {
            p = it->second.data;
            ext = it->second.size;
            return true;
        }
    }
    if (id < 2 || id >= meta_.pgid) {
        recordDamage(corruptf("page %llu: not a page of the tree (high-water mark %llu)",
                              static_cast<ull>(id), static_cast<ull>(meta_.pgid)));
        return false;
    }
    size_t avail = 0;
    if (!db_->mappedPage(id, p, avail)) {
        recordDamage(corruptf("page %llu: beyond the end of the file", static_cast<ull>(id)));
        return false;
    }
    // Read only after mappedPage has accepted the id. Page 10 with 2 overflow pages covers 10 to
    // 12, so the high-water mark must be at least 13 and three pages must be available.
    const uint64_t overflow = pageOverflow(p);
    const uint64_t need = (overflow + 1) * static_cast<uint64_t>(db_->pageSize_);
    if (id + overflow >= meta_.pgid || need > avail) {
        recordDamage(corruptf("page %llu: its %llu overflow pages run past the end",
                              static_cast<ull>(id), static_cast<ull>(overflow)));
        return false;
    }
    ext = static_cast<size_t>(need);
    return true;
}

vorn::Bucket* Tx::Bucket(std::string_view name) {
    return root_->SubBucket(name);
}

Result<vorn::Bucket*> Tx::CreateBucket(std::string_view name) {
    return root_->CreateBucket(name);
}

Error Tx::DeleteBucket(std::string_view name) {
    return root_->DeleteBucket(name);
}

Error Tx::ForEach(const std::function<Error(Bytes name, vorn::Bucket* b)>& fn) {
    return root_->ForEach([&](Bytes k, Bytes v) -> Error {
        vorn::Bucket* b = nullptr;
        if (v.isNull()) {
            b = root_->SubBucket(k.view());
            // SubBucket gives null on damage too; without this test fn would take the bucket for a
            // plain pair.
            if (!b && err_) return err_;
        }
        return fn(k, b);
    });
}

Error Tx::Rollback() {
    _assert(!managed_, "managed tx rollback not allowed");
    if (!db_) return ErrTxClosed;
    rollback();
    return Error();
}

void Tx::rollback() {
    if (!db_) return;
    closeHoles();
    // Its writes read the page buffers, and may not outlive them.
    (void)finishEarly();
    if (writable_) {
        freelist& fl = *db_->freelist_;
        fl.rollback(meta_.txid);
        // Taken from the handle and not from meta_, which belongs to the transaction being
        // dropped.
        meta m = db_->metaRecord();
        const char* p = nullptr;
        size_t avail = 0;
        Error e;
        if (!db_->mappedPage(m.freelist, p, avail)) {
            e = corruptf("free-list page %llu: beyond the end of the file",
                         static_cast<ull>(m.freelist));
        } else {
            e = fl.reload(p, avail, m.pgid);
        }
        // The free list was read from this page when the file was opened; it cannot
        // have gone bad since without someone else writing the file.
        if (e) stopf("vorn.Tx.rollback(): %s", std::string(e.message()).c_str());
    }
    close();
}

void Tx::close() {
    if (!db_) return;
    DB* db = db_;
    if (writable_) {
        // Counted while rwlock_ is still held: after the unlock the next writer may change the
        // list.
        const freelist& fl = *db->freelist_;
        const auto freeN = static_cast<int64_t>(fl.free_count());
        const auto pendingN = static_cast<int64_t>(fl.pending_count());
        const auto inuse = static_cast<int64_t>(fl.size());
        // Its page buffers go back before the next writer may take new ones.
        pages_.clear();
        leafBufs_.reset();
        // The nodes' arrays lived there too; nothing reads them once the transaction ends.
        mem_.release();
        db->pagePool_->reset();
        db->rwtx_ = nullptr;
        // From here another writer may begin, so the pool and the free list are not touched below.
        db->rwlock_.unlock();
        std::unique_lock<std::shared_mutex> g(db->statlock_);
        db->stats_.FreePageN = freeN;
        db->stats_.PendingPageN = pendingN;
        db->stats_.FreeAlloc = (freeN + pendingN) * db->pageSize_;
        db->stats_.FreelistInuse = inuse;
        db->stats_.TxStats.add(stats_);
    } else {
        db->removeTx(this);
    }
    db_ = nullptr;
    // Gives later calls through root_ a bucket to land on that has nothing of the ended state.
    root_ = newBucket();
}

// ---- beginning transactions (DB side) ----

Result<std::unique_ptr<Tx>> DB::Begin(bool writable) {
    if (!writable) return beginTx();
    auto r = beginRWTx();
    // Pages are handed out and freed by what the file says: before the first writer may
    // change it, the file passes the full check (and is not read at an older state than
    // its newest). Later commits keep it so.
    if (!r.err && !freelistVerified_) {
        if (Error e = verifyFreelist(*r.value)) {
            // Also gives back rwlock_, so a file that fails the check does not block the next
            // attempt.
            r.value->rollback();
            return {nullptr, e};
        }
        freelistVerified_ = true;
    }
    return r;
}

Result<std::unique_ptr<Tx>> DB::beginTx() {
    waitForRemaps();
    metalock_.lock();
    // Stays locked after this function returns; removeTx unlocks it when the reader ends.
    mmaplock_.lock_shared();
    if (!opened_) {
        mmaplock_.unlock_shared();
        metalock_.unlock();
        return {nullptr, ErrDatabaseNotOpen};
    }
    if (live_) {
        if (Error e = refreshLive()) {
            mmaplock_.unlock_shared();
            metalock_.unlock();
            return {nullptr, e};
        }
    }
    auto tx = std::make_unique<Tx>(this, false);
    // Listed before metalock_ is let go: a writer beginning in between would miss this reader and
    // could release pages it still reads.
    txs_.push_back(tx.get());
    noteThreadReader(this, true);
    const auto n = static_cast<int64_t>(txs_.size());
    metalock_.unlock();
    {
        std::unique_lock<std::shared_mutex> g(statlock_);
        stats_.TxN++;
        stats_.OpenTxN = n;
    }
    return {std::move(tx), Error()};
}

Result<std::unique_ptr<Tx>> DB::beginRWTx() {
    if (readOnly_) return {nullptr, ErrDatabaseReadOnly};
    // Waited for before metalock_ is taken, so that readers can begin while a writer is at work.
    rwlock_.lock();
    std::lock_guard<std::mutex> g(metalock_);
    if (!opened_) {
        rwlock_.unlock();
        return {nullptr, ErrDatabaseNotOpen};
    }
    auto tx = std::make_unique<Tx>(this, true);
    rwtx_ = tx.get();
    txid minid = ~txid{0};
    for (const Tx* t : txs_) {
        if (t->meta_.txid < minid) minid = t->meta_.txid;
    }
    // With readers at 40 and 42 this releases up to 39. With no readers minid is the largest id,
    // so nothing is held back; the test keeps 0 - 1 from wrapping round to that same effect.
    if (minid > 0) freelist_->release(minid - 1);
    return {std::move(tx), Error()};
}

void DB::removeTx(Tx* tx) {
    noteThreadReader(this, false);
    mmaplock_.unlock_shared();
    int64_t n;
    {
        std::lock_guard<std::mutex> g(metalock_);
        for (size_t i = 0; i < txs_.size(); ++i) {
            if (txs_[i] == tx) {
                // The last entry fills the gap; order does not matter, as beginRWTx looks at the
                // whole list.
                txs_[i] = txs_.back();
                txs_.pop_back();
                break;
            }
        }
        n = static_cast<int64_t>(txs_.size());
    }
    std::unique_lock<std::shared_mutex> g(statlock_);
    stats_.OpenTxN = n;
    stats_.TxStats.add(tx->stats_);
}

Error Tx::runManaged(const std::function<Error(Tx&)>& fn) {
    managed_ = true;
    Error err;
    try {
        err = fn(*this);
    } catch (...) {
        managed_ = false;
        rollback();
        throw;
    }
    // Cleared before Rollback(), which asserts that it is not set.
    managed_ = false;
    if (err) (void)Rollback();  // still open here: it cannot fail
    return err;
}

Error DB::View(const std::function<Error(Tx&)>& fn) {
    auto r = Begin(false);
    if (r.err) return r.err;
    Tx& tx = *r.value;
    Error e = tx.runManaged(fn);
    if (live_) {
        // Nothing read from a state that moved counts, not even its errors.
        if (options_.LiveBeforeVerify) options_.LiveBeforeVerify();
        if (Error v = Verify(tx)) {
            (void)tx.Rollback();
            return v;
        }
    }
    // The transaction is already rolled back here, by runManaged.
    if (e) return e;
    // Kept before Rollback, after which Err() says only ErrTxClosed. A body that took a null read
    // for an absent key still gets the damage reported.
    Error damage = tx.err_;
    Error rb = tx.Rollback();
    return damage ? damage : rb;
}

Stats DB::GetStats() const {
    std::shared_lock<std::shared_mutex> g(statlock_);
    return stats_;
}

// ---- plain pairs at the top level ----

Bytes Tx::Get(std::string_view key) {
    return root_->Get(key);
}

Error Tx::Put(std::string_view key, std::string_view value) {
    return root_->Put(key, value);
}

Error Tx::Delete(std::string_view key) {
    return root_->Delete(key);
}

vorn::Cursor Tx::Cursor() {
    return root_->Cursor();
}

}  // namespace vorn
