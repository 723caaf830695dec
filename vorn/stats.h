// Statistics of transactions and of a database handle.
#pragma once

#include <cstdint>

namespace vorn {

// Counters of one transaction; times are nanoseconds.
struct TxStats {
    int64_t PageCount = 0;
    int64_t PageAlloc = 0;
    int64_t CursorCount = 0;
    int64_t NodeCount = 0;
    int64_t NodeDeref = 0;
    int64_t Rebalance = 0;
    int64_t RebalanceTime = 0;
    int64_t Split = 0;
    int64_t Spill = 0;
    int64_t PageKept = 0;     // nodes spilled onto the page they were read from, unchanged
    int64_t PageLaid = 0;     // big pairs' leaves written from the buffer their put made
    int64_t LeafDrop = 0;     // leaves of one pair freed by its delete without being read
    int64_t LeafDropRun = 0;  // of those, found beside the one before without a search
    int64_t PageRun = 0;      // single pages a commit took from its run of adjacent pages
    int64_t PageEarly = 0;    // pages written while the commit still made the rest
    int64_t SpillTime = 0;
    int64_t Write = 0;
    int64_t WriteTime = 0;

    // Adds each counter of other to this one.
    void add(const TxStats& other);
};

// Statistics of a handle, as of the last transaction that ended.
struct Stats {
    int64_t FreePageN = 0;
    int64_t PendingPageN = 0;
    int64_t FreeAlloc = 0;
    int64_t FreelistInuse = 0;
    int64_t TxN = 0;
    int64_t OpenTxN = 0;
    vorn::TxStats TxStats;
};

}  // namespace vorn
