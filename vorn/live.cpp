// Live handles: the open without a lock, pages read with pread, and the one rule that
// says whether what was read may be trusted.
//
// The rule. A state is the tree that the newest valid meta page names (txid T). The
// writer frees the pages that T reaches but T+1 no longer does only when T+1 commits, and
// may reuse them only in a transaction that begins after T+1 has committed. So a reader
// that holds no lock may trust what it read from state T only if, after reading, no meta
// page with a txid greater than T is valid: then no transaction after T+1 can have begun
// while it read, and T+1 itself writes only pages that T does not reach.
//
// A meta page caught half-written fails its checksum and does not count: its commit has
// not returned, so the transaction after it has not begun either. A newer meta page
// that validates but names pages the file does not hold is damage, not a commit: the
// handle reads the older state, as a locked one would, and the newer one does not
// count against it.
#include "vorn/live.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "vorn/internal/check.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/livepages.h"
#include "vorn/internal/page.h"
#include "vorn/internal/vorn_unix.h"

namespace vorn {

using ull = unsigned long long;

Result<std::unique_ptr<DB>> openLive(const std::string& path, const Options& o) {
    auto db = std::make_unique<DB>();
    db->opened_ = true;
    db->options_ = o;
    db->options_.WrapOps = nullptr;
    db->options_.ReadOnly = true;
    db->path_ = path;
    db->readOnly_ = true;
    db->live_ = true;
    db->liveMeta_ = std::make_unique<meta>();
    auto fail = [&db](Error e) -> Result<std::unique_ptr<DB>> {
        (void)db->close();
        return {nullptr, std::move(e)};
    };
    if (Error e = db->file_->openForLooking(path)) return fail(e);
    // A writer that holds the file is waited for while opening only; the lock goes as soon
    // as the first state has been read.
    if (o.LockWhileOpening) {
        if (Error e = flock(*db->file_, false, o.Timeout)) return fail(e);
    }
    char buf[4096];
    auto r = db->file_->readAt(buf, sizeof buf, 0);
    db->pageSize_ = filePageSize(buf, r.err ? r.value : sizeof buf);
    db->freelist_ = std::make_unique<freelist>();
    Error first = db->refreshLive();
    if (!first) {
        const meta m0 = *db->liveMeta_;
        // The damage a locked open reports: the newest record names pages the file lacks.
        auto head = std::make_unique_for_overwrite<char[]>(2 * static_cast<size_t>(db->pageSize_));
        auto hr = db->file_->readAt(head.get(), 2 * static_cast<size_t>(db->pageSize_), 0);
        if (!hr.err) {
            const MetaChoice c = chooseMeta(meta::load(head.get() + pageHeaderSize),
                                            meta::load(head.get() + db->pageSize_ + pageHeaderSize),
                                            static_cast<uint64_t>(db->pageSize_),
                                            static_cast<uint64_t>(db->fileEnd_.load()));
            if (!c.newerOutside.empty() && m0.txid < ~txid{0})
                db->damage_ = corruptf("%s", c.newerOutside.c_str());
        }
    }
    if (o.LockWhileOpening) (void)funlock(*db->file_);
    if (first) return fail(first);
    return {std::move(db), Error()};
}

Error DB::refreshLive() {
    const auto P = static_cast<size_t>(pageSize_);
    auto buf = std::make_unique_for_overwrite<char[]>(2 * P);
    auto r = file_->readAt(buf.get(), 2 * P, 0);
    // The size after the meta pages: a commit grows the file before it writes the meta
    // page that names the new pages.
    auto fs = file_->size();
    if (fs.err) return fs.err;
    if (r.value < 2 * P || fs.value < static_cast<int64_t>(2 * P)) {
        return errorf("the file was truncated: it holds %lld bytes, too few for its meta pages",
                      static_cast<long long>(fs.value));
    }
    fileEnd_.store(fs.value);
    const meta m0 = meta::load(buf.get() + pageHeaderSize);
    const meta m1 = meta::load(buf.get() + P + pageHeaderSize);
    const MetaChoice c = chooseMeta(m0, m1, P, static_cast<uint64_t>(fs.value));
    if (c.current < 0) {
        if (!m0.validate() || !m1.validate()) {
            return errorf(
                "the file was truncated: it holds %lld bytes, fewer than its newest "
                "state needs",
                static_cast<long long>(fs.value));
        }
        if (Error e = m0.validate()) return e;
        return corruptf("meta page 0: its record does not fit the file");
    }
    *liveMeta_ = c.current == 0 ? m0 : m1;
    liveBatches_.fetch_add(1, std::memory_order_relaxed);
    return Error();
}

Error DB::Verify(const Tx& tx) {
    if (!live_) return Error();
    const auto P = static_cast<size_t>(pageSize_);
    const txid T = tx.meta_.txid;
    auto buf = std::make_unique_for_overwrite<char[]>(2 * P);
    auto r = file_->readAt(buf.get(), 2 * P, 0);
    auto fs = file_->size();
    bool moved = r.value < 2 * P || fs.err;
    for (size_t i = 0; !moved && i < 2; ++i) {
        const meta m = meta::load(buf.get() + i * P + pageHeaderSize);
        if (m.validate() || m.txid <= T) continue;
        if (metaUnfit(m, P, static_cast<uint64_t>(fs.value)).empty()) moved = true;
    }
    if (!moved) return Error();
    liveMoved_.fetch_add(1, std::memory_order_relaxed);
    return ErrStateMoved;
}

DB::Place DB::Where() const {
    struct stat mine {
    }, named{};
    if (!file_->isOpen() || ::stat(path_.c_str(), &named) != 0) return Place::Removed;
    if (::fstat(file_->fd(), &mine) != 0) return Place::Removed;
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) return Place::Replaced;
    return mine.st_nlink == 0 ? Place::Removed : Place::Same;
}

