#include "model/filter.h"

#include <algorithm>
#include <cstdlib>

#include "model/window.h"
#include "vorn/vorn.h"

TreeFilter::TreeFilter(vorn::DB& db, SearchQuery q, std::string text)
    : db_(db), q_(std::move(q)), text_(std::move(text)) {
    search_ = std::make_unique<Searcher>(db_, q_, Path{}, true);
}

size_t TreeFilter::indexOf(const Path& path) const {
    auto it = index_.find(path);
    return it == index_.end() ? npos : it->second;
}

void TreeFilter::add(const Path& match) {
    // Matches come in display order, a bucket's own row before everything in it: its
    // buckets are either shown already or go right before it.
    for (size_t n = 1; n < match.size(); ++n) {
        Path up(match.begin(), match.begin() + static_cast<long>(n));
        if (index_.count(up)) continue;
        index_.emplace(up, rows_.size());
        rows_.push_back({std::move(up), true, false});
    }
    bool bucket = false;
    (void)db_.View([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = tx.Bucket(match[0]);
        for (size_t i = 1; b && i < match.size(); ++i) b = b->SubBucket(match[i]);
        bucket = b != nullptr;
        return {};
    });
    ++matches_;
    if (auto it = index_.find(match); it != index_.end()) {
        rows_[it->second].match = true;
        return;
    }
    index_.emplace(match, rows_.size());
    rows_.push_back({match, bucket, true});
}

bool TreeFilter::step(uint64_t budget) {
    if (done_) return false;
    uint64_t spent = 0;
    while (spent < budget) {
        const uint64_t before = search_->itemsSeen();
        const Searcher::Status st = search_->step(budget - spent);
        spent += std::max<uint64_t>(1, search_->itemsSeen() - before);
        if (st == Searcher::Status::Running) {
            // Past the end of the tree: the rest of the round leads back to the match
            // started from, found already.
            if (search_->wrapped()) {
                done_ = true;
                return false;
            }
            // The search spent what it was given (keys passed over count, though only the
            // items looked at are in itemsSeen).
            return true;
        }
        if (st == Searcher::Status::Failed) err_ = search_->error();
        if (st != Searcher::Status::Found || search_->wrapped()) {
            done_ = true;
            return false;
        }
        const Path m = search_->match();
        add(m);
        if (rows_.size() >= kMaxRows) {
            full_ = done_ = true;
            return false;
        }
        // On from the match, round to it: a match past the end ends the walk.
        search_ = std::make_unique<Searcher>(db_, q_, m, true);
    }
    return true;
}

// The window's moves over the filter's rows.

Path TreeWindow::filteredStep(const Path& from, long n, bool adjacent, long* moved) {
    if (moved) *moved = 0;
    const TreeFilter& f = *filter_;
    if (f.size() == 0) return {};
    if (from.empty() && adjacent) return f.at(n > 0 ? 0 : f.size() - 1).path;
    const size_t i = f.indexOf(from);
    if (i == TreeFilter::npos) return adjacent ? Path{} : filteredSpot(from);
    const long last = static_cast<long>(f.size()) - 1;
    long to = static_cast<long>(i) + n;
    if (adjacent && (to < 0 || to > last)) return {};
    to = std::clamp(to, 0L, last);
    if (moved) *moved = std::labs(to - static_cast<long>(i));
    return f.at(static_cast<size_t>(to)).path;
}

Path TreeWindow::filteredSpot(const Path& path) {
    const TreeFilter& f = *filter_;
    if (f.size() == 0) return {};
    if (path.empty()) return f.at(f.size() - 1).path;
    for (size_t n = path.size(); n > 0; --n) {
        const Path up(path.begin(), path.begin() + static_cast<long>(n));
        if (f.indexOf(up) != TreeFilter::npos) return up;
    }
    return f.at(0).path;
}

std::vector<TreeRow> TreeWindow::filteredRows(const Path& from, size_t n, size_t valueLimit) {
    std::vector<TreeRow> out;
    const TreeFilter& f = *filter_;
    size_t i = f.indexOf(from);
    if (i == TreeFilter::npos) i = 0;
    (void)db_.View([&](vorn::Tx& tx) -> vorn::Error {
        for (; i < f.size() && out.size() < n; ++i) {
            const TreeFilter::Row& r = f.at(i);
            TreeRow row;
            row.path = r.path;
            row.bucket = r.bucket;
            row.expanded = r.bucket;
            if (!r.bucket && !r.path.empty()) {
                // A pair of the top level is read from the top level itself.
                vorn::Bucket* b = r.path.size() >= 2 ? tx.Bucket(r.path[0]) : nullptr;
                for (size_t k = 1; b && k + 1 < r.path.size(); ++k) b = b->SubBucket(r.path[k]);
                const vorn::Bytes v = r.path.size() == 1 ? tx.Get(r.path[0])
                                      : b                ? b->Get(r.path.back())
                                                         : vorn::Bytes();
                if (!v.isNull()) {
                    row.valSize = v.size();
                    row.val = std::string(v.view().substr(0, valueLimit));
                }
            }
            out.push_back(std::move(row));
        }
        return {};
    });
    return out;
}
