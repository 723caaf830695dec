// The free-page list: pages that may be allocated now and pages still pending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "vorn/errors.h"
#include "vorn/internal/page.h"
#include "vorn/internal/pageset.h"

namespace vorn {

using pgids = std::vector<pgid>;
// Ascending; a deque because allocation keeps taking ids from the front.
using idlist = std::deque<pgid>;

struct freelist {
    idlist ids;                     // free now, ascending
    std::map<txid, pgids> pending;  // freed by that transaction, not yet reusable
    PageSet cache;                  // every id in ids and pending

    // Bytes a free-list page needs.
    size_t size() const;
    size_t count() const { return free_count() + pending_count(); }
    size_t free_count() const { return ids.size(); }
    size_t pending_count() const;
    // Every free and pending id, ascending, into dst (at least count() long).
    void copyall(pgid* dst, size_t n) const;
    // First id of n consecutive free pages, taken from the list; 0 when there is none.
    pgid allocate(int n);
    // Adds the n pages from first on, none of them free or pending, as free now.
    void giveBack(pgid first, size_t n);
    // Makes page id and its overflow pages pending under tx; stops on a double free.
    void free(txid tx, pgid id, uint32_t overflow);
    // A corrupt error naming the page when id or one of its overflow pages is already
    // free or pending (a damaged file), none when free() may take it.
    Error freeable(pgid id, uint32_t overflow) const;
    // freeable, then free when it gives no error: the same, with one look-up per page.
    Error freeIfFreeable(txid tx, pgid id, uint32_t overflow);
    // Frees the pending pages of every transaction id <= tx.
    void release(txid tx);
    // Forgets the pages transaction tx freed.
    void rollback(txid tx);
    // Loads ids from a free-list page of ext readable bytes. A corrupt error (naming the
    // page) when the ids leave the page or are not usable page ids below hwm.
    Error read(const char* p, size_t ext, pgid hwm);
    // Stores the free and pending ids into a free-list page buffer of size() bytes.
    void write(char* p) const;
    // read, then drops the ids that are pending.
    Error reload(const char* p, size_t ext, pgid hwm);
    void reindex();

  private:
    // The pending ids of the transactions before end, ascending.
    pgids sortedPending(std::map<txid, pgids>::const_iterator end) const;
};

// Sorted merge of a and b into dst (at least |a| + |b| long); equal ids are all kept.
void mergepgids(pgid* dst, size_t n, const pgids& a, const pgids& b);
// a merged with b, ascending.
pgids merge(const pgids& a, const pgids& b);

}  // namespace vorn
