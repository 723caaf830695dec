// Resident memory of long reads.
#include <sys/mman.h>

#include "vorn/db.h"
#include "vorn/internal/vorn_unix.h"
#include "vorn/tx.h"

namespace vorn {

void Tx::ReleaseMappedPages() {
    // The transaction keeps the mapping in place: no remap can run until it ends.
    if (!db_ || !db_->mapping_->data()) return;
    (void)::madvise(const_cast<char*>(db_->mapping_->data()), db_->mapping_->size(), MADV_DONTNEED);
}

}  // namespace vorn
