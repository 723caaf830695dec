// What the commands share: output that reports its own failure, and how a missing item
// and a damaged file are told apart.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "ctl/commands.h"

namespace vornctl {

inline std::string message(const vorn::Error& e) {
    return std::string(e.message());
}

// Writes to a stream and remembers the first failure, so a full disk or a closed
// pipe is reported instead of a truncated dump passing as complete.
class Output {
  public:
    explicit Output(std::FILE* f) : f_(f) {}
    void write(std::string_view s) {
        if (err_ == 0 && !s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size())
            err_ = errno ? errno : EIO;
    }
    std::string finish() {
        if (err_ == 0 && std::fflush(f_) != 0) err_ = errno ? errno : EIO;
        if (err_ != 0) return std::string("writing standard output: ") + std::strerror(err_);
        return "";
    }

  private:
    std::FILE* f_;
    int err_ = 0;
};

// The engine reports a damaged page once per transaction; a walk that ended early
// because of it must not pass as complete.
inline vorn::Error firstError(const vorn::Error& walk, vorn::Tx& tx) {
    if (walk) return walk;
    return tx.Err();
}

// A missing item has its own exit status; in a damaged file it is more likely the
// damage speaking, which is reported instead.
inline vorn::Error notFound(Context& c, vorn::Tx& tx, std::string text) {
    if (vorn::Error e = tx.Err()) return e;
    c.failStatus = kExitNotFound;
    return vorn::Error::make(std::move(text));
}

// walkBuckets, with the status of a missing bucket.
inline BucketWalk walk(Context& c, vorn::Tx& tx, std::span<const std::string> names, bool create) {
    BucketWalk w = walkBuckets(tx, names, create, c.args.hex);
    if (w.missing) c.failStatus = kExitNotFound;
    return w;
}

inline std::span<const std::string> allBut(const Names& n, size_t k) {
    return std::span<const std::string>(n).subspan(0, n.size() - k);
}

}  // namespace vornctl
