#include "vorn/db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vorn/internal/assert.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"

namespace vorn {

using ull = unsigned long long;

namespace {
// Page sizes a file may declare; anything else is taken as damage.
bool usablePageSize(uint64_t p) {
    return p >= 1024 && p <= (1 << 16) && (p & (p - 1)) == 0;
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}
}  // namespace

DB::DB() = default;

DB::~DB() {
    Close();
}

std::string DB::String() const {
    return "DB<" + quote(path_) + ">";
}

std::string DB::GoString() const {
    return "vorn.DB{path:" + quote(path_) + "}";
}

Result<std::unique_ptr<DB>> Open(const std::string& path, uint32_t mode, const Options* options) {
    auto db = std::make_unique<DB>();
    db->opened_ = true;
    const Options o = options ? *options : Options{};
    db->NoGrowSync = o.NoGrowSync;
    db->MmapFlags = o.MmapFlags;
    db->AllocSize = DefaultAllocSize;
    db->path_ = path;
    db->readOnly_ = o.ReadOnly;
    auto fail = [&db](Error e) -> Result<std::unique_ptr<DB>> {
        db->close();
        return {nullptr, std::move(e)};
    };
    if (Error e = db->file_.open(path, o.ReadOnly, mode)) return fail(e);
    if (Error e = flock(db->file_, !o.ReadOnly, o.Timeout)) return fail(e);

    const File* f = &db->file_;
    db->ops.writeAt = FileWrite{f};
    db->ops.fdatasync = [f] { return f->fdatasync(); };
    db->ops.fsync = [f] { return f->fsync(); };
    db->ops.truncate = [f](int64_t size) { return f->truncate(size); };
    if (o.WrapOps) o.WrapOps(db->ops);

    auto sz = db->file_.size();
    if (sz.err) return fail(sz.err);
    if (sz.value == 0) {
        if (o.ReadOnly) return fail(errorf("file size too small"));
        if (Error e = db->init()) return fail(e);
    } else {
        char buf[4096];
        int p = osPageSize();
        if (!db->file_.readAt(buf, sizeof buf, 0).err) {
            meta m = meta::load(buf + pageHeaderSize);
            if (!m.validate() && usablePageSize(m.pageSize)) p = static_cast<int>(m.pageSize);
        }
        db->pageSize_ = p;
    }
    if (Error e = db->mmap(o.InitialMmapSize)) return fail(e);

    db->freelist_ = std::make_unique<freelist>();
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
    return {std::move(db), Error()};
}

Error DB::init() {
    const int P = osPageSize();
    pageSize_ = P;
    const size_t n = 4 * static_cast<size_t>(P);
    auto buf = std::make_unique<char[]>(n);
    for (int i = 0; i < 2; ++i) {
        char* p = buf.get() + static_cast<size_t>(i) * static_cast<size_t>(P);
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
    char* fl = buf.get() + 2 * static_cast<size_t>(P);
    st64(fl, 2);
    st16(fl + 8, freelistPageFlag);
    char* leaf = buf.get() + 3 * static_cast<size_t>(P);
    st64(leaf, 3);
    st16(leaf + 8, leafPageFlag);
    // The free-list and root pages are durable before any meta page names them, so a
    // torn layout has either no valid meta page or a whole file.
    const size_t half = 2 * static_cast<size_t>(P);
    for (size_t from : {half, size_t{0}}) {
        auto r = ops.writeAt(buf.get() + from, half, static_cast<int64_t>(from));
        if (r.err) return r.err;
        if (r.value != half) return errorf("short write");
        if (Error e = ops.fdatasync()) return e;
    }
    noteWritten(static_cast<int64_t>(n));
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

Error DB::mmap(int64_t minsz) {
    std::unique_lock<std::shared_mutex> g(mmaplock_);
    return mmapLocked(minsz);
}

Error DB::mmapLocked(int64_t minsz) {
    auto fs = file_.size();
    if (fs.err) return errorf("mmap stat error: %s", std::string(fs.err.message()).c_str());
    if (fs.value < 2 * static_cast<int64_t>(pageSize_)) return errorf("file size too small");
    auto ms = mmapSize(std::max(fs.value, minsz), pageSize_);
    if (ms.err) return ms.err;
    if (ops.remap) {
        if (Error e = ops.remap(ms.value)) return e;
    }
    if (rwtx_) rwtx_->root_->dereference();
    meta0_ = meta1_ = nullptr;
    datasz_ = 0;
    if (Error e = mapping_.unmap()) {
        return errorf("unmap error: %s", std::string(e.message()).c_str());
    }
    Error me = mapping_.map(file_, static_cast<size_t>(ms.value), MmapFlags);
    if (!mapping_.data()) return me;
    datasz_ = ms.value;
    fileEnd_.store(fs.value);
    meta0_ = mapping_.data() + pageHeaderSize;
    meta1_ = mapping_.data() + pageSize_ + pageHeaderSize;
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
    if (m.validate()) return false;
    const auto P = static_cast<uint64_t>(pageSize_);
    if (m.pageSize != P) return false;
    if (m.root.root < 2 || m.root.root >= m.pgid) return false;
    if (m.freelist < 2 || m.freelist >= m.pgid) return false;
    const auto end = static_cast<uint64_t>(fileEnd_.load());
    return m.pgid <= end / P;
}

meta DB::metaRecord() const {
    meta m0 = meta::load(meta0_), m1 = meta::load(meta1_);
    const meta* first = &m0;
    const meta* second = &m1;
    if (m1.txid > m0.txid) std::swap(first, second);
    if (metaUsable(*first)) return *first;
    if (metaUsable(*second)) return *second;
    stop("vorn.DB.meta(): invalid meta pages");
}

bool DB::mappedPage(pgid id, const char*& p, size_t& avail) const {
    const auto P = static_cast<uint64_t>(pageSize_);
    const uint64_t limit =
        std::min(static_cast<uint64_t>(datasz_),
                 static_cast<uint64_t>(fileEnd_.load(std::memory_order_relaxed)));
    if (id >= limit / P) return false;
    const uint64_t off = id * P;
    p = mapping_.data() + off;
    avail = static_cast<size_t>(limit - off);
    return true;
}

void DB::noteWritten(int64_t end) {
    int64_t cur = fileEnd_.load();
    while (end > cur && !fileEnd_.compare_exchange_weak(cur, end)) {
    }
}

Error DB::grow(int64_t sz) {
    if (sz <= filesz_) return Error();
    if (datasz_ < AllocSize) {
        sz = datasz_;
    } else {
        sz += AllocSize;
    }
    // Never cut the file below what it holds.
    sz = std::max(sz, fileEnd_.load());
    if (!NoGrowSync && !readOnly_) {
        if (Error e = ops.truncate(sz)) {
            return errorf("file resize error: %s", std::string(e.message()).c_str());
        }
        noteWritten(sz);
        if (Error e = ops.fsync()) {
            return errorf("file sync error: %s", std::string(e.message()).c_str());
        }
    }
    filesz_ = sz;
    return Error();
}

Result<char*> DB::allocate(Tx& tx, int count, PageBuf& buf) {
    const size_t P = static_cast<size_t>(pageSize_);
    if (count == 1 && !pagePool_.empty()) {
        buf.data = std::move(pagePool_.back());
        pagePool_.pop_back();
    } else {
        buf.data = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(count) * P);
    }
    // Only the header is zeroed: every writer fills its page and zeroes what it leaves,
    // and zeroing a run of overflow pages first cost as much as filling it.
    std::memset(buf.data.get(), 0, pageHeaderSize);
    buf.size = static_cast<size_t>(count) * P;
    char* p = buf.data.get();
    st32(p + 12, static_cast<uint32_t>(count - 1));
    if (pgid id = freelist_->allocate(count); id != 0) {
        st64(p, id);
        return {p, Error()};
    }
    const pgid id = tx.meta_.pgid;
    const uint64_t minsz = (id + static_cast<uint64_t>(count) + 1) * P;
    if (minsz >= static_cast<uint64_t>(datasz_)) {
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
    freelist_.reset();
    ops.writeAt = nullptr;
    meta0_ = meta1_ = nullptr;
    datasz_ = 0;
    if (Error e = mapping_.unmap()) {
        return errorf("unmap error: %s", std::string(e.message()).c_str());
    }
    if (file_.isOpen()) {
        if (!readOnly_) {
            if (Error e = funlock(file_)) {
                std::time_t now = std::time(nullptr);
                std::tm tm{};
                localtime_r(&now, &tm);
                char stamp[32];
                std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
                std::fprintf(stderr, "%s vorn.Close(): funlock error: %s\n", stamp,
                             std::string(e.message()).c_str());
            }
        }
        if (Error e = file_.close()) {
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
