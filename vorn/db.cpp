#include "vorn/db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "text/quote.h"
#include "vorn/internal/assert.h"
#include "vorn/internal/bufarena.h"
#include "vorn/internal/check.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/page.h"
#include "vorn/internal/vorn_unix.h"

namespace vorn {

using ull = unsigned long long;

namespace {

// The name a new file for path takes: where its symbolic links lead, so that the links
// keep naming it.
std::string linkTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec)) break;
        std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        if (to.is_relative()) to = std::filesystem::path(path).parent_path() / to;
        path = to.string();
    }
    return path;
}

}  // namespace

DB::DB()
    : file_(std::make_unique<File>()),
      mapping_(std::make_unique<Mapping>()),
      pagePool_(std::make_unique<BufArena>()) {}

DB::~DB() {
    (void)Close();  // nobody to tell; callers that care close first
}

bool DB::IsAt(const std::string& path) const {
    return file_->isOpen() && file_->isAt(path);
}

std::string DB::String() const {
    return "DB<" + text::quote(path_, text::QuoteRule::Ascii) + ">";
}

std::string DB::GoString() const {
    return "vorn.DB{path:" + text::quote(path_, text::QuoteRule::Ascii) + "}";
}

namespace {
// Every open handle's file, so that no write of this process to another file reaches one.
struct OpenFile {
    uint64_t dev, ino;
    const DB* db;
    std::string path;
};
std::mutex openFilesMu;
std::vector<OpenFile>& openFiles() {
    static std::vector<OpenFile> files;
    return files;
}
void noteOpen(const DB* db, int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> g(openFilesMu);
    openFiles().push_back(
        {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), db, path});
}
void noteClosed(const DB* db) {
    std::lock_guard<std::mutex> g(openFilesMu);
    std::erase_if(openFiles(), [db](const OpenFile& f) { return f.db == db; });
}
}  // namespace

std::string OpenDatabaseAt(uint64_t dev, uint64_t ino) {
    std::lock_guard<std::mutex> g(openFilesMu);
    for (const OpenFile& f : openFiles()) {
        if (f.dev == dev && f.ino == ino) return f.path;
    }
    return {};
}

bool unfinishedLayout(File& f, int64_t size);

Result<std::unique_ptr<DB>> openLive(const std::string& path, const Options& o);

