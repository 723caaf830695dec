// Error values of the engine.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// An error or none. Fixed error values (ErrTimeout, ...) are singletons compared by
// identity; errors made by errorf() carry their own text and equal only themselves;
// a damaged-page error (corruptf) has its own text but compares equal to ErrCorrupt.
// A returned error must be looked at: drop one only with a (void) cast and the reason.
class [[nodiscard]] Error {
  public:
    Error() = default;  // none

    explicit operator bool() const { return rep_ != nullptr; }
    bool ok() const { return rep_ == nullptr; }
    // The message text; "" for none.
    std::string_view message() const { return rep_ ? std::string_view(rep_->message) : ""; }

    // Identity of the kind: two fixed values are equal only when they are the same value.
    friend bool operator==(const Error& a, const Error& b) { return a.kind() == b.kind(); }

    // A fixed value with this message (for the engine's own table of errors).
    static Error fixed(std::string message);
    // An error of the given kind with its own message.
    static Error withKind(const Error& kind, std::string message);
    // An error with its own message and its own identity.
    static Error make(std::string message);

  private:
    struct Rep {
        std::string message;
        const Rep* kind;  // the fixed value this error counts as; itself otherwise
    };
    const void* kind() const { return rep_ ? static_cast<const void*>(rep_->kind) : nullptr; }
    std::shared_ptr<const Rep> rep_;
};

// printf-style formatting into a string.
std::string vformat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// printf-style formatting of an error's message.
Error errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A damaged page: the message names the page; compares equal to ErrCorrupt.
Error corruptf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The operating system's error for errno value e, with its usual text.
Error osError(int e);

extern const Error ErrDatabaseNotOpen;
extern const Error ErrDatabaseReadOnly;
extern const Error ErrInvalid;
extern const Error ErrVersionMismatch;
extern const Error ErrChecksum;
extern const Error ErrTimeout;
// A live handle's read met a newer commit: what it read is thrown away, read again.
extern const Error ErrStateMoved;
extern const Error ErrTxClosed;
extern const Error ErrTxNotWritable;
extern const Error ErrBucketNotFound;
extern const Error ErrBucketExists;
extern const Error ErrBucketNameRequired;
extern const Error ErrKeyRequired;
extern const Error ErrKeyTooLarge;
extern const Error ErrValueTooLarge;
extern const Error ErrIncompatibleValue;
// CreateBucket past MaxBucketNesting levels (vorn/limits.h).
extern const Error ErrBucketTooDeep;
// Damaged file content found while reading ("database file is damaged").
extern const Error ErrCorrupt;

// A value beside an error. With an error set the value means only what the operation
// says (a write's bytes done); like Error, a returned Result must be looked at.
template <class T>
struct [[nodiscard]] Result {
    T value{};
    Error err;
};

}  // namespace vorn
