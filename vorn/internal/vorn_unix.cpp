/*
 * Wraps the system calls a database file needs and turns their failures into Error or Result
 * values. A File owns one descriptor: an open or create call fills it, reads and writes go through
 * it at explicit offsets, and close or the destructor gives it up. Locking and mapping borrow that
 * descriptor, and a Mapping holds its own range until it is unmapped. The transfer loops carry on
 * after short transfers and interrupted calls, so a caller sees either the full length or an error
 * with the count reached. The functions bundled by fileOps keep using the File they were made
 * from.
 */
#include "vorn/internal/vorn_unix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace vorn {

File::~File() {
    (void)close();  // nobody to tell; callers that care close first
}

Error File::open(const std::string& path, bool readOnly, uint32_t mode) {
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) return errorf("open %s: %s", path.c_str(), std::strerror(errno));
    fd_ = fd;
    return Error();
}

Error File::openExisting(const std::string& path, bool readOnly, bool& missing) {
    missing = false;
    int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT also covers a missing folder along the path, so that too comes back as missing
        // without an error.
        if (errno == ENOENT) {
            missing = true;
            return Error();
        }
        return errorf("open %s: %s", path.c_str(), std::strerror(errno));
    }
    fd_ = fd;
    return Error();
}

Error File::openForLooking(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    // Only the owner (or a privileged user) may ask for O_NOATIME.
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errorf("open %s: %s", path.c_str(), std::strerror(errno));
    fd_ = fd;
    return Error();
}

Error File::createExclusive(const std::string& path, uint32_t mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return osError(errno);
    fd_ = fd;
    return Error();
}

bool File::isAt(const std::string& path) const {
    struct stat mine {
    }, named{};
    if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    // Inode numbers are unique within one device, so both must match. stat follows symbolic links,
    // so a link leading to this file counts as naming it.
    return mine.st_nlink > 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

uint64_t File::linkCount() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 1;
    return static_cast<uint64_t>(st.st_nlink);
}

uint32_t File::permissions() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0600;
    return static_cast<uint32_t>(st.st_mode & 07777);
}

Error File::close() {
    if (fd_ < 0) return Error();
    int fd = fd_;
    // Forgotten before the call: Linux frees the descriptor number even when close reports an
    // error, and a second close could hit a file another thread has opened since.
    fd_ = -1;
    if (::close(fd) != 0) return osError(errno);
    return Error();
}

Result<int64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {0, osError(errno)};
    return {static_cast<int64_t>(st.st_size), Error()};
}

Result<size_t> File::writeAt(const char* data, size_t n, int64_t offset) const {
    size_t done = 0;
    while (done < n) {
        // A short write resumes behind what went out: with n 10000 and 4096 written, the next call
        // sends 5904 bytes to offset + 4096.
        ssize_t w = ::pwrite(fd_, data + done, n - done, offset + static_cast<int64_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return {done, osError(errno)};
        }
        if (w == 0) return {done, errorf("short write")};
        done += static_cast<size_t>(w);
    }
    return {done, Error()};
}

Result<size_t> File::writevAt(std::span<const std::pair<const char*, size_t>> parts,
                              int64_t offset) const {
    // A private copy, because the loop below edits the entries after a partial write. The
    // const_cast is sound since pwritev just reads the bytes.
    std::vector<iovec> iov;
    iov.reserve(parts.size());
    size_t total = 0;
    for (const auto& [data, n] : parts) {
        iov.push_back(iovec{const_cast<char*>(data), n});
        total += n;
    }
    size_t done = 0, first = 0;
    while (done < total) {
        // The system refuses more than IOV_MAX entries in one call, so longer lists go out in
        // several rounds.
        const int cnt = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        ssize_t w = ::pwritev(fd_, iov.data() + first, cnt, offset + static_cast<int64_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return {done, osError(errno)};
        }
        if (w == 0) return {done, errorf("short write")};
        done += static_cast<size_t>(w);
        // Skip what went out; a part written in part continues from where it stopped.
        auto left = static_cast<size_t>(w);
        // With parts of 100, 50 and 200 bytes and 120 written, the first is skipped, left becomes
        // 20, and the second continues at its byte 20 with 30 to go.
        while (first < iov.size() && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (left > 0) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return {done, Error()};
}

Result<size_t> File::readAt(char* data, size_t n, int64_t offset) const {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, data + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return {done, osError(errno)};
        }
        // The file ended before n bytes; the count tells how many bytes of data were filled.
        if (r == 0) return {done, errorf("EOF")};
        done += static_cast<size_t>(r);
    }
    return {done, Error()};
}