Result<std::unique_ptr<DB>> Open(const std::string& path, uint32_t mode, const Options* options) {
    if (options && options->Live) {
        auto r = openLive(path, *options);
        // A file looked at live is an open database too: no write of this process goes to it.
        if (!r.err) noteOpen(r.value.get(), r.value->file_->fd(), path);
        return r;
    }
    auto db = std::make_unique<DB>();
    db->opened_ = true;
    const Options o = options ? *options : Options{};
    db->options_ = o;
    db->options_.WrapOps = nullptr;
    if (db->options_.AllocSize <= 0) db->options_.AllocSize = DefaultAllocSize;
    db->path_ = path;
    db->readOnly_ = o.ReadOnly;
    auto fail = [&db](Error e) -> Result<std::unique_ptr<DB>> {
        (void)db->close();  // the failure to open is the error to report
        return {nullptr, std::move(e)};
    };
    // The file locked must be the one the path names once the lock is held: a file laid
    // out anew takes the place of a missing or empty one, also while another handle
    // waits for the old one's lock.
    if (!o.ReadOnly) db->leftovers_ = RemoveLeftovers(linkTarget(path));
    for (int made = 0;;) {
        bool missing = false;
        if (Error e = db->file_->openExisting(path, o.ReadOnly, missing)) return fail(e);
        if (missing) {
            // Still missing after a try to make it: a link to nowhere, say.
            if (o.ReadOnly || made++ > 2) {
                return fail(errorf("open %s: %s", path.c_str(), std::strerror(ENOENT)));
            }
            Error e = db->create(linkTarget(path), mode, false, o.WrapOps);
            if (e && !isExistsError(e)) return fail(e);  // else made by another meanwhile
            db->created_ = !e;
            continue;
        }
        if (Error e = flock(*db->file_, !o.ReadOnly, o.Timeout)) return fail(e);
        if (!db->file_->isAt(path)) {
            (void)db->file_->close();
            continue;
        }
        auto sz = db->file_->size();
        if (sz.err) return fail(sz.err);
        if (sz.value > 0 && (o.ReadOnly || !unfinishedLayout(*db->file_, sz.value))) break;
        if (o.ReadOnly) return fail(errorf("file size too small"));
        db->created_ = true;
        if (db->file_->linkCount() > 1) {
            // A new file in its place would part it from its other names: laid out where
            // it is, pages before the meta pages that name them.
            FileOps here = fileOps(*db->file_);
            if (o.WrapOps) o.WrapOps(here);
            if (Error e = DB::layout(here)) return fail(e);
            break;
        }
        // Empty and ours: laid out the same way, put in its place.
        if (Error e = db->create(linkTarget(path), db->file_->permissions(), true, o.WrapOps)) {
            return fail(e);
        }
        (void)db->file_->close();
    }

    db->ops = fileOps(*db->file_);
    if (o.WrapOps) o.WrapOps(db->ops);

    {
        char buf[4096];
        auto r = db->file_->readAt(buf, sizeof buf, 0);
        db->pageSize_ = filePageSize(buf, r.err ? 0 : r.value);
    }
    if (Error e = db->mmap(o.InitialMmapSize)) return fail(e);

    db->freelist_ = std::make_unique<freelist>();
    const MetaChoice choice = chooseMeta(meta::load(db->meta0_), meta::load(db->meta1_),
                                         static_cast<uint64_t>(db->pageSize_),
                                         static_cast<uint64_t>(db->fileEnd_.load()));
    if (!choice.newerOutside.empty()) db->damage_ = corruptf("%s", choice.newerOutside.c_str());
    const meta m = db->metaRecord();
    const char* fp = nullptr;
    size_t avail = 0;
    if (!db->mappedPage(m.freelist, fp, avail)) {
        return fail(corruptf("free-list page %llu: beyond the end of the file",
                             static_cast<ull>(m.freelist)));
    }
    const uint64_t need = (uint64_t{pageOverflow(fp)} + 1) * static_cast<uint64_t>(db->pageSize_);
    if (m.freelist + pageOverflow(fp) >= m.pgid || need > avail) {
        return fail(corruptf("free-list page %llu: runs past the end of the file",
                             static_cast<ull>(m.freelist)));
    }
    if (Error e = db->freelist_->read(fp, static_cast<size_t>(need), m.pgid)) return fail(e);
    noteOpen(db.get(), db->file_->fd(), path);
    return {std::move(db), Error()};
}

namespace {
// The folder of path and the name in it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

Error DB::create(const std::string& path, uint32_t mode, bool replace,
                 const std::function<void(FileOps&)>& wrap) {
    const auto [dir, name] = splitPath(path);
    // A dot name of its own, which nothing takes for the database if it is left behind.
    File tmp;
    std::string tmpPath;
    Error made;
    for (int attempt = 0; attempt < 100; ++attempt) {
        static std::atomic<unsigned> serial{0};
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".new-%d-%u", static_cast<int>(::getpid()),
                      serial.fetch_add(1, std::memory_order_relaxed));
        tmpPath = (dir == "/" ? "/" : dir + "/") + "." + name + suffix;
        made = tmp.createExclusive(tmpPath, mode);
        if (!made || !isExistsError(made)) break;
    }
    if (made) return made;
    FileOps t = fileOps(tmp);
    if (wrap) wrap(t);
    Error e = layout(t);
    (void)tmp.close();
    if (!e) e = t.rename(tmpPath, path, replace);
    if (e) {
        ::unlink(tmpPath.c_str());
        return e;
    }
    return t.syncDir(dir);
}

