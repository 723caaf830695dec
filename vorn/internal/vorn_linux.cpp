/*
 * Syncs file data, reporting failure, and starts early writeback of a range, whose result is
 * dropped and which promises no durability.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vorn/internal/vorn_unix.h"

namespace vorn {

Error File::fdatasync() const {
    if (::fdatasync(fd_) != 0) return osError(errno);
    return Error();
}

void File::startWriteback(int64_t off, int64_t len) const {
    ::sync_file_range(fd_, off, len, SYNC_FILE_RANGE_WRITE);
}

}  // namespace vorn
