/*
 * Tracks reusable page ids in two stages: free ones in ascending order, and pending ones grouped
 * by the transaction that freed them. A freed id enters the pending group, release merges it into
 * the free list, and allocation takes it out again. The cache mirrors the union of both stages, so
 * one insert detects a double free, and every change here must keep it in step. Saving writes both
 * stages as one sorted list, so loading alone cannot tell them apart; reload does so with the
 * pending lists still in memory.
 */
#include "vorn/internal/freelist.h"

#include <algorithm>

#include "vorn/internal/assert.h"

namespace vorn {

using ull = unsigned long long;

size_t freelist::pending_count() const {
    size_t n = 0;
    for (const auto& [tx, list] : pending) n += list.size();
    return n;
}

size_t freelist::size() const {
    // Pending ids count too, because write stores them with the free ones.
    size_t n = count();
    if (n >= 0xFFFF) n++;  // the first element holds the count
    return pageHeaderSize + sizeof(pgid) * n;
}

namespace {
// Sorts ids that mostly come in a few ascending runs (a transaction frees its leaves in
// tree order, which after a load is file order, and its branch pages after them) by
// merging the runs; many runs get a plain sort.
void sortRuns(pgids::iterator first, pgids::iterator last) {
    // Holds the start of each run and finally last, so two entries mean a single sorted run.
    std::vector<pgids::iterator> starts{first};
    for (auto it = first; it != last && it + 1 != last; ++it) {
        if (*(it + 1) < *it) {
            starts.push_back(it + 1);
            if (starts.size() > 16) {
                std::sort(first, last);
                return;
            }
        }
    }
    starts.push_back(last);
    // Each pass merges neighbouring pairs. Three runs give four boundaries: the first two merge,
    // the third is carried over, and the next pass joins them.
    while (starts.size() > 2) {
        std::vector<pgids::iterator> merged{starts[0]};
        for (size_t i = 0; i + 2 < starts.size(); i += 2) {
            std::inplace_merge(starts[i], starts[i + 1], starts[i + 2]);
            merged.push_back(starts[i + 2]);
        }
        // An even number of boundaries means an odd number of runs; the unpaired last one still
        // needs its end.
        if (starts.size() % 2 == 0) merged.push_back(starts.back());
        starts.swap(merged);
    }
}
}  // namespace

pgids freelist::sortedPending(std::map<txid, pgids>::const_iterator end) const {
    pgids m;
    for (auto it = pending.begin(); it != end; ++it) {
        // Everything before this offset is already sorted, so only the new list is sorted and then
        // merged in.
        const size_t from = m.size();
        m.insert(m.end(), it->second.begin(), it->second.end());
        sortRuns(m.begin() + static_cast<long>(from), m.end());
        if (from > 0) {
            std::inplace_merge(m.begin(), m.begin() + static_cast<long>(from), m.end());
        }
    }
    return m;
}

void freelist::copyall(pgid* dst, size_t n) const {
    mergepgids(dst, n, pgids(ids.begin(), ids.end()), sortedPending(pending.end()));
}

// Scans for the lowest run that is long enough. With ids 3, 4, 6, 7, 8 and n = 3, the gap at 6
// restarts the run, 8 completes it, and 6 is returned. Zero can signal failure because ids 0 and 1
// are never handed out.
pgid freelist::allocate(int n) {
    if (ids.empty() || n < 1) return 0;
    pgid initial = 0, previd = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        pgid id = ids[i];
        if (id <= 1) stopf("invalid page allocation: %llu", static_cast<ull>(id));
        if (previd == 0 || id - previd != 1) initial = id;
        if (id - initial + 1 == static_cast<pgid>(n)) {
            size_t first = i + 1 - static_cast<size_t>(n);
            ids.erase(ids.begin() + static_cast<long>(first),
                      ids.begin() + static_cast<long>(i) + 1);
            // Once handed out, the ids must leave the cache, or freeing them later would look like
            // a double free.
            for (int k = 0; k < n; ++k) cache.erase(initial + static_cast<pgid>(k));
            return initial;
        }
        previd = id;
    }
    return 0;
}

void freelist::giveBack(pgid first, size_t n) {
    if (n == 0) return;
    for (pgid i = first; i < first + n; ++i) {
        if (!cache.insert(i)) stopf("page %llu given back while free", static_cast<ull>(i));
    }
    // No id of the run is in the list, so the whole run fits at one position and the order holds.
    auto at = std::lower_bound(ids.begin(), ids.end(), first);
    std::vector<pgid> run(n);
    for (size_t k = 0; k < n; ++k) run[k] = first + k;
    ids.insert(at, run.begin(), run.end());
}

void freelist::free(txid tx, pgid id, uint32_t overflow) {
    if (id <= 1) stopf("cannot free page 0 or 1: %llu", static_cast<ull>(id));
    pgids& list = pending[tx];
    for (pgid i = id; i <= id + overflow; ++i) {
        if (!cache.insert(i)) stopf("page %llu already freed", static_cast<ull>(i));
        list.push_back(i);
    }
}

Error freelist::freeIfFreeable(txid tx, pgid id, uint32_t overflow) {
    if (id <= 1) stopf("cannot free page 0 or 1: %llu", static_cast<ull>(id));
    // One look-up per page: the insert itself tells whether the page was free already.
    for (pgid i = id; i <= id + overflow; ++i) {
        if (!cache.insert(i)) {
            // Undoes this call's own inserts. If 10 and 11 went in and 12 was already listed, only
            // 10 and 11 come out, and pending is still untouched.
            for (pgid j = id; j < i; ++j) cache.erase(j);
            return corruptf("page %llu: in use and listed as free", static_cast<ull>(i));
        }
    }
    pgids& list = pending[tx];
    for (pgid i = id; i <= id + overflow; ++i) list.push_back(i);
    return Error();
}