Error File::truncate(int64_t size) const {
    if (::ftruncate(fd_, size) != 0) return osError(errno);
    return Error();
}

Error File::fsync() const {
    if (::fsync(fd_) != 0) return osError(errno);
    return Error();
}

Error flock(const File& f, bool exclusive, std::chrono::nanoseconds timeout) {
    // Without LOCK_NB the call could block inside the kernel, past any timeout.
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto start = std::chrono::steady_clock::now();
    for (bool firstTry = true;; firstTry = false) {
        // The first attempt is made whatever the timeout. With 120 ms, tries fall at about 0, 50
        // and 100 ms, and ErrTimeout comes at about 150.
        if (!firstTry && timeout.count() > 0 &&
            std::chrono::steady_clock::now() - start > timeout) {
            return ErrTimeout;
        }
        if (::flock(f.fd(), op) == 0) return Error();
        if (errno != EWOULDBLOCK && errno != EINTR) return osError(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Error funlock(const File& f) {
    if (::flock(f.fd(), LOCK_UN) != 0) return osError(errno);
    return Error();
}

Error Mapping::map(const File& f, size_t size, int flags) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | flags, f.fd(), 0);
    if (p == MAP_FAILED) return osError(errno);
    // Recorded before madvise, so that unmap still releases the range when the advice fails.
    data_ = static_cast<const char*>(p);
    size_ = size;
    if (::madvise(p, size, MADV_RANDOM) != 0) return errorf("madvise: %s", std::strerror(errno));
    return Error();
}

Error Mapping::unmap() {
    if (data_ == nullptr) return Error();
    void* p = const_cast<char*>(data_);
    size_t n = size_;
    data_ = nullptr;
    size_ = 0;
    if (::munmap(p, n) != 0) return osError(errno);
    return Error();
}

Error renameFile(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        if (::rename(from.c_str(), to.c_str()) != 0) return osError(errno);
        return Error();
    }
    // The kernel checks for an existing target and renames in one step; a separate check would
    // leave a gap in which another process could create it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Error();
    }
    if (errno != EINVAL && errno != ENOSYS) return osError(errno);
    // A file system without the flag: a second name, which never replaces, then the
    // first one removed.
    if (::link(from.c_str(), to.c_str()) != 0) return osError(errno);
    ::unlink(from.c_str());
    return Error();
}

Error syncDir(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return osError(errno);
    const int r = ::fsync(fd);
    // Saved because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; their names are as durable as they get.
    if (r != 0 && e != EINVAL) return osError(e);
    return Error();
}

bool isExistsError(const Error& e) {
    // Compares the whole message, so an error with a prefix such as "open %s: " does not match.
    return e && e.message() == std::strerror(EEXIST);
}

int osPageSize() {
    return static_cast<int>(::sysconf(_SC_PAGESIZE));
}

FileOps fileOps(const File& file) {
    // The lambdas hold this pointer, so file must outlive every copy of ops. They read its
    // descriptor at each call, not now.
    const File* f = &file;
    FileOps ops;
    ops.writeAt = [f](const char* d, size_t n, int64_t off) { return f->writeAt(d, n, off); };
    ops.writevAt = [f](WriteParts parts, int64_t off) { return f->writevAt(parts, off); };
    ops.fdatasync = [f] { return f->fdatasync(); };
    ops.fsync = [f] { return f->fsync(); };
    ops.truncate = [f](int64_t size) { return f->truncate(size); };
    ops.rename = renameFile;
    ops.syncDir = syncDir;
    return ops;
}

}  // namespace vorn
