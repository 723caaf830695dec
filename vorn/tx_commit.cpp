// Commit: write the changed nodes and the free list, then the meta page.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include "vorn/db.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/bufarena.h"
#include "vorn/internal/earlywriter.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/pageidmap.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/tx.h"

namespace vorn {

namespace {
using Clock = std::chrono::steady_clock;
int64_t since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}
constexpr size_t maxRun = size_t{1} << 20;             // bytes gathered into one write
constexpr size_t writebackChunk = size_t{1} << 18;     // file span handed to the device at once
constexpr int64_t zeroAheadAdded = int64_t{64} << 10;  // what a commit adds to get zeros after it
constexpr int64_t zeroAheadSpan = int64_t{1} << 20;    // the zeros written then
}  // namespace

Result<char*> Tx::allocate(int count, PageBuf* given) {
    PageBuf buf;
    if (given) buf = std::move(*given);
    auto r = db_->allocate(*this, count, buf);
    if (r.err) return r;
    pages_[pageId(r.value)] = std::move(buf);
    stats_.PageCount++;
    stats_.PageAlloc += static_cast<int64_t>(count) * pageSize_;
    return r;
}

Error Tx::reserveRun() {
    // The single pages of the nodes of this transaction still in their trees (a node
    // larger than a page is split); one more for the free list, and one for each open
    // bucket, whose changed root is written into a node of its parent.
    constexpr size_t maxRunPages = 32;
    size_t want = 1 + buckets_.size();
    const auto P = static_cast<uint64_t>(pageSize_);
    for (const node& n : *nodes_) {
        if (n.dead || !n.bucket) continue;
        // A big pair's leaf stays where it is written while its neighbours change: it
        // goes elsewhere, and the run, freed whole by the next commits, can be taken again.
        if (n.isLeaf && std::any_of(n.inodes.begin(), n.inodes.end(), [P](const inode& e) {
                return bigPair(e.key.size(), e.value.size(), static_cast<size_t>(P));
            }))
            continue;
        if (++want > maxRunPages) return Error();
        want += n.size() / P;
    }
    if (want < 3 || want > maxRunPages) return Error();
    freelist& fl = *db_->freelist_;
    if (pgid id = fl.allocate(static_cast<int>(want)); id != 0) {
        runNext_ = id;
        runEnd_ = id + want;
        return Error();
    }
    // From the end of the file only while the list holds few pages anyway: a small
    // commit then alternates between two runs. A list of many scattered pages is used
    // as it is, so that the file does not grow past them.
    if (fl.free_count() >= 4 * want + 8) return Error();
    // Only within the mapping: pages the commit may not need must not make it grow.
    const pgid id = meta_.pgid;
    const uint64_t mapped = static_cast<uint64_t>(db_->datasz_) / P;
    if (id + 2 >= mapped) return Error();
    want = std::min<size_t>(want, static_cast<size_t>(mapped - id - 2));
    if (want < 3) return Error();
    meta_.pgid += want;
    runStart_ = runNext_ = id;
    runEnd_ = id + want;
    runFromEnd_ = true;
    return Error();
}

void Tx::returnRun() {
    // Unused pages at the very end of the file were never there: the end moves back. Below
    // pages written after them they are free pages like any other.
    if (runNext_ < runEnd_ && runEnd_ == meta_.pgid && runFromEnd_) {
        meta_.pgid = runNext_;
    } else if (runNext_ < runEnd_) {
        // Taken from past the old end, they were never written: zeroed now, in the same
        // write as their neighbours, they leave no hole below the end. A hole splits the
        // file's extents, and many extents cost an extra metadata write at later syncs.
        if (runFromEnd_) {
            const size_t P = static_cast<size_t>(pageSize_);
            for (pgid id = runNext_; id < runEnd_; ++id) {
                PageBuf buf;
                buf.data = db_->pagePool_->alloc(P);
                std::memset(buf.data, 0, P);
                buf.size = P;
                pages_[id] = std::move(buf);
            }
        }
        db_->freelist_->giveBack(runNext_, static_cast<size_t>(runEnd_ - runNext_));
    }
    runNext_ = runEnd_ = 0;
    runFromEnd_ = false;
}