namespace {
// The four pages of a new file, its meta pages left blank: the first of layout's writes.
std::unique_ptr<char[]> layoutPages(int P) {
    const size_t n = 4 * static_cast<size_t>(P);
    auto buf = std::make_unique<char[]>(n);
    std::memset(buf.get(), 0, n);
    char* fl = buf.get() + 2 * static_cast<size_t>(P);
    st64(fl, 2);
    st16(fl + 8, freelistPageFlag);
    char* leaf = buf.get() + 3 * static_cast<size_t>(P);
    st64(leaf, 3);
    st16(leaf + 8, leafPageFlag);
    return buf;
}
}  // namespace

bool unfinishedLayout(File& f, int64_t size) {
    // A layout in place cut before its meta pages: each byte is zero or what layout's
    // first write puts there, so the file holds nothing and is laid out again.
    const int P = osPageSize();
    const int64_t n = 4 * static_cast<int64_t>(P);
    if (size > n) return false;
    auto mine = std::make_unique<char[]>(static_cast<size_t>(n));
    auto r = f.readAt(mine.get(), static_cast<size_t>(size), 0);
    if (r.err || static_cast<int64_t>(r.value) != size) return false;
    const auto want = layoutPages(P);
    for (int64_t i = 0; i < size; ++i) {
        if (mine[static_cast<size_t>(i)] != 0 &&
            mine[static_cast<size_t>(i)] != want[static_cast<size_t>(i)])
            return false;
    }
    return true;
}

Error DB::layout(FileOps& out) {
    const int P = osPageSize();
    const size_t n = 4 * static_cast<size_t>(P);
    const size_t half = 2 * static_cast<size_t>(P);
    // The four pages, the meta pages left blank, and the meta pages on their own.
    auto buf = layoutPages(P);
    auto metas = std::make_unique<char[]>(half);
    for (int i = 0; i < 2; ++i) {
        char* p = metas.get() + static_cast<size_t>(i) * static_cast<size_t>(P);
        meta m;
        m.magic = magic;
        m.version = version;
        m.pageSize = static_cast<uint32_t>(P);
        m.root = bucketRec{3, 0};
        m.freelist = 2;
        m.pgid = 4;
        m.txid = static_cast<txid>(i);
        m.write(p);
    }
    // The free-list and root pages are durable before any meta page names them, so even
    // the temporary file has either no valid meta page or is whole. The first write holds
    // all four pages, so that the file system places them side by side: a file in fewer
    // pieces is cheaper to sync.
    for (auto [data, len] : {std::pair{buf.get(), n}, std::pair{metas.get(), half}}) {
        auto r = out.writeAt(data, len, 0);
        if (r.err) return r.err;
        if (r.value != len) return errorf("short write");
        if (Error e = out.fdatasync()) return e;
    }
    return Error();
}

Result<int64_t> mmapSize(int64_t size, int pageSize) {
    for (int i = 15; i <= 30; ++i) {
        if (size <= (int64_t{1} << i)) return {int64_t{1} << i, Error()};
    }
    if (static_cast<uint64_t>(size) > maxMapSize) return {0, errorf("mmap too large")};
    auto sz = static_cast<uint64_t>(size);
    if (uint64_t rem = sz % maxMmapStep; rem > 0) sz += maxMmapStep - rem;
    const auto P = static_cast<uint64_t>(pageSize);
    if (sz % P != 0) sz = (sz / P + 1) * P;
    if (sz > maxMapSize) sz = maxMapSize;
    return {static_cast<int64_t>(sz), Error()};
}

namespace {
// Read transactions this thread holds open, by handle: a remap waits for every reader, so
// a commit that grows the file on a thread holding one would wait for itself for ever.
thread_local std::vector<const DB*> threadReaders;
}  // namespace

void noteThreadReader(const DB* db, bool begun) {
    if (begun) {
        threadReaders.push_back(db);
        return;
    }
    auto it = std::find(threadReaders.begin(), threadReaders.end(), db);
    if (it != threadReaders.end()) threadReaders.erase(it);
}

