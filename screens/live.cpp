/*
 * Compares the rows just drawn with those drawn for an earlier transaction and marks the ones that
 * differ for kMarkFor. rowsDrawn alone changes the snapshot and the marks; marked and marksShowing
 * only read them, against the time the caller passes in.
 */
#include "screens/live.h"

#include <algorithm>

LiveFollow::LiveFollow(vorn::DB& db) : watch_(std::make_unique<vorn::LiveWatch>(db)) {}

vorn::LiveWatch::Seen LiveFollow::look(SteadyTime now, bool force) {
    return watch_->check(now, force);
}

std::string LiveFollow::header(uint64_t txid, WallTime now) const {
    std::string s = "(live \u00b7 tx " + std::to_string(txid) + " \u00b7 ";
    if (!following_) return s + "paused)";
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - watch_->lastChange());
    // The wall clock can be set back, so a negative age counts as 0. 119 gives "119 s ago", 120
    // gives "2 min ago".
    const long n = std::max<long>(0, static_cast<long>(ago.count()));
    if (n < 120) return s + std::to_string(n) + " s ago)";
    if (n < 7200) return s + std::to_string(n / 60) + " min ago)";
    return s + std::to_string(n / 3600) + " h ago)";
}

void LiveFollow::rowsDrawn(const std::vector<TreeRow>& rows, uint64_t txid, bool full,
                           SteadyTime now) {
    std::map<Path, Seen> seen;
    for (const TreeRow& r : rows) seen[r.path] = Seen{r.bucket, r.expanded, r.val, r.valSize};
    if (txid != 0 && drawnTx_ != 0 && txid != drawnTx_) {
        // A row is new when it was not drawn before, unless it only came into view at the
        // bottom of a full screen (a row drawn before comes after it when it is new).
        bool olderBelow = false;
        // Goes from the bottom up so that olderBelow is known at each row. After A, B, C on a full
        // screen, A, X, B marks X, while B, C, D leaves D unmarked, as it may just have scrolled
        // in.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            auto was = drawn_.find(it->path);
            if (was == drawn_.end()) {
                if (olderBelow || !drawnFull_) marks_[it->path] = now;
                continue;
            }
            olderBelow = true;
            if (!(was->second == seen[it->path])) marks_[it->path] = now;
        }
    }
    if (txid != 0) {
        drawnTx_ = txid;
        drawnFull_ = full;
        drawn_ = std::move(seen);
    }
    for (auto it = marks_.begin(); it != marks_.end();) {
        it = now - it->second >= kMarkFor ? marks_.erase(it) : std::next(it);
    }
}

bool LiveFollow::marked(const Path& p, SteadyTime now) const {
    auto it = marks_.find(p);
    return it != marks_.end() && now - it->second < kMarkFor;
}

bool LiveFollow::marksShowing(SteadyTime now) const {
    return std::any_of(marks_.begin(), marks_.end(),
                       [&](const auto& m) { return now - m.second < kMarkFor; });
}