Error Tx::Commit() {
    _assert(!managed_, "managed tx commit not allowed");
    if (!db_) return ErrTxClosed;
    if (!writable_) return ErrTxNotWritable;
    // Nothing read from a damaged page may reach the file; and a failed commit gives
    // back what it grew the file by (a full disk keeps no blocks for nothing).
    const int64_t endBefore = db_->fileEnd_.load(), sizeBefore = db_->filesz_;
    auto fail = [this, endBefore, sizeBefore](Error e) {
        DB* db = db_;
        rollback();
        db->shrinkBack(endBefore, sizeBefore);
        return e;
    };
    if (err_) return fail(err_);
    closeHoles();

    auto start = Clock::now();
    root_->rebalance();
    if (stats_.Rebalance > 0) stats_.RebalanceTime += since(start);

    if (Error e = reserveRun()) return fail(e);
    start = Clock::now();
    if (Error e = root_->spill()) return fail(e);
    // Before the file grows: no file call of the commit beside another.
    if (Error e = finishEarly()) return fail(e);
    stats_.SpillTime += since(start);
    if (err_) return fail(err_);

    meta_.root.root = root_->bucket_.root;
    // The file grows ahead of a commit whose free-list page moves the end of the file;
    // a run taken there serves that page too.
    const pgid opgid = runFromEnd_ ? runStart_ : meta_.pgid;

    const char* fp = nullptr;
    size_t fext = 0;
    if (!page(meta_.freelist, fp, fext)) return fail(err_);
    if (Error e = db_->freelist_->freeable(meta_.freelist, pageOverflow(fp))) return fail(e);
    db_->freelist_->free(meta_.txid, meta_.freelist, pageOverflow(fp));

    const size_t P = static_cast<size_t>(pageSize_);
    // Room also for the ids of the run's pages left unused, which go back to the list
    // once this page is taken (and for the escaped count they may bring about).
    const size_t unused = static_cast<size_t>(runEnd_ - runNext_);
    auto r =
        allocate(static_cast<int>((db_->freelist_->size() + sizeof(pgid) * (unused + 1)) / P + 1));
    if (r.err) return fail(r.err);
    returnRun();
    db_->freelist_->write(r.value);
    const size_t flsize = db_->freelist_->size();
    std::memset(r.value + flsize, 0, pages_[pageId(r.value)].size - flsize);
    meta_.freelist = pageId(r.value);

    if (meta_.pgid > opgid) {
        if (Error e = db_->grow(static_cast<int64_t>((meta_.pgid + 1) * P))) return fail(e);
    }

    if (Error e = checkLinks()) return fail(e);

    start = Clock::now();
    if (Error e = write()) return fail(e);

    if (db_->options_.StrictMode) {
        std::vector<Error> errs = Check();
        if (!errs.empty()) {
            std::string msg = "check fail: ";
            for (size_t i = 0; i < errs.size(); ++i) {
                if (i) msg += "\n";
                msg += errs[i].message();
            }
            stop(msg);
        }
    }

    if (Error e = writeMeta()) {
        // The file is left its size: the meta page, put back or not, may name those pages.
        rollback();
        return e;
    }
    stats_.WriteTime += since(start);
    close();
    return Error();
}

// Runs of adjacent pages, in ascending order, each in one gathered write. The device
// is handed each span written while the rest is still being gathered: the sync at the
// end then waits for less. Counted in bytes written, not in the span they cover: a small
// commit whose pages lie far apart leaves it all to the one sync.
Error Tx::writeRuns(std::span<const std::pair<pgid, PageBuf>> list, bool handAll,
                    int64_t& writes) const {
    const auto P = static_cast<int64_t>(pageSize_);
    std::vector<std::pair<const char*, size_t>> parts;
    const bool early = !db_->options_.NoSync;
    int64_t unsent = list.empty() ? 0 : static_cast<int64_t>(list[0].first) * P;
    size_t unsentBytes = 0;
    for (size_t i = 0; i < list.size();) {
        size_t j = i + 1, bytes = list[i].second.size;
        while (j < list.size() && bytes < maxRun &&
               static_cast<int64_t>(list[j].first) * P ==
                   static_cast<int64_t>(list[j - 1].first) * P +
                       static_cast<int64_t>(list[j - 1].second.size)) {
            bytes += list[j].second.size;
            ++j;
        }
        const auto off = static_cast<int64_t>(list[i].first) * P;
        parts.clear();
        for (size_t k = i; k < j; ++k) parts.emplace_back(list[k].second.data, list[k].second.size);
        auto w = db_->ops.writevAt(parts, off);
        if (w.err) return w.err;
        if (w.value != bytes) return errorf("short write");
        ++writes;
        const int64_t end = off + static_cast<int64_t>(bytes);
        db_->noteWritten(end);
        unsentBytes += bytes;
        if (early && (unsentBytes >= writebackChunk || (handAll && j == list.size()))) {
            db_->file_->startWriteback(unsent, end - unsent);
            unsent = end;
            unsentBytes = 0;
        }
        i = j;
    }
    return Error();
}

Error Tx::pageDone(pgid id, size_t size) {
    // Only under syncs, where the device's time is the commit's, and only within the
    // file as it is: growing it is left to the commit.
    if (db_->options_.NoSync) return Error();
    const auto P = static_cast<int64_t>(pageSize_);
    if (static_cast<int64_t>(id) * P + static_cast<int64_t>(size) > db_->fileEnd_.load()) {
        return Error();
    }
    done_.push_back(id);
    doneBytes_ += size;
    if (doneBytes_ < db_->earlyChunk_) return Error();
    return sendDone();
}

