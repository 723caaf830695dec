// The full consistency check of a transaction's state, safe on damaged files.
#include <algorithm>
#include <functional>
#include <vector>

#include "vorn/db.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/tx.h"

namespace vorn {

using ull = unsigned long long;

class Checker {
  public:
    explicit Checker(Tx& tx) : tx_(tx), db_(*tx.db_), P_(static_cast<uint64_t>(tx.pageSize_)) {}

    // Told the pages reached so far, every few thousand; false stops the check.
    std::function<bool(uint64_t)> progress;
    bool stopped = false;

    // leaks: also report pages neither reached nor free (harmless to writes).
    std::vector<Error> run(bool leaks = true) {
        const uint64_t hwm = tx_.meta_.pgid;
        const uint64_t limit = std::min(static_cast<uint64_t>(db_.datasz_),
                                        static_cast<uint64_t>(db_.fileEnd_.load())) /
                               P_;
        // Pages past the end of the file cannot be looked at; say so once.
        span_ = std::min(hwm, limit);
        if (hwm > limit) {
            errs_.push_back(errorf("high-water mark %llu: the file holds only %llu pages",
                                   static_cast<ull>(hwm), static_cast<ull>(limit)));
        }
        reached_.assign(static_cast<size_t>(span_), 0);
        freed_.assign(static_cast<size_t>(span_), 0);

        checkFreelist();
        mark(0, "meta");
        mark(1, "meta");
        checkFreelistPage();
        walk(tx_.meta_.root.root, 0, 0);
        for (uint64_t i = 0; leaks && i < span_; ++i) {
            if (!reached_[i] && !freed_[i]) {
                errs_.push_back(errorf("page %llu: unreachable unfreed", static_cast<ull>(i)));
                if (errs_.size() > maxErrors) break;
            }
        }
        return std::move(errs_);
    }

  private:
    static constexpr size_t maxErrors = 1000;
    static constexpr int maxNesting = 4096;

    void add(Error e) {
        if (errs_.size() < maxErrors) errs_.push_back(std::move(e));
    }

    // The ids the free list of this state holds: the writer's own list, or the one
    // stored in a reader's snapshot.
    void checkFreelist() {
        std::vector<pgid> ids;
        if (tx_.writable_) {
            const freelist& fl = *db_.freelist_;
            ids.assign(fl.ids.begin(), fl.ids.end());
            for (const auto& [t, list] : fl.pending)
                ids.insert(ids.end(), list.begin(), list.end());
        } else {
            const char* p;
            size_t ext;
            if (!pageAt(tx_.meta_.freelist, p, ext)) return;
            uint64_t n = pageCount(p);
            size_t at = pageHeaderSize;
            if (n == 0xFFFF) {
                if (ext < pageHeaderSize + 8) return;
                n = ld64(p + pageHeaderSize);
                at += 8;
            }
            if (n > (ext - at) / 8) {
                add(errorf("page %llu: free list of %llu ids does not fit its page",
                           static_cast<ull>(tx_.meta_.freelist), static_cast<ull>(n)));
                return;
            }
            for (uint64_t i = 0; i < n; ++i) ids.push_back(ld64(p + at + 8 * i));
        }
        for (pgid id : ids) {
            if (id < 2 || id >= tx_.meta_.pgid) {
                add(errorf("page %llu: free page out of bounds: %llu", static_cast<ull>(id),
                           static_cast<ull>(tx_.meta_.pgid)));
                continue;
            }
            if (id >= span_) continue;
            if (freed_[id]) add(errorf("page %llu: already freed", static_cast<ull>(id)));
            freed_[id] = 1;
        }
    }

    void checkFreelistPage() {
        const pgid id = tx_.meta_.freelist;
        const char* p;
        size_t ext;
        if (!pageAt(id, p, ext)) return;
        if (!(pageFlags(p) & freelistPageFlag)) {
            add(errorf("page %llu: invalid type: %s", static_cast<ull>(id),
                       pageType(pageFlags(p)).c_str()));
        }
        for (uint64_t i = 0; i <= pageOverflow(p); ++i) mark(id + i, "free-list");
    }

    // A page of the state, with all its overflow pages inside the file.
    bool pageAt(pgid id, const char*& p, size_t& ext) {
        if (id >= span_) {
            add(errorf("page %llu: out of bounds: %llu", static_cast<ull>(id),
                       static_cast<ull>(tx_.meta_.pgid)));
            return false;
        }
        size_t avail;
        if (!db_.mappedPage(id, p, avail)) return false;
        const uint64_t overflow = pageOverflow(p);
        if (id + overflow >= span_ || (overflow + 1) * P_ > avail) {
            add(errorf("page %llu: overflow %llu runs out of bounds", static_cast<ull>(id),
                       static_cast<ull>(overflow)));
            return false;
        }
        ext = static_cast<size_t>((overflow + 1) * P_);
        return true;
    }

