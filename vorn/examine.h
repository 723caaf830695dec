// Inspection of a Vorn file from its raw bytes, without opening it as a database: the
// figures of the file and every problem the engine's checker finds, also in files that
// Open refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Figures of one state of a file, as far as its pages could be read.
struct Figures {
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

struct Finding {
    // A warning is harmless to reading the current state (it is still damage).
    enum class Severity { Problem, Warning };
    Severity severity = Severity::Problem;
    std::string text;  // one line, naming the page
};

struct Inspection {
    Figures figures;
    std::vector<Finding> findings;  // in the order found; a long list ends in a line
                                    // telling how many more there were
    std::string error;  // no state of the file could be walked; findings may still say why

    size_t problems() const;
    size_t warnings() const;
};

// Reads the file at path as the engine would open it (the same choice of meta page) and
// checks that state in full. Takes no lock and never writes; whatever the file holds,
// reads stay inside it.
Inspection Inspect(const std::string& path);

}  // namespace vorn
