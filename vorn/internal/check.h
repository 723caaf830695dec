// The engine's one checker of a file state, shared by Tx::Check, the check before the
// first write and the inspection of raw files; and the choice of the current meta page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vorn/examine.h"
#include "vorn/internal/page.h"

namespace vorn {

// Page sizes a file may declare; anything else is taken as damage.
bool usablePageSize(uint64_t p);
// The page size of a file whose first n bytes are at first: its page 0 record's when that
// validates, else the system's.
int filePageSize(const char* first, size_t n);

// Why record m cannot be the state of a file of fileSize bytes in pages of P bytes
// (it fails validation, or its page ids do not fit); empty when it can.
std::string metaUnfit(const meta& m, uint64_t P, uint64_t fileSize);

// The current meta record of two: the newer one that fits, else the older.
struct MetaChoice {
    int current = -1;  // 0 or 1; -1 when neither fits
    // The newer record passes its checksum but does not fit the file: the older state is
    // current, and the file must not be written (the next commit would overwrite the only
    // record naming the newer pages). Empty otherwise.
    std::string newerOutside;
};
MetaChoice chooseMeta(const meta& m0, const meta& m1, uint64_t P, uint64_t fileSize);

// One state to check: the readable bytes of the file from offset 0 and its meta record.
struct CheckState {
    const char* data = nullptr;
    uint64_t readable = 0;  // bytes at data that may be read
    uint64_t P = 0;
    meta m;
    // The writer's free and pending ids; null to read them from the free-list page.
    const std::vector<pgid>* freeIds = nullptr;
    // Called after every releaseEvery bytes of pages walked, when set: the caller may let
    // go of the pages read so far (they may still be read again).
    std::function<void()> release;
    uint64_t releaseEvery = 64 << 20;
    // Told the pages reached so far every few thousand, when set; false stops the walk.
    std::function<bool(uint64_t)> progress;
};

struct CheckResult {
    Figures figures;
    std::vector<Finding> findings;
    bool stopped = false;  // the progress callback stopped the walk: findings are partial
};

// Every finding about the state, problems and warnings. Walks with an explicit stack,
// so nesting costs no call depth; never reads outside [data, data + readable).
CheckResult checkState(const CheckState& s);

class Tx;
// The full check of the state tx sees, figures and findings (tx_check.cpp).
CheckResult checkTx(Tx& tx);

}  // namespace vorn
