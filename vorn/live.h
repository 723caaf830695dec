// Reading a file that another program holds: no lock, every batch of reads verified.
//
// A live handle (Options::Live) never locks, never writes and never maps the file; it reads
// pages with pread into buffers of the transaction, so a file that shrinks or goes away
// under it gives short reads (taken as "the state moved", then as damage once a verified
// state shows them), never a fault. What it read is trusted only once DB::Verify says the
// state still stood when the reads were done; see vorn/live.cpp for the rule.
//
// Threads: none started.
#pragma once

#include <chrono>
#include <functional>

#include "vorn/db.h"
#include "vorn/errors.h"
#include "vorn/examine.h"
#include "vorn/tx.h"

namespace vorn {

// How many times a batch is read again before the reader gives up on a file that changes
// faster than it can be read.
constexpr int LiveTries = 50;

// Runs fn in a read-only transaction of db (View) until a run is verified, at most tries
// times, each from the newest state: fn's error from the verified run, else ErrStateMoved.
// fn must keep nothing of a run that failed (each run starts afresh). runs, when given,
// is set to the runs made. For a handle that holds its lock this is one View.
Error ViewVerified(DB& db, const std::function<Error(Tx&)>& fn, int tries = LiveTries,
                   int* runs = nullptr);

// Watches a live handle's file for commits: inotify on the file where the system gives
// it, else a poll of the meta pages every 250 ms (and every second with inotify, for an
// event missed). Threads: none; check() is called from the caller's loop.
class LiveWatch {
  public:
    explicit LiveWatch(DB& db);
    ~LiveWatch();
    LiveWatch(const LiveWatch&) = delete;
    LiveWatch& operator=(const LiveWatch&) = delete;

    struct Seen {
        bool changed = false;  // a new state, or the file moved, since the last check
        uint64_t txid = 0;     // the newest state (the last one known when unreadable)
        DB::Place where = DB::Place::Same;
        Error err;  // the meta pages could not be read (a truncated file, say)
    };
    // Looks when inotify says the file changed or the poll period has passed; nothing
    // changed otherwise. force looks at once.
    Seen check(std::chrono::steady_clock::time_point now, bool force = false);
    // The file descriptor inotify reports on, -1 without; the caller may wait on it.
    int fd() const { return fd_; }
    bool usesInotify() const { return fd_ >= 0; }
    // How long a caller's loop may wait between checks.
    std::chrono::milliseconds period() const;
    // The time of the file's last change (its modification time), as the clock of the
    // system; for "2 s ago".
    std::chrono::system_clock::time_point lastChange() const { return mtime_; }

  private:
    DB& db_;
    int fd_ = -1;
    uint64_t txid_ = 0;
    DB::Place where_ = DB::Place::Same;
    std::chrono::steady_clock::time_point last_{};
    std::chrono::system_clock::time_point mtime_{};
};

// The figures and findings of one verified state of a live handle's file, as Inspect
// gives them for a file at rest; tries and runs as for ViewVerified. The state is copied
// whole (its high-water mark of pages) before it is checked. A state that kept moving
// gives ErrStateMoved, a file that could not be read the error; the inspection is then
// empty.
Result<Inspection> InspectLive(DB& db, int tries = LiveTries, int* runs = nullptr);

}  // namespace vorn
