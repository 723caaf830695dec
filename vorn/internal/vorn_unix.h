// The operating-system layer: file, advisory lock, mapping, data sync.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorn/db.h"
#include "vorn/errors.h"

namespace vorn {

// An open file descriptor, closed with the object.
class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens (creating with mode when missing) for reading, or reading and writing.
    Error open(const std::string& path, bool readOnly, uint32_t mode);
    // Opens an existing file; missing is set, and no error given, when there is none.
    Error openExisting(const std::string& path, bool readOnly, bool& missing);
    // Opens an existing file for reading only, leaving its access time alone where the
    // system lets this user (O_NOATIME); the system's error otherwise.
    Error openForLooking(const std::string& path);
    // Creates path for reading and writing; EEXIST when something is there already.
    Error createExclusive(const std::string& path, uint32_t mode);
    // Whether path still names this open file (it may have been replaced or removed).
    bool isAt(const std::string& path) const;
    // How many names the open file has; 1 when that cannot be read.
    uint64_t linkCount() const;
    // The permission bits of the open file; 0600 when they cannot be read.
    uint32_t permissions() const;
    // Closes the descriptor; the operating system's error, none when not open.
    Error close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    Result<int64_t> size() const;
    Result<size_t> writeAt(const char* data, size_t n, int64_t offset) const;
    // Writes the parts one after another from offset, in as few calls as the system
    // allows; the bytes written, with the system's error when it stopped early.
    Result<size_t> writevAt(std::span<const std::pair<const char*, size_t>> parts,
                            int64_t offset) const;
    Result<size_t> readAt(char* data, size_t n, int64_t offset) const;
    Error truncate(int64_t size) const;
    Error fsync() const;
    Error fdatasync() const;
    // Asks the system to start writing the dirty pages of the range to the device, without
    // waiting; a hint only, durability still comes from fdatasync.
    void startWriteback(int64_t off, int64_t len) const;

  private:
    int fd_ = -1;
};

// Takes the advisory whole-file lock, exclusive or shared, retrying every 50 ms until
// timeout has passed (no limit when timeout <= 0); ErrTimeout or the system's error.
Error flock(const File& f, bool exclusive, std::chrono::nanoseconds timeout);
// Releases the lock.
Error funlock(const File& f);

// A read-only shared mapping of a file from offset 0, unmapped with the object.
class Mapping {
  public:
    Mapping() = default;
    ~Mapping() { (void)unmap(); }  // nobody to tell; the range is gone either way
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Maps size bytes with PROT_READ and MAP_SHARED | flags, then advises random access.
    // The system's error, or "madvise: %s" (the range stays mapped).
    Error map(const File& f, size_t size, int flags);
    // Unmaps when mapped; the range is forgotten whether or not that failed.
    Error unmap();
    const char* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// Renames from to to, in one step. Without replace, an existing to is left alone and the
// error says "file exists".
Error renameFile(const std::string& from, const std::string& to, bool replace);
// Makes the names in folder dir durable (fsync of the folder).
Error syncDir(const std::string& dir);

// The real operations on file, as a handle has them (FileOps, in vorn/db.h).
FileOps fileOps(const File& file);
// True for the error renameFile gives when to exists and replace is false.
bool isExistsError(const Error& e);

// The operating system's page size.
int osPageSize();

}  // namespace vorn
