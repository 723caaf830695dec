// The full consistency check of a file state, safe on damaged files.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/db.h"
#include "vorn/internal/check.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/limits.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

namespace {

// Findings past this number are only counted, in dropped_; run() then adds one closing line with
// that count.
constexpr size_t maxFindings = 100000;
// No sound tree comes near this many levels; a damaged one could loop.
constexpr int maxTreeLevels = 64;

// Declared apart from its definition because GCC does not take a trailing attribute on a
// definition. With it the compiler checks the arguments against the format.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::string s = vformat(f, ap);
    va_end(ap);
    return s;
}

// Names as they may reach a terminal: printable ASCII as it is, every other byte as \xNN.
void appendShown(std::string& out, std::string_view name) {
    for (char ch : name) {
        // Without the cast a byte such as 0xe9 could be negative and print as ffffffe9.
        auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, as \x5c, so that a name holding the four characters \x0a
        // cannot be mistaken for one holding a line feed.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
}

// Checks one state in three steps: notes the free pages, walks the trees from the root bucket and
// marks each page it reaches, then reports pages with neither mark. A finding does not end the
// walk, which goes on wherever the bytes can still be read; the progress callback can end it. The
// walk keeps its own stack instead of recursing, so deep nesting does not use up the thread's.
class Walker {
  public:
    Walker(const CheckState& s, CheckResult& r) : s_(s), out_(r), f_(r.figures) {}

    void run() {
        const uint64_t hwm = s_.m.pgid;
        // Whole pages only; a partial page at the end of the file is not looked at.
        const uint64_t limit = s_.readable / s_.P;
        f_.pageSize = static_cast<uint32_t>(s_.P);
        f_.txid = s_.m.txid;
        f_.highWater = hwm;
        f_.rootPage = s_.m.root.root;
        f_.freelistPage = s_.m.freelist;
        // Pages past the end of the file cannot be looked at; say so once.
        span_ = std::min(hwm, limit);
        if (hwm > limit) {
            problem(fmt("high-water mark %llu: the file holds only %llu pages",
                        static_cast<ull>(hwm), static_cast<ull>(limit)));
        }
        // Both tables are indexed by page id and end at span_, so an id must be compared with
        // span_ before it is used on them.
        reached_.assign(static_cast<size_t>(span_), 0);
        freed_.assign(static_cast<size_t>(span_), 0);
        mark(0, "meta");
        mark(1, "meta");
        // Has to come before the tree walk, which reports a page in use as free by looking in
        // freed_.
        freelistPage();
        // The root bucket has no name and no parent branch, so neither a range nor a bucket is
        // given.
        visitPage(s_.m.root.root, 0, 0, std::nullopt, std::nullopt, std::nullopt);
        drain();
        leaks();
        if (dropped_ > 0)
            out_.findings.push_back(
                {Finding::Severity::Problem, fmt("... and %zu more", dropped_)});
    }

  private:
    // One page (or inline bucket image) whose elements are being gone through.
    struct Frame {
        const char* p = nullptr;
        // Bytes that may be read from p, overflow pages included.
        size_t ext = 0;
        pgid id = 0;  // the page; for an inline bucket, the page holding its value
        bool leaf = false;
        bool inl = false;
        // The number of elements, and the next one to go through.
        size_t n = 0, i = 0;
        int depth = 0;                           // page levels above this one in its bucket's tree
        size_t nesting = 0;                      // bucket level: 0 for the file's root bucket
        // lo is included and hi is not; both are unset at the root of a bucket's tree and in an
        // inline bucket.
        std::optional<std::string_view> lo, hi;  // range the parent branch gives the keys
        // The key of the element before, a view into the page itself.
        std::string_view prev;
        std::optional<std::string_view> bucket;  // set where a bucket's tree starts here
    };

    void add(Finding::Severity sev, std::string text) {
        if (out_.findings.size() < maxFindings) {
            out_.findings.push_back({sev, std::move(text)});
        } else {
            ++dropped_;
        }
    }
    void problem(std::string text) { add(Finding::Severity::Problem, std::move(text)); }
    void warning(std::string text) { add(Finding::Severity::Warning, std::move(text)); }

    // "page 7 (bucket a/b)": the page and the bucket whose tree it belongs to. A deep
    // path shows its first and last names only, so a line stays a line.
    std::string where(pgid id, const std::optional<std::string_view>& starting = std::nullopt,
                      bool inl = false) const {
        // The names come from the frames now on the stack. A bucket whose first page is still
        // being looked at has no frame yet, so its name comes in starting.
        std::vector<std::string_view> names;
        for (const Frame& f : stack_) {
            if (f.bucket) names.push_back(*f.bucket);
        }
        if (starting) names.push_back(*starting);
        constexpr size_t head = 3, tail = 3;
        std::string path;
        for (size_t i = 0; i < names.size(); ++i) {
            // Eight names a to h show as a/b/c/.../f/g/h: at index 3 the dots are written, i is
            // set to 4, and the loop's step takes it to 5. Seven names are shown in full, since
            // the dots would stand for just one.
            if (names.size() > head + tail + 1 && i == head) {
                path += "/...";
                i = names.size() - tail - 1;
                continue;
            }
            if (i > 0) path += '/';
            appendShown(path, names[i]);
        }
        std::string s = fmt("page %llu", static_cast<ull>(id));
        if (inl) return s + " (inline bucket " + path + ")";
        if (!names.empty()) s += " (bucket " + path + ")";
        return s;
    }

    // The page with all its overflow pages inside the state and the file.
    template <class At>
    bool pageAt(pgid id, const char*& p, size_t& ext, const At& at) {
        // The label comes as a function, so its text is built only when there is a problem to
        // report.
        if (id < 2 || id >= span_) {
            problem(at() + fmt(": page id out of range (high-water mark %llu)",
                               static_cast<ull>(s_.m.pgid)));
            return false;
        }
        p = s_.data + id * s_.P;
        const uint64_t overflow = pageOverflow(p);
        // The test above makes id smaller than span_, so the subtraction cannot wrap. With span_
        // 13, page 10 may have 2 overflow pages but not 3.
        if (overflow >= span_ - id) {
            problem(at() + fmt(": overflow %llu runs past the high-water mark",
                               static_cast<ull>(overflow)));
            return false;
        }
        ext = static_cast<size_t>((overflow + 1) * s_.P);
        return true;
    }

    // Counts a page reached for the progress callback; false once it stopped the check.
    bool tick() {
        // The callback is asked once in 4096 pages. Once it has returned false, stopped stays set
        // and the loops that test it end.
        if (s_.progress && ++marked_ % 4096 == 0 && !s_.progress(marked_)) out_.stopped = true;
        return !out_.stopped;
    }

    // Marks a page reached; false when it was reached before (or the check was stopped).
    bool mark(uint64_t id, const char* what) {
        // For meta and free-list pages; visitPage marks tree pages itself, so that it can name the
        // bucket and look at a whole run before marking.
        if (!tick()) return false;
        if (id >= span_) return false;
        if (reached_[id]) {
            problem(where(id) + ": referenced twice");
            return false;
        }
        reached_[id] = 1;
        // Finds a free list that names its own pages, since freelistPage fills freed_ before it
        // marks them.
        if (freed_[id])
            problem(fmt("page %llu: on the free list but in use (%s)", static_cast<ull>(id), what));
        return true;
    }

    void freelistPage() {
        const pgid id = s_.m.freelist;
        const std::string label = fmt("free-list page %llu", static_cast<ull>(id));
        auto at = [&] { return label; };
        const char* p;
        size_t ext;
        // When the page cannot be read, the ids a writer passes in freeIds are still checked
        // below.
        bool readable = pageAt(id, p, ext, at);
        if (readable) {
            if (pageId(p) != id) {
                problem(at() + fmt(": header names page %llu", static_cast<ull>(pageId(p))));
            }
            if (pageFlags(p) != freelistPageFlag) {
                problem(at() + ": invalid page type " + flagsName(pageFlags(p)));
            }
        }
        std::vector<pgid> stored;
        if (readable) {
            uint64_t n = pageCount(p);
            size_t from = pageHeaderSize;
            bool fits = true;
            // A count of 0xFFFF says that the real one is in the 8 bytes after the header, and the
            // ids start behind it.
            if (n == 0xFFFF) {
                n = ld64(p + pageHeaderSize);
                from += 8;
                // Writers escape the count only when it does not fit 16 bits.
                if (n < 0xFFFF) {
                    warning(at() + fmt(": escaped count of %llu ids, fewer than 65535",
                                       static_cast<ull>(n)));
                }
            }
            // Divides the room instead of multiplying n, which comes from the file and could be
            // large enough to wrap.
            if (n > (ext - from) / 8) {
                problem(at() + fmt(": %llu ids do not fit in the page", static_cast<ull>(n)));
                fits = false;
            }
            if (fits && !s_.freeIds) {
                stored.resize(static_cast<size_t>(n));
                for (size_t i = 0; i < stored.size(); ++i) stored[i] = ld64(p + from + 8 * i);
            }
        }
        // A writer's list in memory is used in place of the stored one, which may be behind it.
        const std::vector<pgid>& ids = s_.freeIds ? *s_.freeIds : stored;
        for (pgid fid : ids) {
            if (fid < 2 || fid >= s_.m.pgid) {
                problem(fmt("free page %llu: out of range (high-water mark %llu)",
                            static_cast<ull>(fid), static_cast<ull>(s_.m.pgid)));
                continue;
            }
            // Below the high-water mark but past the end of the file: a valid id, with no entry in
            // the tables.
            if (fid >= span_) continue;
            if (freed_[fid]) {
                problem(fmt("page %llu: twice on the free list", static_cast<ull>(fid)));
            } else {
                ++f_.freePages;
            }
            freed_[fid] = 1;
        }
        // The list's own pages are marked last, once freed_ is complete.
        if (readable) {
            f_.freelistPages = pageOverflow(p) + 1;
            for (uint64_t i = 0; i <= pageOverflow(p); ++i) mark(id + i, "free list");
        }
    }

    // Starts the walk of a tree page: bounds, marks, header; pushes it when its elements
    // can be gone through.
    void visitPage(pgid id, int depth, size_t nesting, std::optional<std::string_view> lo,
                   std::optional<std::string_view> hi, std::optional<std::string_view> bucket) {
        auto at = [&] { return where(id, bucket); };
        // Depth is 0 at the root of each bucket's tree, so levels 0 to 64 pass and 65 is refused.
        if (depth > maxTreeLevels) {
            problem(at() + fmt(": tree deeper than %d levels", maxTreeLevels));
            return;
        }
        const char* p;
        size_t ext;
        if (!pageAt(id, p, ext, at)) return;
        // The whole run is looked at before any of it is marked, so a run that overlaps another
        // leaves no marks of its own. This also ends loops: a page linking back to one above it
        // finds that one reached.
        for (uint64_t i = 0; i <= pageOverflow(p); ++i) {
            if (reached_[id + i]) {
                problem(where(id + i, bucket) + ": referenced twice");
                return;  // met before: do not walk it again
            }
        }
        for (uint64_t i = 0; i <= pageOverflow(p); ++i) {
            if (!tick()) return;
            reached_[id + i] = 1;
            if (freed_[id + i]) problem(where(id + i, bucket) + ": on the free list but in use");
        }
        // A wrong id in the header is reported and the walk goes on; a wrong type below ends it,
        // as the elements could not be told apart.
        if (pageId(p) != id) {
            problem(at() + fmt(": header names page %llu", static_cast<ull>(pageId(p))));
        }
        const uint16_t flags = pageFlags(p);
        if (!isTreePage(flags)) {
            problem(at() + ": invalid page type " + flagsName(flags));
            return;
        }
        const bool leaf = flags == leafPageFlag;
        f_.treeDepth = std::max<uint64_t>(f_.treeDepth, static_cast<uint64_t>(depth) + 1);
        f_.overflowPages += pageOverflow(p);
        f_.pagedBytes += ext;
        // Counts page bytes since the last call. Frames on the stack still point into pages
        // already passed, so release must leave those bytes readable.
        if (s_.release && (walked_ += ext) >= s_.releaseEvery) {
            walked_ = 0;
            s_.release();
        }
        if (leaf) {
            ++f_.leafPages;
        } else {
            ++f_.branchPages;
        }
        const size_t n = pageCount(p);
        if (!inside(pageHeaderSize, 16 * uint64_t{n}, ext)) {
            problem(at() + fmt(": %zu elements do not fit", n));
            return;
        }
        // Header and element array only; drain() adds the keys and values as it reads them.
        f_.usedBytes += pageHeaderSize + 16 * n;
        if (!leaf && n == 0) problem(at() + ": branch page without elements");
        // Writers never leave an empty leaf below a bucket's root, and readers take one
        // for damage: say so here too.
        if (leaf && n == 0 && depth > 0) problem(at() + ": empty page inside the tree");
        Frame fr;
        fr.p = p;
        fr.ext = ext;
        fr.id = id;
        fr.leaf = leaf;
        fr.n = n;
        fr.depth = depth;
        fr.nesting = nesting;
        fr.lo = lo;
        fr.hi = hi;
        fr.bucket = bucket;
        // Only pushes; drain() goes through the elements. The push may move the stack, so a caller
        // must not use a Frame reference afterwards.
        stack_.push_back(fr);
    }

    // A bucket's value: its record, then its tree or its inline page.
    void visitBucket(std::string_view name, std::string_view v, pgid holder, size_t nesting) {
        ++f_.buckets;
        if (nesting > MaxBucketNesting) {
            problem(where(holder) +
                    fmt(": buckets nested deeper than %zu levels", MaxBucketNesting));
            return;
        }
        f_.nestingDepth = std::max<uint64_t>(f_.nestingDepth, nesting);
        auto shown = [&] {
            std::string out;
            appendShown(out, name);
            return out;
        };
        if (v.size() < bucketHeaderSize) {
            problem(where(holder) +
                    fmt(": bucket %s has a value of %zu bytes, too short for its record",
                        shown().c_str(), v.size()));
            return;
        }
        const pgid root = ld64(v.data());
        // A root other than 0 names the first page of the bucket's own tree; with 0 the bucket's
        // page follows the record inside the value. A wrong length is reported, but the tree is
        // walked all the same.
        if (root != 0) {
            if (v.size() != bucketHeaderSize) {
                problem(where(holder) + fmt(": bucket %s has a value of %zu bytes, not %zu",
                                            shown().c_str(), v.size(), bucketHeaderSize));
            }
            // Depth and key range start afresh: the keys in a nested bucket have nothing to do
            // with those around it.
            visitPage(root, 0, nesting, std::nullopt, std::nullopt, name);
            return;
        }
        ++f_.inlineBuckets;
        auto at = [&] { return where(holder, name, true); };
        if (v.size() < bucketHeaderSize + pageHeaderSize) {
            problem(at() + fmt(": value of %zu bytes, too short for its page", v.size()));
            return;
        }
        const char* ip = v.data() + bucketHeaderSize;
        const size_t iext = v.size() - bucketHeaderSize;
        if (pageFlags(ip) != leafPageFlag) {
            problem(at() + ": invalid page type " + flagsName(pageFlags(ip)));
            return;
        }
        if (pageId(ip) != 0 || pageOverflow(ip) != 0) {
            problem(at() + fmt(": page header names page %llu with %u overflow pages",
                               static_cast<ull>(pageId(ip)), pageOverflow(ip)));
        }
        const size_t n = pageCount(ip);
        // Writers store the inline page exactly: the value ends where its last bytes do.
        uint64_t end = pageHeaderSize + 16 * uint64_t{n};
        // Finds the furthest byte an element uses; the maximum is taken because the bytes need not
        // lie in element order. An image of 120 bytes whose last value ends at 112 is reported as
        // too long.
        for (size_t i = 0; i < n && end <= iext; ++i) {
            uint32_t fl;
            std::string_view k, val;
            if (!leafElement(ip, iext, i, fl, k, val)) {
                // One past the image, so the length test below stays quiet and the fault is not
                // reported twice.
                end = iext + 1;  // reported with the elements
                break;
            }
            end = std::max<uint64_t>(end, static_cast<uint64_t>(val.data() + val.size() - ip));
        }
        if (end < iext) {
            problem(at() + fmt(": value of %zu bytes, its page holds %llu", v.size(),
                               static_cast<ull>(end + bucketHeaderSize)));
        }
        if (!inside(pageHeaderSize, 16 * uint64_t{n}, iext)) {
            problem(at() + fmt(": %zu elements do not fit", n));
            return;
        }
        // An inline bucket has no page of its own, so nothing is marked and the frame carries the
        // id of the page holding it.
        Frame fr;
        fr.p = ip;
        fr.ext = iext;
        fr.id = holder;
        fr.leaf = true;
        fr.inl = true;
        fr.n = n;
        fr.nesting = nesting;
        fr.bucket = name;
        stack_.push_back(fr);
    }

    std::string frameAt(const Frame& f) const { return where(f.id, std::nullopt, f.inl); }

    // Goes through the elements of the frames on the stack, depth first.
    void drain() {
        // A child pushed while handling an element becomes the top frame, so it is finished before
        // its parent's next element. If visitPage refuses the child, nothing is pushed and the
        // parent simply goes on.
        while (!stack_.empty() && !out_.stopped) {
            Frame& f = stack_.back();
            if (f.i >= f.n) {
                stack_.pop_back();
                continue;
            }
            // Stepped on before the element is handled, since f may no longer be valid once a
            // child has been pushed.
            const size_t i = f.i++;
            std::string_view k, v;
            uint32_t fl = 0;
            pgid child = 0;
            const bool ok = f.leaf ? leafElement(f.p, f.ext, i, fl, k, v)
                                   : branchElement(f.p, f.ext, i, k, child);
            if (!ok) {
                problem(frameAt(f) + fmt(": element %zu points outside the page", i));
                // Gives up the rest of this page only; the frames below it on the stack go on.
                f.i = f.n;
                continue;
            }
            const char* bytes = k.data();
            // leafElement and branchElement keep the bytes within the page, but they could still
            // point into its header or element array.
            if (bytes < f.p + pageHeaderSize + 16 * f.n) {
                problem(frameAt(f) + fmt(": element %zu overlaps the element array", i));
                f.i = f.n;
                continue;
            }
            // One chain, so an element gives at most one finding about its key. Equal neighbours
            // count as out of order.
            if (k.empty()) {
                problem(frameAt(f) + fmt(": element %zu has an empty key", i));
            } else if (i > 0 && compareKeys(f.prev, k) >= 0) {
                problem(frameAt(f) + fmt(": keys out of order at element %zu", i));
            } else if (i == 0 && f.lo && compareKeys(k, *f.lo) > 0) {
                // Searches go by the branch key: a child that starts later hides the
                // keys between, and a write puts them a second time.
                problem(frameAt(f) + ": first key is not the key its parent branch names it by");
            } else if ((f.lo && compareKeys(k, *f.lo) < 0) ||
                       (f.hi && compareKeys(k, *f.hi) >= 0)) {
                problem(frameAt(f) +
                        fmt(": key of element %zu outside the range of its parent branch", i));
            }
            f.prev = k;
            if (!f.leaf) {
                f_.usedBytes += k.size();
                std::optional<std::string_view> hi = f.hi;
                std::string_view nk;
                pgid nc;
                // The next branch key bounds the child from above, and the last child takes over
                // this page's own bound. If the next element cannot be read the wider bound stays,
                // and the fault is reported when its turn comes.
                if (i + 1 < f.n && branchElement(f.p, f.ext, i + 1, nk, nc)) hi = nk;
                // f may move when the stack grows: copy what the child needs first.
                const int depth = f.depth + 1;
                const size_t nesting = f.nesting;
                visitPage(child, depth, nesting, k, hi, std::nullopt);
                continue;
            }
            f_.usedBytes += k.size() + v.size();
            f_.keyBytes += k.size();
            // Only a warning, so it does not keep the file from being written to.
            if (fl & ~bucketLeafFlag) {
                warning(frameAt(f) + fmt(": element %zu has unknown flags 0x%x", i, fl));
            }
            if (!(fl & bucketLeafFlag)) {
                ++f_.pairs;
                f_.valueBytes += v.size();
                continue;
            }
            // Copied out of f first, as the push in visitBucket may move it. k and v point into
            // the page, not the frame, and stay good.
            const pgid holder = f.id;
            const size_t nesting = f.nesting + 1;
            visitBucket(k, v, holder, nesting);
        }
    }

    // Pages neither reached nor free: one line per run, as a lost subtree leaves them.
    void leaks() {
        // Pages 20 to 24 lost together give one line, "pages 20-24", and add 5 to the count.
        // Setting id to end lets the loop's step go on behind the run.
        for (uint64_t id = 2; id < span_; ++id) {
            if (reached_[id] || freed_[id]) continue;
            uint64_t end = id;
            while (end + 1 < span_ && !reached_[end + 1] && !freed_[end + 1]) ++end;
            f_.unreachablePages += end - id + 1;
            std::string which =
                end == id ? fmt("page %llu", static_cast<ull>(id))
                          : fmt("pages %llu-%llu", static_cast<ull>(id), static_cast<ull>(end));
            problem(which + ": unreachable, neither in use nor free");
            id = end;
        }
    }

    // References to the caller's objects, which must outlive the walker.
    const CheckState& s_;
    CheckResult& out_;
    Figures& f_;
    uint64_t span_ = 0;
    // One byte for each page below span_: a million pages take about 2 MB for both.
    std::vector<uint8_t> reached_, freed_;
    uint64_t marked_ = 0;
    std::vector<Frame> stack_;
    size_t dropped_ = 0;
    uint64_t walked_ = 0;  // page bytes since the last release
};

}  // namespace