Error DB::mmap(int64_t minsz) {
    if (std::find(threadReaders.begin(), threadReaders.end(), this) != threadReaders.end()) {
        return errorf("a read transaction of this thread is open; the file cannot be mapped again");
    }
    {
        std::lock_guard<std::mutex> g(remapGate_);
        ++remapsWaiting_;
    }
    Error e;
    {
        std::unique_lock<std::shared_mutex> g(mmaplock_);
        e = mmapLocked(minsz);
    }
    {
        std::lock_guard<std::mutex> g(remapGate_);
        --remapsWaiting_;
    }
    remapDone_.notify_all();
    return e;
}

void DB::waitForRemaps() {
    if (std::find(threadReaders.begin(), threadReaders.end(), this) != threadReaders.end()) return;
    std::unique_lock<std::mutex> g(remapGate_);
    remapDone_.wait(g, [this] { return remapsWaiting_ == 0; });
}

Error DB::mmapLocked(int64_t minsz) {
    auto fs = file_->size();
    if (fs.err) return errorf("mmap stat error: %s", std::string(fs.err.message()).c_str());
    if (fs.value < 2 * static_cast<int64_t>(pageSize_)) return errorf("file size too small");
    auto ms = mmapSize(std::max(fs.value, minsz), pageSize_);
    if (ms.err) return ms.err;
    if (ops.remap) {
        if (Error e = ops.remap(ms.value)) return e;
    }
    // The new range is mapped before the old one goes: a failure leaves the old one and
    // every view into it, and the writer's views move over without a copy.
    auto fresh = std::make_unique<Mapping>();
    Error me = fresh->map(*file_, static_cast<size_t>(ms.value), options_.MmapFlags);
    if (!fresh->data()) return me;
    if (rwtx_ && data_) {
        // The holed node's range holds views of keys the remap moves.
        rwtx_->closeHoles();
        rwtx_->root_->rebase(data_, static_cast<size_t>(datasz_), fresh->data());
    }
    Error ue = mapping_->unmap();
    mapping_ = std::move(fresh);
    data_ = mapping_->data();
    datasz_ = ms.value;
    fileEnd_.store(fs.value);
    meta0_ = data_ + pageHeaderSize;
    meta1_ = data_ + pageSize_ + pageHeaderSize;
    if (ue) return errorf("unmap error: %s", std::string(ue.message()).c_str());
    if (me) return me;
    const meta m0 = meta::load(meta0_), m1 = meta::load(meta1_);
    if (!metaUsable(m0) && !metaUsable(m1)) {
        if (Error e = m0.validate()) return e;
        return corruptf("meta page 0: its record does not fit the file");
    }
    return Error();
}

// A meta record that validates and whose page ids fit the file.
bool DB::metaUsable(const meta& m) const {
    return metaUnfit(m, static_cast<uint64_t>(pageSize_), static_cast<uint64_t>(fileEnd_.load()))
        .empty();
}

meta DB::metaRecord() const {
    if (live_) return *liveMeta_;
    const meta m0 = meta::load(meta0_), m1 = meta::load(meta1_);
    const MetaChoice c = chooseMeta(m0, m1, static_cast<uint64_t>(pageSize_),
                                    static_cast<uint64_t>(fileEnd_.load()));
    if (c.current < 0) stop("vorn.DB.meta(): invalid meta pages");
    return c.current == 0 ? m0 : m1;
}

bool DB::mappedPage(uint64_t id, const char*& p, size_t& avail) const {
    const auto P = static_cast<uint64_t>(pageSize_);
    const uint64_t limit =
        std::min(static_cast<uint64_t>(datasz_),
                 static_cast<uint64_t>(fileEnd_.load(std::memory_order_relaxed)));
    if (id >= limit / P) return false;
    const uint64_t off = id * P;
    p = data_ + off;
    avail = static_cast<size_t>(limit - off);
    return true;
}

void DB::noteWritten(int64_t end) {
    int64_t cur = fileEnd_.load();
    while (end > cur && !fileEnd_.compare_exchange_weak(cur, end)) {
    }
}