    // Marks a page reached; false when it was reached before (or the check was stopped).
    bool mark(uint64_t id, const char* what) {
        if (stopped) return false;
        if (progress && ++marked_ % 4096 == 0 && !progress(marked_)) {
            stopped = true;
            return false;
        }
        if (id >= span_) return false;
        if (reached_[id]) {
            add(errorf("page %llu: multiple references", static_cast<ull>(id)));
            return false;
        }
        reached_[id] = 1;
        if (freed_[id]) add(errorf("page %llu: reachable freed (%s)", static_cast<ull>(id), what));
        return true;
    }

    // depth counts levels within one bucket's tree (a cycle guard besides the marks);
    // nesting counts buckets inside buckets, which only bounds the recursion.
    void walk(pgid id, int depth, int nesting) {
        if (depth > 64) {
            add(errorf("page %llu: tree too deep", static_cast<ull>(id)));
            return;
        }
        const char* p;
        size_t ext;
        if (!pageAt(id, p, ext)) return;
        for (uint64_t i = 0; i <= pageOverflow(p); ++i) {
            if (!mark(id + i, "tree")) return;
        }
        const uint16_t flags = pageFlags(p);
        if (!isTreePage(flags)) {
            add(errorf("page %llu: invalid type: %s", static_cast<ull>(id),
                       pageType(flags).c_str()));
            return;
        }
        elements(p, ext, id, depth, nesting, (flags & leafPageFlag) != 0);
    }

    // The elements of a leaf or branch page (or of an inline bucket's page, id 0 then
    // naming the page that holds it): bounds, order, children and nested buckets.
    void elements(const char* p, size_t ext, pgid id, int depth, int nesting, bool leaf) {
        const size_t n = pageCount(p);
        std::string_view prev;
        for (size_t i = 0; i < n; ++i) {
            std::string_view k, v;
            uint32_t fl = 0;
            pgid child = 0;
            bool ok = leaf ? leafElement(p, ext, i, fl, k, v) : branchElement(p, ext, i, k, child);
            if (!ok || k.empty()) {
                add(errorf("page %llu: element %zu is damaged", static_cast<ull>(id), i));
                return;
            }
            if (i > 0 && compareKeys(prev, k) >= 0) {
                add(errorf("page %llu: keys out of order at element %zu", static_cast<ull>(id), i));
            }
            prev = k;
            if (!leaf) {
                walk(child, depth + 1, nesting);
            } else if (fl & bucketLeafFlag) {
                bucketValue(v, id, nesting + 1);
            }
        }
    }

    void bucketValue(std::string_view v, pgid where, int nesting) {
        if (nesting > maxNesting) {
            add(errorf("page %llu: buckets nested deeper than %d", static_cast<ull>(where),
                       maxNesting));
            return;
        }
        if (v.size() < bucketHeaderSize) {
            add(errorf("page %llu: bucket value of %zu bytes", static_cast<ull>(where), v.size()));
            return;
        }
        const pgid root = ld64(v.data());
        if (root != 0) {
            walk(root, 0, nesting);
            return;
        }
        if (v.size() < bucketHeaderSize + pageHeaderSize) {
            add(errorf("page %llu: inline bucket value of %zu bytes", static_cast<ull>(where),
                       v.size()));
            return;
        }
        const char* ip = v.data() + bucketHeaderSize;
        const size_t iext = v.size() - bucketHeaderSize;
        if (pageFlags(ip) != leafPageFlag) {
            add(errorf("page %llu: inline bucket page of type %s", static_cast<ull>(where),
                       pageType(pageFlags(ip)).c_str()));
            return;
        }
        elements(ip, iext, where, 0, nesting, true);
    }

    Tx& tx_;
    DB& db_;
    uint64_t P_;
    uint64_t span_ = 0;
    uint64_t marked_ = 0;
    std::vector<uint8_t> reached_, freed_;
    std::vector<Error> errs_;
};

Error DB::verifyFreelist(Tx& tx) {
    std::vector<Error> errs = Checker(tx).run(false);
    if (errs.empty()) return Error();
    return corruptf("the file fails its consistency check (%s); it is not written to",
                    std::string(errs.front().message()).c_str());
}

Error DB::CheckBeforeWrite(const std::function<bool(uint64_t)>& progress) {
    if (freelistVerified_ || readOnly_) return {};
    auto r = beginRWTx();
    if (r.err) return r.err;
    Checker c(*r.value);
    c.progress = progress;
    std::vector<Error> errs = c.run(false);
    r.value->rollback();
    if (c.stopped) return errorf("the check before the first write was stopped");
    if (!errs.empty()) {
        return corruptf("the file fails its consistency check (%s); it is not written to",
                        std::string(errs.front().message()).c_str());
    }
    freelistVerified_ = true;
    return {};
}

std::vector<Error> Tx::Check() {
    if (!db_) return {ErrTxClosed};
    return Checker(*this).run();
}

}  // namespace vorn
