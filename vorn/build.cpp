// Bulk building: pages laid out in the order they fill, each written once, at the end of
// the file, and the meta pages last.
#include "vorn/build.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "vorn/internal/node.h"
#include "vorn/internal/page.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/limits.h"

namespace vorn {

namespace {

constexpr int kWriters = 4;

// Whether a sorts before b, bytewise, eight bytes at a step: keys of one bucket often
// share long prefixes.
inline bool ascending(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    for (; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

struct Elem {
    const char* k;  // the key, the value right after it when copied
    const char* v;
    uint32_t flags;
    uint32_t ksize;
    uint32_t vsize;
};

// A page of the level above: the first key of a page (bytes in its bucket's key store)
// and the page.
struct Child {
    size_t off;
    uint32_t len;
    pgid id;
};

// One open bucket: the leaf being filled and the pages already written.
struct Level {
    std::string name;
    uint64_t sequence = 0;
    std::vector<Elem> elems;
    std::unique_ptr<char[]> data;   // keys and values of elems, one after another
    size_t used = 0;                // bytes in data
    size_t bytes = pageHeaderSize;  // the leaf's page size as it stands
    bool nested = false;            // the leaf holds a bucket
    std::string last;               // the last key of the pages written
    bool hasLast = false;
    std::string keys;  // first keys of the pages written
    std::vector<Child> children;

    void reset(size_t P) {
        name.clear();
        elems.clear();
        if (!data) data = std::make_unique<char[]>(P);
        used = 0;
        bytes = pageHeaderSize;
        nested = false;
        hasLast = false;
        keys.clear();
        children.clear();
    }
    std::string_view lastKey() const {
        if (!elems.empty()) {
            return {elems.back().k, elems.back().ksize};
        }
        return last;
    }
};

struct FreeBuf {
    void operator()(char* p) const { std::free(p); }
};

// Writes gathered buffers at their offsets on a few threads while the next ones are
// laid out: the device takes several writes at once faster than one after another.
class WritePool {
  public:
    struct Buf {
        char* p = nullptr;
        size_t cap = 0;
        size_t index = 0;
    };

    WritePool(FileOps& ops, const File& file, size_t align, bool noSync, int threads)
        : ops_(ops), file_(file), align_(align), noSync_(noSync) {
        // Past the page cache the writes cost the device's time rather than the kernel's;
        // the pages are written once and not read back here. Where the file system
        // refuses, they go the usual way.
        const int fl = ::fcntl(file_.fd(), F_GETFL);
        direct_ = fl >= 0 && ::fcntl(file_.fd(), F_SETFL, fl | O_DIRECT) == 0;
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    ~WritePool() {
        {
            std::unique_lock<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    // A buffer of at least n bytes that no write uses.
    Buf take(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (bufs_[*it].second >= n) {
                    const size_t i = *it;
                    free_.erase(it);
                    return Buf{bufs_[i].first.get(), bufs_[i].second, i};
                }
            }
            // A few buffers in all, more only for a larger size.
            if (bufs_.size() < workers_.size() + 2 || n > largest_) {
                // On huge pages where the system has them: a direct write pins each
                // page of its buffer.
                const size_t a = std::max(align_, kHuge);
                const size_t size = (n + a - 1) / a * a;
                char* p = static_cast<char*>(std::aligned_alloc(a, size));
                if (!p) throw std::bad_alloc();
                (void)::madvise(p, size, MADV_HUGEPAGE);
                bufs_.emplace_back(std::unique_ptr<char, FreeBuf>(p), n);
                largest_ = std::max(largest_, n);
                return Buf{p, n, bufs_.size() - 1};
            }
            done_.wait(g);
        }
    }

    void give(const Buf& b) {
        {
            std::unique_lock<std::mutex> g(m_);
            free_.push_back(b.index);
        }
        done_.notify_all();
    }

    void submit(const Buf& b, size_t len, int64_t off) {
        {
            std::unique_lock<std::mutex> g(m_);
            jobs_.push_back(Job{b, len, off});
            ++busy_;
        }
        cv_.notify_one();
    }

    // Waits for every write handed in; the first that failed.
    Error wait() {
        std::unique_lock<std::mutex> g(m_);
        done_.wait(g, [this] { return busy_ == 0; });
        return err_;
    }

    Error error() {
        std::unique_lock<std::mutex> g(m_);
        return err_;
    }

  private:
    static constexpr size_t kHuge = size_t{2} << 20;
    struct Job {
        Buf b;
        size_t len;
        int64_t off;
    };

    void work() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            Job j = jobs_.front();
            jobs_.pop_front();
            const bool skip = static_cast<bool>(err_);
            g.unlock();
            Error e = skip ? Error() : write(j);
            g.lock();
            if (e && !err_) err_ = e;
            free_.push_back(j.b.index);
            --busy_;
            done_.notify_all();
        }
    }

    Error write(const Job& j) {
        auto w = ops_.writeAt(j.b.p, j.len, j.off);
        if (w.err && direct_.load() && w.err.message() == std::strerror(EINVAL)) {
            // The device's blocks are larger than the pages: written the usual way.
            {
                std::unique_lock<std::mutex> g(fl_);
                const int fl = ::fcntl(file_.fd(), F_GETFL);
                if (direct_.load() && fl >= 0 && ::fcntl(file_.fd(), F_SETFL, fl & ~O_DIRECT) == 0)
                    direct_ = false;
            }
            w = ops_.writeAt(j.b.p, j.len, j.off);
        }
        if (w.err) return w.err;
        if (w.value != j.len) return errorf("short write");
        // The device starts on this while the rest is laid out; the sync at the end then
        // waits for less.
        if (!noSync_ && !direct_.load()) file_.startWriteback(j.off, static_cast<int64_t>(j.len));
        return {};
    }

    FileOps& ops_;
    const File& file_;
    const size_t align_;
    const bool noSync_;
    std::atomic<bool> direct_{false};
    std::mutex fl_;
    std::mutex m_;
    std::condition_variable cv_, done_;
    std::deque<Job> jobs_;
    std::vector<std::pair<std::unique_ptr<char, FreeBuf>, size_t>> bufs_;
    std::vector<size_t> free_;
    size_t largest_ = 0;
    size_t busy_ = 0;
    bool stop_ = false;
    Error err_;
    std::vector<std::thread> workers_;
};

// Reads a source whose views outlive the build on a thread of its own, batches ahead of
// the pages being laid out: walking the source and filling pages each take about as long.
class AheadSource : public BuildSource {
  public:
    explicit AheadSource(BuildSource& src) : src_(src), rootSequence_(src.rootSequence()) {
        thread_ = std::thread([this] { produce(); });
    }
    ~AheadSource() override {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool stableViews() const override { return true; }
    uint64_t rootSequence() override { return rootSequence_; }

    Error next(BuildItem& it) override {
        while (at_ == cur_.items.size()) {
            if (cur_.last) return cur_.err ? cur_.err : Error::make("build: the source ended");
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [this] { return !ready_.empty(); });
            // The batch read goes back to be filled again: no allocation per batch.
            spare_.push_back(std::move(cur_.items));
            cur_ = std::move(ready_.front());
            ready_.pop_front();
            at_ = 0;
            g.unlock();
            cv_.notify_all();
        }
        it = cur_.items[at_++];
        return {};
    }

  private:
    struct Batch {
        std::vector<BuildItem> items;
        Error err;
        bool last = false;
    };
    static constexpr size_t batchItems = 4096;
    static constexpr size_t batchesAhead = 8;

    void produce() {
        for (;;) {
            Batch b;
            {
                std::lock_guard<std::mutex> g(m_);
                if (!spare_.empty()) {
                    b.items = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            b.items.clear();
            b.items.reserve(batchItems);
            while (b.items.size() < batchItems && !b.last) {
                BuildItem it;
                if (Error e = src_.next(it)) {
                    b.err = e;
                    b.last = true;
                    break;
                }
                b.items.push_back(it);
                b.last = it.kind == BuildItem::Kind::Done;
            }
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [this] { return stop_ || ready_.size() < batchesAhead; });
            if (stop_) return;
            const bool last = b.last;
            ready_.push_back(std::move(b));
            g.unlock();
            cv_.notify_all();
            if (last) return;
        }
    }

    BuildSource& src_;
    const uint64_t rootSequence_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Batch> ready_;
    std::vector<std::vector<BuildItem>> spare_;
    bool stop_ = false;
    Batch cur_;
    size_t at_ = 0;
    std::thread thread_;
};

class Builder {
  public:
    Builder(FileOps& ops, const File& file, size_t P, size_t writeBytes, bool noSync)
        : ops_(ops),
          P_(P),
          cap_(std::max(writeBytes, P) / P * P),
          noSync_(noSync),
          pool_(ops, file, std::max<size_t>(P, 4096), noSync, kWriters) {
        cur_ = pool_.take(cap_);
    }

    Error run(BuildSource& src, BuildFigures& fig) {
        stable_ = src.stableViews();
        // The free list comes first, empty: every page past it is in use.
        char* fl = reserve(1);
        std::memset(fl, 0, P_);
        st64(fl, 2);
        st16(fl + 8, freelistPageFlag);

        levels_.resize(1);
        levels_[0].reset(P_);
        size_t depth = 0;
        BuildItem it;
        for (;;) {
            it = BuildItem{};
            if (Error e = src.next(it)) return e;
            Level& l = levels_[depth];
            switch (it.kind) {
                case BuildItem::Kind::Pair:
                    if (Error e = checkKey(l, it.key)) return e;
                    if (it.value.size() > MaxValueSize)
                        return Error::make("build: value too large");
                    if (Error e = add(l, 0, it.key, it.value)) return e;
                    ++fig.pairs;
                    break;
                case BuildItem::Kind::Leaf:
                    if (Error e = leaf(l, it.value, it.page, fig)) return e;
                    break;
                case BuildItem::Kind::Begin:
                    if (Error e = checkKey(l, it.key)) return e;
                    if (depth + 1 > MaxBucketNesting) {
                        return Error::make("buckets nested deeper than " +
                                           std::to_string(MaxBucketNesting) + " levels");
                    }
                    ++depth;
                    if (levels_.size() <= depth) levels_.emplace_back();
                    levels_[depth].reset(P_);
                    levels_[depth].name.assign(it.key);
                    levels_[depth].sequence = it.sequence;
                    ++fig.buckets;
                    break;
                case BuildItem::Kind::End:
                    if (depth == 0) return Error::make("build: end of a bucket that is not open");
                    if (Error e = endBucket(depth)) return e;
                    --depth;
                    break;
                case BuildItem::Kind::Done: {
                    if (depth != 0) return Error::make("build: the tree ended inside a bucket");
                    auto root = finishTree(levels_[0]);
                    if (root.err) return root.err;
                    if (Error e = flush()) return e;
                    fig.pages = next_;
                    return writeMeta(bucketRec{root.value, src.rootSequence()});
                }
            }
        }
    }

  private:
    static Error checkKey(const Level& l, std::string_view key) {
        if (key.empty()) return Error::make("build: empty key");
        if (key.size() > MaxKeySize) return Error::make("build: key too large");
        if ((!l.elems.empty() || l.hasLast) && !ascending(l.lastKey(), key))
            return Error::make("build: keys out of order");
        return {};
    }

    // Pages at the end of what is laid out, in the gathering buffer; their id is the
    // first page id reserve hands out next minus n.
    char* reserve(size_t n) {
        const size_t need = n * P_;
        if (used_ + need > cap_) {
            // A failed write is reported by the caller; the buffer is reused either way.
            if (Error e = flush()) pending_ = e;
            used_ = 0;
            if (need > cur_.cap) {
                pool_.give(cur_);
                cur_ = pool_.take(need);
            }
        }
        char* p = cur_.p + used_;
        used_ += need;
        next_ += n;
        return p;
    }

    // Hands the gathered pages to the writers and goes on in another buffer.
    Error flush() {
        if (pending_) return pending_;
        if (used_ == 0) return {};
        pool_.submit(cur_, used_, static_cast<int64_t>(bufPage_ * P_));
        bufPage_ += used_ / P_;
        used_ = 0;
        cur_ = pool_.take(cap_);
        return pool_.error();
    }

    // Bytes at the end of what is laid out, through the gathering buffer; the caller
    // ends on a page boundary.
    Error append(const char* p, size_t n) {
        while (n > 0) {
            if (used_ == cur_.cap) {
                if (Error e = flush()) return e;
            }
            const size_t k = std::min(n, cur_.cap - used_);
            if (p) {
                std::memcpy(cur_.p + used_, p, k);
            } else {
                std::memset(cur_.p + used_, 0, k);
            }
            used_ += k;
            p = p ? p + k : nullptr;
            n -= k;
        }
        return {};
    }

    // Puts an element into l's leaf, writing the leaf first when it would not fit.
    Error add(Level& l, uint32_t flags, std::string_view key, std::string_view value) {
        const size_t el = leafPageElementSize + key.size() + value.size();
        if (l.bytes + el >= P_ && !l.elems.empty()) {
            if (Error e = writeLeaf(l)) return e;
        }
        if (l.bytes + el >= P_) return writeAlone(l, flags, key, value);
        const char* k = key.data();
        const char* v = value.data();
        if (!stable_ || (flags & bucketLeafFlag)) {
            // Bucket values are made here and reused; a source's views may not outlive
            // the next item.
            char* at = l.data.get() + l.used;
            std::memcpy(at, key.data(), key.size());
            std::memcpy(at + key.size(), value.data(), value.size());
            l.used += key.size() + value.size();
            k = at;
            v = at + key.size();
        }
        l.elems.push_back(Elem{k, v, flags, static_cast<uint32_t>(key.size()),
                               static_cast<uint32_t>(value.size())});
        l.bytes += el;
        if (flags & bucketLeafFlag) l.nested = true;
        return {};
    }

    // The pairs of a leaf page image. One filled whole (another pair of its own mean
    // size would not fit) becomes a page as it stands, unless it would leave the leaf
    // being filled at under half a page; the rest go in pair by pair.
    Error leaf(Level& l, std::string_view img, uint64_t page, BuildFigures& fig) {
        auto bad = [&](const char* what) {
            return errorf("build: leaf page %llu: %s", static_cast<unsigned long long>(page), what);
        };
        if (img.size() < pageHeaderSize || pageFlags(img.data()) != leafPageFlag)
            return bad("not a leaf page");
        const size_t n = pageCount(img.data());
        if (n == 0) return {};
        size_t bytes = pageHeaderSize;
        std::string_view prev = l.lastKey();
        bool havePrev = !l.elems.empty() || l.hasLast;
        for (size_t i = 0; i < n; ++i) {
            uint32_t flags = 0;
            std::string_view k, v;
            if (!leafElement(img.data(), img.size(), i, flags, k, v))
                return bad("an element lies outside the page");
            if (flags != 0) return bad("holds a bucket");
            if (k.empty() || k.size() > MaxKeySize) return bad("a key of a size no key has");
            if (havePrev && !ascending(prev, k)) return bad("keys out of order");
            prev = k;
            havePrev = true;
            bytes += leafPageElementSize + k.size() + v.size();
        }
        fig.pairs += n;
        const bool whole = bytes <= P_ && bytes + (bytes - pageHeaderSize) / n >= P_;
        if (!whole || (!l.elems.empty() && l.bytes < P_ / 2)) {
            for (size_t i = 0; i < n; ++i) {
                uint32_t flags = 0;
                std::string_view k, v;
                (void)leafElement(img.data(), img.size(), i, flags, k, v);
                if (v.size() > MaxValueSize) return bad("a value too large");
                if (Error e = add(l, 0, k, v)) return e;
            }
            return {};
        }
        if (!l.elems.empty()) {
            if (Error e = writeLeaf(l)) return e;
        }
        char* p = reserve(1);
        const pgid id = next_ - 1;
        leafHeader(p, id, n);
        uint64_t at = pageHeaderSize + leafPageElementSize * n;
        char* e = p + pageHeaderSize;
        std::string_view first, last;
        for (size_t i = 0; i < n; ++i, e += leafPageElementSize) {
            uint32_t flags = 0;
            std::string_view k, v;
            (void)leafElement(img.data(), img.size(), i, flags, k, v);
            st32(e, 0);
            st32(e + 4, static_cast<uint32_t>(at - (pageHeaderSize + leafPageElementSize * i)));
            st32(e + 8, static_cast<uint32_t>(k.size()));
            st32(e + 12, static_cast<uint32_t>(v.size()));
            std::memcpy(p + at, k.data(), k.size());
            std::memcpy(p + at + k.size(), v.data(), v.size());
            at += k.size() + v.size();
            if (i == 0) first = k;
            last = k;
        }
        std::memset(p + at, 0, P_ - at);
        noteChild(l, first, id);
        l.last.assign(last);
        l.hasLast = true;
        return pending_;
    }

    // The header of a one-page leaf of n elements.
    static void leafHeader(char* p, pgid id, size_t n) {
        st64(p, id);
        st16(p + 8, leafPageFlag);
        st16(p + 10, static_cast<uint16_t>(n));
        st32(p + 12, 0);
    }

    // Lays out l's elements as a page image at p: header, element array, keys and values.
    static void image(const Level& l, char* p, pgid id) {
        const size_t n = l.elems.size();
        leafHeader(p, id, n);
        uint64_t at = pageHeaderSize + leafPageElementSize * n;
        char* e = p + pageHeaderSize;
        for (size_t i = 0; i < n; ++i, e += leafPageElementSize) {
            const Elem& x = l.elems[i];
            st32(e, x.flags);
            st32(e + 4, static_cast<uint32_t>(at - (pageHeaderSize + leafPageElementSize * i)));
            st32(e + 8, x.ksize);
            st32(e + 12, x.vsize);
            std::memcpy(p + at, x.k, x.ksize);
            std::memcpy(p + at + x.ksize, x.v, x.vsize);
            at += x.ksize + x.vsize;
        }
    }

    void noteChild(Level& l, std::string_view first, pgid id) {
        l.children.push_back(Child{l.keys.size(), static_cast<uint32_t>(first.size()), id});
        l.keys.append(first);
    }

    Error writeLeaf(Level& l) {
        char* p = reserve(1);
        const pgid id = next_ - 1;
        image(l, p, id);
        std::memset(p + l.bytes, 0, P_ - l.bytes);
        noteChild(l, std::string_view(l.elems.front().k, l.elems.front().ksize), id);
        const Elem& e = l.elems.back();
        l.last.assign(e.k, e.ksize);
        l.hasLast = true;
        l.elems.clear();
        l.used = 0;
        l.bytes = pageHeaderSize;
        l.nested = false;
        return pending_;
    }

    // An element too large for a page with others: a page of its own that runs on over
    // further pages.
    Error writeAlone(Level& l, uint32_t flags, std::string_view key, std::string_view value) {
        if (pending_) return pending_;
        const size_t sz = pageHeaderSize + leafPageElementSize + key.size() + value.size();
        const size_t n = (sz + P_ - 1) / P_;
        const pgid id = next_;
        char head[pageHeaderSize + leafPageElementSize] = {};
        st64(head, id);
        st16(head + 8, leafPageFlag);
        st16(head + 10, 1);
        st32(head + 12, static_cast<uint32_t>(n - 1));
        st32(head + 16, flags);
        st32(head + 20, static_cast<uint32_t>(leafPageElementSize));
        st32(head + 24, static_cast<uint32_t>(key.size()));
        st32(head + 28, static_cast<uint32_t>(value.size()));
        if (Error e = append(head, sizeof head)) return e;
        if (Error e = append(key.data(), key.size())) return e;
        if (Error e = append(value.data(), value.size())) return e;
        if (Error e = append(nullptr, n * P_ - sz)) return e;
        next_ += n;
        noteChild(l, key, id);
        l.last.assign(key);
        l.hasLast = true;
        return {};
    }

    // Writes what is left of l's leaves and its branch pages; the root page.
    Result<pgid> finishTree(Level& l) {
        if (!l.elems.empty() || l.children.empty()) {
            if (Error e = writeLeaf0(l)) return {0, e};
        }
        std::vector<Child> below = std::move(l.children), above;
        std::vector<size_t> cuts;
        while (below.size() > 1) {
            // Pages of the level filled whole, each with two elements at least: the
            // engine merges an underfilled page only with a sibling.
            cuts.clear();
            size_t sz = pageHeaderSize, count = 0;
            for (size_t i = 0; i < below.size(); ++i) {
                const size_t el = branchPageElementSize + below[i].len;
                if (count >= 2 && sz + el >= P_) {
                    cuts.push_back(i);
                    sz = pageHeaderSize;
                    count = 0;
                }
                sz += el;
                ++count;
            }
            if (count < 2 && !cuts.empty()) {
                // A lone last element joins its neighbour's page, or takes one from it.
                const size_t prev = cuts.size() > 1 ? cuts[cuts.size() - 2] : 0;
                if (cuts.back() - prev > 2) {
                    --cuts.back();
                } else {
                    cuts.pop_back();
                }
            }
            cuts.push_back(below.size());
            above.clear();
            size_t from = 0;
            for (size_t to : cuts) {
                auto id = writeBranch(l, below, from, to);
                if (id.err) return id;
                above.push_back(Child{below[from].off, below[from].len, id.value});
                from = to;
            }
            std::swap(below, above);
        }
        return {below[0].id, Error()};
    }

    // A leaf of what l holds even when that is nothing: a bucket's tree has a page.
    Error writeLeaf0(Level& l) {
        if (!l.elems.empty()) return writeLeaf(l);
        char* p = reserve(1);
        std::memset(p, 0, P_);
        st64(p, next_ - 1);
        st16(p + 8, leafPageFlag);
        l.children.push_back(Child{0, 0, next_ - 1});
        return pending_;
    }

    Result<pgid> writeBranch(const Level& l, const std::vector<Child>& c, size_t from, size_t to) {
        const size_t n = to - from;
        size_t sz = pageHeaderSize + branchPageElementSize * n;
        for (size_t i = from; i < to; ++i) sz += c[i].len;
        const size_t pages = (sz + P_ - 1) / P_;
        char* p = reserve(pages);
        const pgid id = next_ - pages;
        st64(p, id);
        st16(p + 8, branchPageFlag);
        st16(p + 10, static_cast<uint16_t>(n));
        st32(p + 12, static_cast<uint32_t>(pages - 1));
        uint64_t at = pageHeaderSize + branchPageElementSize * n;
        char* e = p + pageHeaderSize;
        for (size_t i = from; i < to; ++i, e += branchPageElementSize) {
            const size_t k = i - from;
            st32(e, static_cast<uint32_t>(at - (pageHeaderSize + branchPageElementSize * k)));
            st32(e + 4, c[i].len);
            st64(e + 8, c[i].id);
            std::memcpy(p + at, l.keys.data() + c[i].off, c[i].len);
            at += c[i].len;
        }
        std::memset(p + at, 0, pages * P_ - at);
        if (pending_) return {0, pending_};
        return {id, Error()};
    }

    // Closes the bucket at depth: inline in its parent's leaf when it is one small leaf
    // holding no bucket, else its tree is finished and the parent names its root.
    Error endBucket(size_t depth) {
        Level& l = levels_[depth];
        Level& up = levels_[depth - 1];
        char rec[bucketHeaderSize];
        if (l.children.empty() && !l.nested && l.bytes <= P_ / 4) {
            inline_.assign(bucketHeaderSize + l.bytes, '\0');
            st64(inline_.data(), 0);
            st64(inline_.data() + 8, l.sequence);
            image(l, inline_.data() + bucketHeaderSize, 0);
            return add(up, bucketLeafFlag, l.name, inline_);
        }
        auto root = finishTree(l);
        if (root.err) return root.err;
        st64(rec, root.value);
        st64(rec + 8, l.sequence);
        return add(up, bucketLeafFlag, l.name, std::string_view(rec, sizeof rec));
    }

    // Both meta records name the tree, once every other page is durable.
    Error writeMeta(bucketRec root) {
        if (Error e = pool_.wait()) return e;
        if (!noSync_) {
            if (Error e = ops_.fdatasync()) return e;
        }
        // Through the (empty) gathering buffer, at page 0.
        const pgid high = next_;
        char* two = reserve(2);
        std::memset(two, 0, 2 * P_);
        bufPage_ = 0;
        next_ = high;
        for (int i = 0; i < 2; ++i) {
            meta m;
            m.magic = magic;
            m.version = version;
            m.pageSize = static_cast<uint32_t>(P_);
            m.root = root;
            m.freelist = 2;
            m.pgid = high;
            m.txid = static_cast<txid>(i);
            m.write(two + static_cast<size_t>(i) * P_);
        }
        if (Error e = flush()) return e;
        if (Error e = pool_.wait()) return e;
        if (!noSync_) return ops_.fdatasync();
        return {};
    }

    FileOps& ops_;
    const size_t P_;
    const size_t cap_;
    const bool noSync_;
    WritePool pool_;
    WritePool::Buf cur_;  // the buffer being filled
    size_t used_ = 0;
    pgid bufPage_ = 2;  // the page at the start of the buffer
    pgid next_ = 2;     // pages 0 and 1 are the meta pages, written last
    Error pending_;     // a failed write while pages were being reserved
    std::vector<Level> levels_;
    std::string inline_;
    bool stable_ = false;  // the source's views outlive the build: no copy before the page
};

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Error Build(BuildSource& src, const std::string& tmpPath, const std::string& path, uint32_t mode,
            const BuildOptions& options, BuildFigures* figures) {
    const int P = options.PageSize ? options.PageSize : osPageSize();
    if (P < 1024 || P > 65536 || (P & (P - 1)) != 0)
        return errorf("build: page size %d is not a power of two from 1024 to 65536", P);
    File file;
    if (Error e = file.createExclusive(tmpPath, mode)) return e;
    FileOps ops = fileOps(file);
    if (options.WrapOps) options.WrapOps(ops);
    BuildFigures fig;
    Error e;
    {
        Builder b(ops, file, static_cast<size_t>(P), options.WriteBytes, options.NoSync);
        if (src.stableViews()) {
            AheadSource ahead(src);
            e = b.run(ahead, fig);
        } else {
            e = b.run(src, fig);
        }
    }
    Error closed = file.close();
    if (!e && closed) e = closed;
    if (!e) e = ops.rename(tmpPath, path, false);
    if (e) {
        ::unlink(tmpPath.c_str());
        return e;
    }
    if (figures) *figures = fig;
    return ops.syncDir(folderOf(path));
}

}  // namespace vorn