uint64_t DB::liveImage(uint64_t bytes, std::unique_ptr<char[]>& out) const {
    const uint64_t n = std::min(bytes, static_cast<uint64_t>(fileEnd_.load()));
    out = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(n));
    auto r = file_->readAt(out.get(), static_cast<size_t>(n), 0);
    return r.value;
}

bool Tx::livePage(pgid id, const char*& p, size_t& ext) {
    if (id < 2 || id >= meta_.pgid) {
        recordDamage(corruptf("page %llu: not a page of the tree (high-water mark %llu)",
                              static_cast<ull>(id), static_cast<ull>(meta_.pgid)));
        return false;
    }
    if (!live_) live_ = std::make_unique<LivePages>();
    if (auto it = live_->pages.find(id); it != live_->pages.end()) {
        p = it->second.data.get();
        ext = it->second.size;
        return true;
    }
    const auto P = static_cast<size_t>(pageSize_);
    const File& f = *db_->file_;
    char head[pageHeaderSize];
    auto r = f.readAt(head, sizeof head, static_cast<int64_t>(id * P));
    if (r.value < sizeof head) {
        recordDamage(corruptf("page %llu: beyond the end of the file", static_cast<ull>(id)));
        return false;
    }
    const uint64_t overflow = pageOverflow(head);
    if (overflow >= meta_.pgid - id) {
        recordDamage(corruptf("page %llu: its %llu overflow pages run past the end",
                              static_cast<ull>(id), static_cast<ull>(overflow)));
        return false;
    }
    const size_t size = static_cast<size_t>(overflow + 1) * P;
    LivePages::Page pg{std::make_unique_for_overwrite<char[]>(size), size};
    r = f.readAt(pg.data.get(), size, static_cast<int64_t>(id * P));
    if (r.value < size) {
        recordDamage(corruptf("page %llu: beyond the end of the file", static_cast<ull>(id)));
        return false;
    }
    p = pg.data.get();
    ext = size;
    live_->pages.emplace(id, std::move(pg));
    return true;
}

Error ViewVerified(DB& db, const std::function<Error(Tx&)>& fn, int tries, int* runs) {
    Error e;
    int n = 0;
    do {
        ++n;
        e = db.View(fn);
    } while (e == ErrStateMoved && n < tries);
    if (runs) *runs = n;
    return e;
}

Result<uint64_t> DB::NewestTx() {
    if (!live_) {
        std::lock_guard<std::mutex> g(metalock_);
        if (!opened_) return {0, ErrDatabaseNotOpen};
        return {metaRecord().txid, Error()};
    }
    std::lock_guard<std::mutex> g(metalock_);
    if (!opened_) return {0, ErrDatabaseNotOpen};
    if (Error e = refreshLive()) return {0, e};
    return {liveMeta_->txid, Error()};
}

LiveWatch::LiveWatch(DB& db) : db_(db) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        ::inotify_add_watch(fd_, db.Path().c_str(),
                            IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
    auto t = db_.NewestTx();
    txid_ = t.value;
    struct stat st {};
    if (::stat(db.Path().c_str(), &st) == 0)
        mtime_ = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

LiveWatch::~LiveWatch() {
    if (fd_ >= 0) ::close(fd_);
}

std::chrono::milliseconds LiveWatch::period() const {
    return std::chrono::milliseconds(fd_ >= 0 ? 1000 : 250);
}

LiveWatch::Seen LiveWatch::check(std::chrono::steady_clock::time_point now, bool force) {
    bool look = force || now - last_ >= period();
    if (fd_ >= 0) {
        // Drained whole: one look answers every event so far.
        alignas(inotify_event) char buf[4096];
        while (::read(fd_, buf, sizeof buf) > 0) look = true;
    }
    Seen s;
    s.txid = txid_;
    s.where = where_;
    if (!look) return s;
    last_ = now;
    const DB::Place where = db_.Where();
    auto t = db_.NewestTx();
    s.err = t.err;
    if (!t.err && t.value != txid_) {
        txid_ = t.value;
        s.changed = true;
    }
    if (where != where_) {
        where_ = where;
        s.changed = true;
    }
    s.txid = txid_;
    s.where = where_;
    if (s.changed) {
        struct stat st {};
        if (::stat(db_.Path().c_str(), &st) == 0)
            mtime_ =
                std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    }
    return s;
}

Result<Inspection> InspectLive(DB& db, int tries, int* runs) {
    Inspection in;
    Error e = ViewVerified(
        db,
        [&](Tx& tx) -> Error {
            CheckResult r = checkTx(tx);
            in.figures = r.figures;
            in.figures.fileSize = static_cast<uint64_t>(db.fileEnd_.load());
            in.findings = std::move(r.findings);
            return Error();
        },
        tries, runs);
    if (e) return {Inspection{}, e};
    return {std::move(in), Error()};
}

}  // namespace vorn