Error freelist::freeable(pgid id, uint32_t overflow) const {
    for (pgid i = id; i <= id + overflow; ++i) {
        if (cache.count(i)) {
            return corruptf("page %llu: in use and listed as free", static_cast<ull>(i));
        }
    }
    return Error();
}

void freelist::release(txid tx) {
    // The map is ordered by transaction id, so the lists to release form a prefix.
    auto end = pending.begin();
    while (end != pending.end() && end->first <= tx) ++end;
    const pgids m = sortedPending(end);
    pending.erase(pending.begin(), end);
    if (m.empty()) return;
    // The cache needs no change: the ids only move from pending to free.
    pgids merged = merge(pgids(ids.begin(), ids.end()), m);
    ids.assign(merged.begin(), merged.end());
}

void freelist::rollback(txid tx) {
    auto it = pending.find(tx);
    if (it == pending.end()) return;
    // These pages are in use again and may be freed by a later transaction. Ids that tx took
    // through allocate are not returned here.
    for (pgid id : it->second) cache.erase(id);
    pending.erase(it);
}

Error freelist::read(const char* p, size_t ext, pgid hwm) {
    const pgid self = pageId(p);
    if (ext < pageHeaderSize)
        return corruptf("free-list page %llu: cut short", static_cast<ull>(self));
    uint64_t n = pageCount(p);
    size_t at = pageHeaderSize;
    // 0xFFFF is a marker, not a count: the real count fills the first eight bytes after the
    // header.
    if (n == 0xFFFF) {
        if (ext < pageHeaderSize + 8) {
            return corruptf("free-list page %llu: cut short", static_cast<ull>(self));
        }
        n = ld64(p + pageHeaderSize);
        at += 8;
    }
    // Dividing the space avoids the overflow that multiplying a damaged, huge count could cause.
    // With 24 bytes left, a count of 4 is refused.
    if (n > (ext - at) / sizeof(pgid)) {
        return corruptf("free-list page %llu: %llu ids do not fit in the page",
                        static_cast<ull>(self), static_cast<ull>(n));
    }
    pgids list(static_cast<size_t>(n));
    for (size_t i = 0; i < list.size(); ++i) list[i] = ld64(p + at + 8 * i);
    // Sorting puts duplicates side by side for the check below, and gives ids its required order.
    std::sort(list.begin(), list.end());
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] < 2 || list[i] >= hwm || (i > 0 && list[i] == list[i - 1])) {
            return corruptf("free-list page %llu: bad page id %llu", static_cast<ull>(self),
                            static_cast<ull>(list[i]));
        }
    }
    // Replaced only after every id has passed, so a failed read leaves the list as it was.
    ids.assign(list.begin(), list.end());
    reindex();
    return Error();
}

void freelist::write(char* p) const {
    st16(p + 8, static_cast<uint16_t>(pageFlags(p) | freelistPageFlag));
    const size_t n = count();
    if (n == 0) {
        st16(p + 10, 0);
    } else if (n < 0xFFFF) {
        st16(p + 10, static_cast<uint16_t>(n));
        // The buffer must have room for count() ids, which size() allows for with the same 0xFFFF
        // threshold.
        copyall(reinterpret_cast<pgid*>(p + pageHeaderSize), n);
    } else {
        st16(p + 10, 0xFFFF);
        st64(p + pageHeaderSize, n);
        copyall(reinterpret_cast<pgid*>(p + pageHeaderSize + 8), n);
    }
}

Error freelist::reload(const char* p, size_t ext, pgid hwm) {
    if (Error e = read(p, ext, hwm)) return e;
    PageSet pcache;
    for (const auto& [tx, list] : pending) pcache.insert(list.begin(), list.end());
    // The page may list pending ids as free; left in, they could be allocated before their
    // release.
    std::erase_if(ids, [&](pgid id) { return pcache.count(id) != 0; });
    reindex();
    return Error();
}

void freelist::reindex() {
    cache.clear();
    cache.reserve(count());
    cache.insert(ids.begin(), ids.end());
    for (const auto& [tx, list] : pending) cache.insert(list.begin(), list.end());
}

void mergepgids(pgid* dst, size_t n, const pgids& a, const pgids& b) {
    if (n < a.size() + b.size()) {
        stopf("mergepgids bad len %zu < %zu + %zu", n, a.size(), b.size());
    }
    if (a.empty()) {
        std::copy(b.begin(), b.end(), dst);
        return;
    }
    if (b.empty()) {
        std::copy(a.begin(), a.end(), dst);
        return;
    }
    const pgid *lead = a.data(), *leadEnd = a.data() + a.size();
    const pgid *follow = b.data(), *followEnd = b.data() + b.size();
    // From here on, lead is the slice with the smaller or equal head, so each round copies at
    // least one id.
    if (b[0] < a[0]) {
        std::swap(lead, follow);
        std::swap(leadEnd, followEnd);
    }
    pgid* out = dst;
    while (lead != leadEnd) {
        // Copies whole stretches at once. For 2, 3, 9 and 4, 5 it copies 2, 3, swaps roles, copies
        // 4, 5, and leaves 9 to the final copy.
        const pgid* k = std::upper_bound(lead, leadEnd, *follow);
        out = std::copy(lead, k, out);
        if (k == leadEnd) break;
        lead = follow;
        const pgid* le = followEnd;
        follow = k;
        followEnd = leadEnd;
        leadEnd = le;
    }
    std::copy(follow, followEnd, out);
}

pgids merge(const pgids& a, const pgids& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    pgids m(a.size() + b.size());
    mergepgids(m.data(), m.size(), a, b);
    return m;
}

}  // namespace vorn