CheckResult checkState(const CheckState& s) {
    CheckResult r;
    Walker(s, r).run();
    return r;
}

// The state a transaction sees, as the checker takes it.
class Checker {
  public:
    // Gathers the state from the transaction and its handle. The state points at image and ids,
    // which are local here and must last until checkState returns; the findings hold texts of
    // their own.
    static CheckResult run(Tx& tx, std::function<bool(uint64_t)> progress = {}) {
        DB& db = *tx.db_;
        CheckState s;
        s.data = db.mapping_->data();
        // The smaller of the two sizes, because touching a mapped page past the end of the file
        // raises SIGBUS.
        s.readable =
            std::min(static_cast<uint64_t>(db.datasz_), static_cast<uint64_t>(db.fileEnd_.load()));
        std::unique_ptr<char[]> image;  // a live handle has no mapping: one state, copied
        if (db.live_) {
            s.readable = db.liveImage(tx.meta_.pgid * static_cast<uint64_t>(tx.pageSize_), image);
            s.data = image.get();
        }
        s.P = static_cast<uint64_t>(tx.pageSize_);
        s.m = tx.meta_;
        std::vector<pgid> ids;
        // A writer's pending pages count as free along with the free ones: they are out of this
        // state's trees, even if an older reader still uses them. For a reader the Walker takes
        // the ids from the free-list page.
        if (tx.writable_) {
            const freelist& fl = *db.freelist_;
            ids.assign(fl.ids.begin(), fl.ids.end());
            for (const auto& [t, list] : fl.pending)
                ids.insert(ids.end(), list.begin(), list.end());
            s.freeIds = &ids;
        }
        s.progress = std::move(progress);
        return checkState(s);
    }
};