Error Tx::sendDone() {
    std::sort(done_.begin(), done_.end());
    EarlyWriter::Batch list;
    list.reserve(done_.size());
    for (pgid id : done_) {
        auto it = pages_.find(id);
        if (it == pages_.end()) continue;
        it->second.sent = true;
        list.emplace_back(id, it->second);
    }
    stats_.PageEarly += static_cast<int64_t>(list.size());
    done_.clear();
    doneBytes_ = 0;
    if (!early_) {
        try {
            early_ = std::make_unique<EarlyWriter>(
                [this](const EarlyWriter::Batch& b, int64_t& n) { return writeRuns(b, true, n); });
        } catch (const std::system_error&) {
            // No thread to be had: written here, as the spill goes on all the same.
            int64_t n = 0;
            Error e = writeRuns(list, true, n);
            stats_.Write += n;
            return e;
        }
    }
    early_->send(std::move(list));
    return Error();
}

Error Tx::finishEarly() {
    if (!early_) return Error();
    Error e = early_->finish();
    stats_.Write += early_->writes();
    early_.reset();
    return e;
}

Error Tx::write() {
    std::vector<PageMap::Entry> all = pages_.take();
    std::vector<std::pair<pgid, PageBuf>> list;
    list.reserve(all.size());
    for (const auto& e : all) {
        if (!e.second.sent) list.emplace_back(e.first, e.second);
    }
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t writes = 0;
    Error err = writeRuns(list, false, writes);
    stats_.Write += writes;
    if (err) return err;
    if (!db_->options_.NoSync) {
        if (Error e = zeroAhead()) return e;
        if (Error e = db_->ops.fdatasync()) return e;
    }
    return Error();
}

// A commit that adds pages past what the file has written so far makes the file system
// give it blocks, and its sync then waits for a journal commit as well. Zeros written past
// the new high-water mark, in the same sync, spare the next small commits that wait. A
// commit that adds much waits for it anyway and gets none: a load would write twice.
// Nothing lies past the mark, and the file keeps its size.
Error Tx::zeroAhead() {
    const auto P = static_cast<int64_t>(pageSize_);
    const int64_t end = static_cast<int64_t>(meta_.pgid) * P;
    int64_t& written = db_->writtenEnd_;
    if (written < 0) written = static_cast<int64_t>(db_->metaRecord().pgid) * P;
    if (end <= written) return Error();
    const int64_t added = end - written;
    written = end;
    const int64_t stop = std::min(end + zeroAheadSpan, db_->fileEnd_.load()) / P * P;
    if (added > zeroAheadAdded || stop <= end) return Error();
    char* zero = db_->pagePool_->alloc(static_cast<size_t>(P));
    std::memset(zero, 0, static_cast<size_t>(P));
    const std::vector<std::pair<const char*, size_t>> parts(static_cast<size_t>((stop - end) / P),
                                                            {zero, static_cast<size_t>(P)});
    auto w = db_->ops.writevAt(parts, end);
    if (w.err) return w.err;
    if (w.value != static_cast<size_t>(stop - end)) return errorf("short write");
    stats_.Write++;
    written = stop;
    return Error();
}

Error Tx::writeMeta() {
    const size_t P = static_cast<size_t>(pageSize_);
    auto buf = std::make_unique<char[]>(P);
    meta_.write(buf.get());
    const pgid which = meta_.txid % 2;
    const auto off = static_cast<int64_t>(which * P);
    // The page holds the older committed record; put it back if this write cannot be
    // made durable, so the file stays at its previous state.
    const char* mapped = nullptr;
    size_t avail = 0;
    std::unique_ptr<char[]> old;
    if (db_->mappedPage(which, mapped, avail) && avail >= P) {
        old = std::make_unique<char[]>(P);
        std::memcpy(old.get(), mapped, P);
    }
    auto restore = [&](Error e) {
        if (old) {
            // Best effort: the failure that brought us here is the one to report.
            (void)db_->ops.writeAt(old.get(), P, off);
            if (!db_->options_.NoSync) (void)db_->ops.fdatasync();
        }
        return e;
    };
    auto w = db_->ops.writeAt(buf.get(), P, off);
    if (w.err) return restore(w.err);
    if (w.value != P) return restore(errorf("short write"));
    if (!db_->options_.NoSync) {
        if (Error e = db_->ops.fdatasync()) return restore(e);
    }
    stats_.Write++;
    return Error();
}

Error DB::Update(const std::function<Error(Tx&)>& fn) {
    auto r = Begin(true);
    if (r.err) return r.err;
    Tx& tx = *r.value;
    if (Error e = tx.runManaged(fn)) return e;
    return tx.Commit();
}

}  // namespace vorn
