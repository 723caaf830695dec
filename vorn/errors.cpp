/*
 * Builds each error as a shared record whose kind pointer decides equality. The printf-style
 * makers format their text through vformat, then either give the record its own identity or borrow
 * that of ErrCorrupt. The fixed values are built during static initialization, so initializers in
 * other source files can't count on them being set.
 */
#include "vorn/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vorn/limits.h"

namespace vorn {

Error Error::fixed(std::string message) {
    auto rep = std::make_shared<Rep>();
    rep->message = std::move(message);
    // A raw pointer, since an owning one to itself would keep the record from ever being freed.
    rep->kind = rep.get();
    Error e;
    e.rep_ = std::move(rep);
    return e;
}

Error Error::withKind(const Error& kind, std::string message) {
    auto rep = std::make_shared<Rep>();
    rep->message = std::move(message);
    // Copying the kind's own kind keeps chains flat: an error made from a corruptf() result still
    // equals ErrCorrupt. The pointer doesn't keep that record alive, so the kind must outlive this
    // error. A kind of none leaves the error standing for itself.
    rep->kind = kind.rep_ ? kind.rep_->kind : rep.get();
    Error e;
    e.rep_ = std::move(rep);
    return e;
}

Error Error::make(std::string message) {
    return fixed(std::move(message));
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // Measuring uses up a va_list, so it runs on a copy and leaves ap for the real pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return fmt;
    // One extra byte for the terminator: "page %d" with 12 gives n = 7, a buffer of 8 and a string
    // of 7.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

Error errorf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return Error::make(std::move(s));
}

Error corruptf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return Error::withKind(ErrCorrupt, std::move(s));
}

Error osError(int e) {
    // Each call makes a new identity, so two errors for the same e compare unequal.
    return Error::make(std::strerror(e));
}

const Error ErrDatabaseNotOpen = Error::fixed("database not open");
const Error ErrDatabaseReadOnly = Error::fixed("database is in read-only mode");
const Error ErrInvalid = Error::fixed("invalid database");
const Error ErrVersionMismatch = Error::fixed("version mismatch");
const Error ErrChecksum = Error::fixed("checksum error");
const Error ErrTimeout = Error::fixed("timeout");
const Error ErrStateMoved = Error::fixed("the file changed while it was read");
const Error ErrTxClosed = Error::fixed("tx closed");
const Error ErrTxNotWritable = Error::fixed("tx not writable");
const Error ErrBucketNotFound = Error::fixed("bucket not found");
const Error ErrBucketExists = Error::fixed("bucket already exists");
const Error ErrBucketNameRequired = Error::fixed("bucket name required");
const Error ErrKeyRequired = Error::fixed("key required");
const Error ErrKeyTooLarge = Error::fixed("key too large");
const Error ErrValueTooLarge = Error::fixed("value too large");
const Error ErrIncompatibleValue = Error::fixed("incompatible value");
const Error ErrBucketTooDeep =
    Error::fixed("buckets nest at most " + std::to_string(MaxBucketNesting) + " levels");
const Error ErrCorrupt = Error::fixed("database file is damaged");

}  // namespace vorn
