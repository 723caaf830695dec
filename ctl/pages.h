// A read-only walk over the pages of a Vorn file, straight from its bytes: the figures
// of `info` and the checks the engine's own does not make (key order, element bounds).
// Every offset read from the file is bounds-checked, so a damaged file gives
// violations, never a crash or an endless walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornctl {

struct PageStats {
    uint32_t pageSize = 0;
    uint64_t txid = 0;
    uint64_t highWater = 0;  // meta pgid: first page id past the pages in use
    uint64_t rootPage = 0;
    uint64_t freelistPage = 0;
    uint64_t fileSize = 0;

    uint64_t freePages = 0;      // ids on the free list (a commit stores pending ones there)
    uint64_t freelistPages = 0;  // pages the free list itself occupies
    uint64_t branchPages = 0;
    uint64_t leafPages = 0;
    uint64_t overflowPages = 0;  // further pages of multi-page branch and leaf pages
    uint64_t unreachablePages = 0;

    uint64_t buckets = 0;  // every bucket at every level
    uint64_t inlineBuckets = 0;
    uint64_t pairs = 0;
    uint64_t keyBytes = 0;  // keys of pairs and names of buckets
    uint64_t valueBytes = 0;
    uint64_t treeDepth = 0;     // most page levels of one bucket's B+tree
    uint64_t nestingDepth = 0;  // most bucket levels below the top (1: a top-level bucket)

    uint64_t usedBytes = 0;   // header, elements, keys and values in branch and leaf pages
    uint64_t pagedBytes = 0;  // size of those pages
};

struct PageWalk {
    PageStats stats;
    std::vector<std::string> violations;  // in the order found; capped, with a last line
                                          // telling how many more there were
    std::string error;                    // the file could not be walked at all
};

// Walks the file at path as of its current meta page.
PageWalk walkPages(const std::string& path);

// The 64-bit FNV-1a hash, as the meta checksum uses it.
uint64_t fnv1a64(const unsigned char* p, size_t n);

}  // namespace vornctl