void DB::shrinkBack(int64_t end, int64_t filesz) {
    if (readOnly_ || !ops.truncate) return;
    auto fs = file_->size();
    if (fs.err || fs.value <= end) return;
    if (ops.truncate(end)) return;
    fileEnd_.store(end);
    filesz_ = std::min(filesz_, filesz);
    if (writtenEnd_ > end) writtenEnd_ = end;
}

Error DB::grow(int64_t sz) {
    if (sz <= filesz_) return Error();
    if (datasz_ < options_.AllocSize) {
        sz = datasz_;
    } else {
        sz += options_.AllocSize;
    }
    // Never cut the file below what it holds.
    sz = std::max(sz, fileEnd_.load());
    if (!options_.NoGrowSync && !readOnly_) {
        if (Error e = ops.truncate(sz)) {
            return errorf("file resize error: %s", std::string(e.message()).c_str());
        }
        noteWritten(sz);
        // Under NoSync nothing the size would protect is durable either; a sync here
        // would write out every dirty page of the load so far, at every step of growth.
        if (!options_.NoSync) {
            if (Error e = ops.fsync()) {
                return errorf("file sync error: %s", std::string(e.message()).c_str());
            }
        }
    }
    filesz_ = sz;
    return Error();
}

Result<char*> DB::allocate(Tx& tx, int count, PageBuf& buf) {
    const size_t P = static_cast<size_t>(pageSize_);
    // A given buffer is filled already, but for its header.
    if (!buf.data) buf.data = pagePool_->alloc(static_cast<size_t>(count) * P);
    // Only the header is zeroed: every writer fills its page and zeroes what it leaves,
    // and zeroing a run of overflow pages first cost as much as filling it.
    std::memset(buf.data, 0, pageHeaderSize);
    buf.size = static_cast<size_t>(count) * P;
    char* p = buf.data;
    st32(p + 12, static_cast<uint32_t>(count - 1));
    if (count == 1 && tx.runNext_ < tx.runEnd_) {
        st64(p, tx.runNext_++);
        tx.stats_.PageRun++;
        return {p, Error()};
    }
    if (pgid id = freelist_->allocate(count); id != 0) {
        st64(p, id);
        return {p, Error()};
    }
    const pgid id = tx.meta_.pgid;
    const uint64_t minsz = (id + static_cast<uint64_t>(count) + 1) * P;
    if (minsz >= static_cast<uint64_t>(datasz_)) {
        // No file call of the commit's runs beside another.
        if (Error e = tx.finishEarly()) return {nullptr, e};
        if (Error e = mmap(static_cast<int64_t>(minsz))) {
            return {nullptr, errorf("mmap allocate error: %s", std::string(e.message()).c_str())};
        }
    }
    st64(p, id);
    tx.meta_.pgid += static_cast<uint64_t>(count);
    return {p, Error()};
}

Error DB::close() {
    if (!opened_) return Error();
    opened_ = false;
    noteClosed(this);
    freelist_.reset();
    ops.writeAt = nullptr;
    ops.writevAt = nullptr;
    meta0_ = meta1_ = nullptr;
    data_ = nullptr;
    datasz_ = 0;
    if (Error e = mapping_->unmap()) {
        return errorf("unmap error: %s", std::string(e.message()).c_str());
    }
    if (file_->isOpen()) {
        if (!readOnly_) {
            if (Error e = funlock(*file_)) {
                std::time_t now = std::time(nullptr);
                std::tm tm{};
                localtime_r(&now, &tm);
                char stamp[32];
                std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
                std::fprintf(stderr, "%s vorn.Close(): funlock error: %s\n", stamp,
                             std::string(e.message()).c_str());
            }
        }
        if (Error e = file_->close()) {
            return errorf("db file close: %s", std::string(e.message()).c_str());
        }
    }
    path_ = "";
    return Error();
}

Error DB::Close() {
    std::lock_guard<std::mutex> a(rwlock_);
    std::lock_guard<std::mutex> b(metalock_);
    std::shared_lock<std::shared_mutex> c(mmaplock_);
    return close();
}

}  // namespace vorn
