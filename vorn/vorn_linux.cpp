/*
 * Flushes the file's data through the system call, reporting failure as an errno-based Error.
 */
#include <unistd.h>

#include <cerrno>

#include "vorn/vorn_unix.h"

namespace vorn {

Error File::fdatasync() const {
    if (::fdatasync(fd_) != 0) return osError(errno);
    return Error();
}

}  // namespace vorn