CheckResult checkTx(Tx& tx) {
    return Checker::run(tx);
}

// Run by Begin with the writer lock held, before the first write. The first problem is enough to
// refuse the file, while warnings let it pass.
Error DB::verifyFreelist(Tx& tx) {
    if (damage_) return damage_;
    for (const Finding& f : Checker::run(tx).findings) {
        if (f.severity != Finding::Severity::Problem) continue;
        return corruptf("the file fails its consistency check (%s); it is not written to",
                        f.text.c_str());
    }
    return Error();
}

// Does the check of the first Begin(true) ahead of time, with progress, so that Begin finds it
// done. A read-only handle has nothing to check for, as beginRWTx refuses it.
Error DB::CheckBeforeWrite(const std::function<bool(uint64_t)>& progress) {
    if (freelistVerified_ || readOnly_) return {};
    if (damage_) return damage_;
    // Not Begin(true), which would itself run the check, and without the callback.
    auto r = beginRWTx();
    if (r.err) return r.err;
    CheckResult res = Checker::run(*r.value, progress);
    // Comes before the result is looked at, so that each way out below has already let the writer
    // lock go.
    r.value->rollback();
    // Tested before the findings: a walk cut short leaves pages unmarked, and leaks() reports
    // those as unreachable.
    if (res.stopped) return errorf("the check before the first write was stopped");
    for (const Finding& f : res.findings) {
        if (f.severity != Finding::Severity::Problem) continue;
        return corruptf("the file fails its consistency check (%s); it is not written to",
                        f.text.c_str());
    }
    freelistVerified_ = true;
    return {};
}

std::vector<Error> Tx::Check() {
    if (!db_) return {ErrTxClosed};
    std::vector<Error> errs;
    for (const Finding& f : Checker::run(*this).findings) {
        // Warnings are left out, so an empty result may still stand for a file that has some.
        if (f.severity == Finding::Severity::Problem) errs.push_back(Error::make(f.text));
    }
    return errs;
}

}  // namespace vorn
