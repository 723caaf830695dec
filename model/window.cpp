// The windowed tree: every question is answered by reading the file in a short read-only
// transaction, so the cost of a key depends on the screen and the depth of the tree.
#include "model/window.h"

#include <algorithm>
#include <tuple>

#include "vorn/vorn.h"

namespace {

using Clock = std::chrono::steady_clock;

// p must hold at least one name. The parent of a top-level item is the empty path.
Path parentOf(const Path& p) {
    return Path(p.begin(), p.end() - 1);
}

Path child(Path p, std::string_view name) {
    p.emplace_back(name);
    return p;
}

// A path starts with itself, so callers that clear or move a subtree include its top bucket.
bool startsWith(const Path& p, const Path& prefix) {
    return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

const vorn::Error& errBucketNotFound() {
    static const vorn::Error e = vorn::Error::make("Bucket Not Found");
    return e;
}

}  // namespace

// The reads of one transaction.
class TreeWindow::Reader {
  public:
    // Lives for one transaction. Buckets and bytes obtained through tx must not outlast it, which
    // is why the methods hand out copied paths and strings. What it learns on the way, such as
    // counts and damage, is kept in the window.
    Reader(TreeWindow& w, vorn::Tx& tx) : w_(w), tx_(tx) {}

    // The bucket named by the first n names of p; null when one is missing.
    vorn::Bucket* open(const Path& p, size_t n) {
        // n may be at most p.size(). With p = {a, b, k}, n = 2 opens the holder b and n = 3 would
        // try k as a bucket.
        if (n == 0 || p.empty()) return nullptr;
        vorn::Bucket* b = tx_.Bucket(p[0]);
        for (size_t i = 1; b && i < n; ++i) b = b->SubBucket(p[i]);
        return b;
    }

    ItemKind kind(const Path& p) {
        if (p.empty()) return ItemKind::None;
        if (p.size() == 1) return topKind(p[0]);
        vorn::Bucket* h = open(p, p.size() - 1);
        if (!h) return ItemKind::None;
        if (h->SubBucket(p.back())) return ItemKind::Bucket;
        if (!h->Get(p.back()).isNull()) return ItemKind::Pair;
        return ItemKind::None;
    }

    // The nested bucket names of the bucket at p (counted whole when not yet known).
    const std::vector<std::string>* names(const Path& p) {
        // A bucket whose pages are damaged is not counted again until a reload: every row
        // near it would walk it once more.
        if (w_.failed_.count(p)) return nullptr;
        Census& c = w_.census_[p];
        if (!c.count.done && w_.db_.Live()) {
            // Counted between keys, by key: a whole walk in one batch would not stand
            // beside a busy writer. Until then the bucket shows its pairs only.
            w_.pending_.insert(p);
            return nullptr;
        }
        if (!c.count.done) {
            vorn::Bucket* b = open(p, p.size());
            if (!b) return nullptr;
            if (vorn::Error e = vorn::CountStep(*b, c.count, 0)) {
                w_.noteDamage(e);
                w_.failed_.insert(p);
                w_.census_.erase(p);
                w_.pending_.erase(p);
                return nullptr;
            }
            w_.pending_.erase(p);
        }
        return &c.count.bucketNames;
    }

    bool noPairs(const Path& p) {
        // True only for a finished count. False may also mean not yet known, and pair then looks
        // in the file. Knowing there are none saves walking over a long run of nested buckets in
        // search of a pair.
        auto it = w_.census_.find(p);
        return it != w_.census_.end() && it->second.count.done && it->second.count.pairs == 0;
    }

    // Pairs of the bucket at p around a key, skipping nested buckets.
    enum class Where { First, Last, After, Before };
    std::string pair(const Path& p, Where where, std::string_view key, bool* found) {
        *found = false;
        // found, not the returned string, tells whether there is a pair; every early return leaves
        // it false.
        if (noPairs(p)) return {};
        vorn::Bucket* b = open(p, p.size());
        if (!b) return {};
        vorn::Cursor c = b->Cursor();
        vorn::Bytes k, v;
        const bool forward = where == Where::First || where == Where::After;
        switch (where) {
            case Where::First:
                std::tie(k, v) = c.First();
                break;
            case Where::Last:
                std::tie(k, v) = c.Last();
                break;
            case Where::After:
                // Seek lands on key or, when it is gone, on the next greater one, so Next is
                // needed only in the first case. With keys b and d, After b seeks b and steps to
                // d; After c lands on d and stays.
                std::tie(k, v) = c.Seek(key);
                if (!k.isNull() && k.view() == key) std::tie(k, v) = c.Next();
                break;
            case Where::Before:
                // Seek lands on key or the first one after it, so one step back gives the nearest
                // smaller key: with b and d, Before d gives b.
                std::tie(k, v) = c.Seek(key);
                std::tie(k, v) = c.Prev();
                break;
        }
        while (!k.isNull() && v.isNull()) std::tie(k, v) = forward ? c.Next() : c.Prev();
        // Noted before the null test, since a walk cut short by an error would otherwise look like
        // a bucket that has no further pairs.
        if (c.Err()) w_.noteDamage(c.Err());
        if (k.isNull()) return {};
        *found = true;
        return k.str();
    }

    // The children of a bucket at p, first / last in display order.
    Path firstChild(const Path& p) {
        // Nested buckets are shown before pairs, so the file is searched for a pair only when
        // there are no bucket names. An empty path means no child at all.
        if (const auto* n = names(p); n && !n->empty()) return child(p, n->front());
        bool found = false;
        std::string k = pair(p, Where::First, {}, &found);
        return found ? child(p, k) : Path{};
    }

    // The last visible row of the subtree of the bucket at p.
    Path deepestLast(Path p) {
        // Pairs are shown last, so the last pair ends the search; without pairs it goes down into
        // the last nested bucket. With a and b expanded, a holding only b, and b holding pairs k
        // and m, {a} leads to {a, b, m}. A collapsed bucket is its own last row. The guard limits
        // the descent to 4096 levels, whatever the nesting in the file.
        for (size_t guard = 0; guard < 4096 && w_.expanded(p); ++guard) {
            bool found = false;
            std::string k = pair(p, Where::Last, {}, &found);
            if (found) return child(p, k);
            const auto* n = names(p);
            if (!n || n->empty()) break;
            p = child(p, n->back());
        }
        return p;
    }

    bool visible(const Path& p) {
        if (p.empty()) return false;
        // Every bucket above p must be expanded, but not p itself: for {a, b, k} these are {a} and
        // {a, b}. This needs no reading, so it comes before the look into the file.
        for (size_t i = 1; i < p.size(); ++i) {
            if (!w_.expanded(Path(p.begin(), p.begin() + static_cast<long>(i)))) return false;
        }
        return kind(p) != ItemKind::None;
    }

    // The top level is read through the engine's cursor over it, like any bucket: its
    // buckets and the pairs beside them in key order, none of it held.
    ItemKind topKind(std::string_view name) {
        if (tx_.Bucket(name)) return ItemKind::Bucket;
        return tx_.Get(name).isNull() ? ItemKind::None : ItemKind::Pair;
    }
    enum class Top { First, Last, After, Before };
    Path top(Top where, std::string_view name = {}) {
        vorn::Cursor c = tx_.Cursor();
        vorn::Bytes k;
        switch (where) {
            case Top::First:
                k = c.First().first;
                break;
            case Top::Last:
                k = c.Last().first;
                break;
            case Top::After:
                k = c.Seek(name).first;
                if (!k.isNull() && k.view() == name) k = c.Next().first;
                break;
            case Top::Before:
                (void)c.Seek(name);
                k = c.Prev().first;
                break;
        }
        if (c.Err()) w_.noteDamage(c.Err());
        return k.isNull() ? Path{} : Path{k.str()};
    }

    Path first() { return top(Top::First); }
    Path last() {
        Path p = top(Top::Last);
        return p.empty() ? p : deepestLast(p);
    }

    // next and prev of a visible path.
    Path next(const Path& p) {
        ItemKind k = kind(p);
        if (k == ItemKind::None) return {};
        if (k == ItemKind::Bucket && w_.expanded(p)) {
            if (Path c = firstChild(p); !c.empty()) return c;
        }
        Path cur = p;
        for (;;) {
            if (cur.size() == 1) return top(Top::After, cur[0]);
            const Path holder = parentOf(cur);
            bool found = false;
            if (k == ItemKind::Bucket) {
                if (const auto* n = names(holder)) {
                    auto it = std::upper_bound(n->begin(), n->end(), cur.back());
                    if (it != n->end()) return child(holder, *it);
                }
                std::string pk = pair(holder, Where::First, {}, &found);
                if (found) return child(holder, pk);
            } else {
                std::string pk = pair(holder, Where::After, cur.back(), &found);
                if (found) return child(holder, pk);
            }
            cur = holder;
            k = ItemKind::Bucket;
        }
    }

    Path prev(const Path& p) {
        const ItemKind k = kind(p);
        if (k == ItemKind::None) return {};
        if (p.size() == 1) {
            if (Path before = top(Top::Before, p[0]); !before.empty()) return deepestLast(before);
            if (w_.expanded(p) && !firstChild(p).empty()) return p;
            return {};
        }
        const Path holder = parentOf(p);
        if (k == ItemKind::Pair) {
            bool found = false;
            std::string pk = pair(holder, Where::Before, p.back(), &found);
            if (found) return child(holder, pk);
            const auto* n = names(holder);
            if (n && !n->empty()) return deepestLast(child(holder, n->back()));
            return holder;
        }
        if (const auto* n = names(holder)) {
            auto it = std::lower_bound(n->begin(), n->end(), p.back());
            if (it != n->begin()) return deepestLast(child(holder, *(it - 1)));
        }
        return holder;
    }

    Path spot(const Path& p) {
        if (p.empty()) return last();
        if (topKind(p[0]) == ItemKind::None) return first();
        vorn::Bucket* b = tx_.Bucket(p[0]);
        for (size_t i = 1; i < p.size(); ++i) {
            const Path upTo(p.begin(), p.begin() + static_cast<long>(i));
            if (!w_.expanded(upTo) || !b) return upTo;
            if (vorn::Bucket* c = b->SubBucket(p[i])) {
                b = c;
                continue;
            }
            if (!b->Get(p[i]).isNull()) return child(upTo, p[i]);
            return upTo;
        }
        return deepestLast(p);
    }

    TreeRow row(const Path& p, size_t valueLimit) {
        TreeRow r;
        r.path = p;
        if (p.size() == 1 && topKind(p[0]) == ItemKind::Pair) {
            vorn::Bytes v = tx_.Get(p[0]);
            r.valSize = v.size();
            r.val = std::string(v.view().substr(0, valueLimit));
        } else if (p.size() == 1) {
            r.bucket = true;
        } else if (vorn::Bucket* h = open(p, p.size() - 1)) {
            vorn::Bytes v = h->Get(p.back());
            if (v.isNull()) {
                r.bucket = true;
            } else {
                r.valSize = v.size();
                r.val = std::string(v.view().substr(0, valueLimit));
            }
        }
        r.expanded = r.bucket && w_.expanded(p);
        return r;
    }

    TreeItem item(const Path& p) {
        TreeItem it;
        if (p.empty()) return it;
        if (p.size() == 1 && topKind(p[0]) == ItemKind::Pair) {
            if (vorn::Bytes v = tx_.Get(p[0]); !v.isNull()) {
                it.kind = ItemKind::Pair;
                it.value = v.str();
            }
            return it;
        }
        if (p.size() > 1) {
            if (vorn::Bucket* h = open(p, p.size() - 1)) {
                if (vorn::Bytes v = h->Get(p.back()); !v.isNull()) {
                    it.kind = ItemKind::Pair;
                    it.value = v.str();
                    return it;
                }
            }
        }
        if (kind(p) == ItemKind::Bucket) {
            it.kind = ItemKind::Bucket;
            it.expanded = w_.expanded(p);
        }
        return it;
    }

  private:
    TreeWindow& w_;
    vorn::Tx& tx_;
};

TreeWindow::TreeWindow(vorn::DB& db) : db_(db) {}

template <class F>
auto TreeWindow::read(F&& f) {
    using R = decltype(f(std::declval<Reader&>()));
    R out{};
    vorn::Error err;
    for (int tries = 1;; ++tries) {
        err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
            noteState(tx);
            if (!topLoaded_) loadTop(tx);
            Reader r(*this, tx);
            out = f(r);
            return tx.Err();
        });
        if (err != vorn::ErrStateMoved) break;
        // A live file moved while this was read: what was read of it goes, all of it.
        dropState();
        out = R{};
        if (tries >= vorn::LiveTries) {
            tooFast_ = true;
            return out;
        }
    }
    tooFast_ = false;
    if (err) noteDamage(err);
    return out;
}

void TreeWindow::noteState(vorn::Tx& tx) {
    if (!db_.Live()) return;
    if (tx.ID() != stateTx_) {
        if (stateTx_ != 0) dropState();
        stateTx_ = tx.ID();
    }
    if (tx.ID() != censusTx_ || (recheck_ && std::chrono::steady_clock::now() >= recheckAt_)) {
        liveStateChanged(tx);
        censusTx_ = tx.ID();
    }
}

void TreeWindow::dropState() {
    // The top level and what was found damaged belong to one state; the expanded buckets
    // and the buckets still to count are the user's, and stay. Counts of a live file
    // stay too (each was made from verified reads) until their bucket is seen changed.
    if (!db_.Live()) census_.clear();
    failed_.clear();
    topLoaded_ = false;
    topMembers_.reset();
    problem_.clear();
    stateTx_ = 0;
}

void TreeWindow::noteDamage(const vorn::Error& e) {
    // The first problem is kept and later ones are dropped until reload clears it.
    if (!e || !problem_.empty()) return;
    if (e == vorn::ErrCorrupt) {
        problem_ = "File is damaged, tree may be incomplete: " + std::string(e.message());
    } else {
        problem_ = "Cannot read file: " + std::string(e.message());
    }
}

void TreeWindow::loadTop(vorn::Tx& tx) {
    // The top level is read through a cursor as it is shown (pairs stored beside the
    // buckets too); this walk only finds damage in it at once, as before, and keeps
    // nothing.
    vorn::Error e = tx.ForEach([](vorn::Bytes, vorn::Bucket*) { return vorn::Error(); });
    topLoaded_ = true;
    noteDamage(e);
}

void TreeWindow::reload() {
    topMembers_.reset();
    forgetPosition();
    restartFilter();
    record_.reset();
    problem_.clear();
    census_.clear();
    failed_.clear();
    pending_.clear();
    topLoaded_ = false;
    stateTx_ = 0;
    read([](Reader&) { return 0; });
    // Known at open, and free to tell: the file is shown at an older state, never written.
    if (vorn::Error d = db_.Damage(); d && problem_.empty()) {
        problem_ = "File is damaged: " + std::string(d.message());
    }
}

bool TreeWindow::empty() {
    return read([](Reader& r) { return r.first().empty(); });
}

TreeItem TreeWindow::item(const Path& path) {
    return read([&](Reader& r) { return r.item(path); });
}

ItemKind TreeWindow::kind(const Path& path) {
    return read([&](Reader& r) { return r.kind(path); });
}

vorn::Error TreeWindow::toggleOpenBucket(const Path& path) {
    // Checked in the file because expanded_ would accept any path, even that of a pair or a
    // missing item.
    if (kind(path) != ItemKind::Bucket) return errBucketNotFound();
    setExpanded(path, !expanded(path));
    return {};
}

vorn::Error TreeWindow::closeBucket(const Path& path) {
    if (kind(path) != ItemKind::Bucket) return errBucketNotFound();
    setExpanded(path, false);
    return {};
}

void TreeWindow::setExpanded(const Path& path, bool on) {
    if (on) {
        expanded_.insert(path);
    } else {
        // Only this path is removed. Nested buckets keep their state and appear as they were when
        // this one is opened again.
        expanded_.erase(path);
    }
}

Path TreeWindow::getNextVisiblePath(const Path& path) {
    if (filter_) return filteredStep(path, 1, true);
    return read([&](Reader& r) {
        if (path.empty()) return r.first();
        return r.visible(path) ? r.next(path) : Path{};
    });
}

Path TreeWindow::getPrevVisiblePath(const Path& path) {
    if (filter_) return filteredStep(path, -1, true);
    return read([&](Reader& r) {
        if (path.empty()) return r.last();
        return r.visible(path) ? r.prev(path) : Path{};
    });
}

bool TreeWindow::isVisible(const Path& path) {
    if (filter_) return filter_->indexOf(path) != TreeFilter::npos;
    return read([&](Reader& r) { return r.visible(path); });
}

Path TreeWindow::spotOf(const Path& path) {
    if (filter_) return filteredSpot(path);
    return read([&](Reader& r) { return r.visible(path) ? path : r.spot(path); });
}

Path TreeWindow::step(const Path& from, long n, long* moved) {
    if (filter_) return filteredStep(from, n, false, moved);
    long done = 0;
    Path out = read([&](Reader& r) {
        done = 0;
        Path cur = from;
        const long want = n < 0 ? -n : n;
        while (done < want) {
            Path nx = n > 0 ? r.next(cur) : r.prev(cur);
            if (nx.empty() || nx == cur) break;
            cur = std::move(nx);
            ++done;
        }
        return cur;
    });
    if (moved) *moved = done;
    return out;
}

std::vector<TreeRow> TreeWindow::rows(const Path& from, size_t n, size_t valueLimit) {
    if (filter_) return filteredRows(from, n, valueLimit);
    return read([&](Reader& r) {
        std::vector<TreeRow> out;
        Path cur = from;
        while (out.size() < n && !cur.empty()) {
            out.push_back(r.row(cur, valueLimit));
            Path nx = r.next(cur);
            if (nx == cur) break;
            cur = std::move(nx);
        }
        return out;
    });
}

TreeCounts TreeWindow::counts(const Path& bucket, std::chrono::microseconds budget) {
    if (bucket.empty()) return {};
    // There are three kinds of answer: failed, finished with its numbers, and the default one for
    // not known yet.
    if (failed_.count(bucket)) return {false, true, 0, 0};
    auto it = census_.find(bucket);
    if ((it == census_.end() || !it->second.count.done) && !pending_.count(bucket)) {
        // Only the bucket asked about last is counted on between keys (countStep); what
        // was counted of another stays and goes on if it is asked about again. The first
        // step is taken at once, so a small bucket is known when first drawn.
        pending_.clear();
        pending_.insert(bucket);
        countStep(budget);
        // Looked up again because countStep may have added or erased the entry. For the same
        // reason failed_ is asked a second time below.
        it = census_.find(bucket);
    }
    if (failed_.count(bucket)) return {false, true, 0, 0};
    if (it == census_.end() || !it->second.count.done) return {};
    return {true, false, it->second.count.buckets, it->second.count.pairs};
}

void TreeWindow::countStep(std::chrono::microseconds budget) {
    if (pending_.empty()) return;
    const Path p = *pending_.begin();
    if (db_.Live()) {
        liveCountStep(p, budget);
        return;
    }
    const auto until = Clock::now() + budget;
    vorn::Error err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
        noteState(tx);
        if (!topLoaded_) loadTop(tx);
        Reader r(*this, tx);
        vorn::Bucket* b = r.open(p, p.size());
        if (!b) {
            pending_.erase(p);
            return {};
        }
        Census& c = census_[p];
        while (!c.count.done) {
            if (vorn::Error e = vorn::CountStep(*b, c.count, pagesPerStep_)) {
                pending_.erase(p);
                census_.erase(p);
                failed_.insert(p);
                return e;
            }
            if (Clock::now() >= until) break;
        }
        if (c.count.done) pending_.erase(p);
        return tx.Err();
    });
    if (err == vorn::ErrStateMoved) {
        // Counted on from the newest state, from its start: steps of two states do not add.
        dropState();
        pending_.insert(p);
        return;
    }
    noteDamage(err);
}

bool TreeWindow::counted(const Path& bucket) const {
    // (Live, a count being made again keeps the one before: the bucket counts as known.)
    if (failed_.count(bucket)) return true;
    auto it = census_.find(bucket);
    return it != census_.end() && it->second.count.done;
}

bool TreeWindow::finishCount(const Path& bucket, const Progress& progress) {
    if (kind(bucket) != ItemKind::Bucket) return true;
    while (!counted(bucket)) {
        pending_.clear();
        pending_.insert(bucket);
        countStep(stepBudget_);
        if (!pending_.count(bucket) && !counted(bucket)) return true;  // the bucket went
        if (tooFast_) return false;  // live: every try met a commit
        const auto it = census_.find(bucket);
        const uint64_t pages = it == census_.end() ? 0 : it->second.count.pagesRead;
        if (!counted(bucket) && progress && !progress(pages)) return false;
    }
    return true;
}

void TreeWindow::dropUnder(const Path& prefix) {
    // Paths sort name by name, so all that begin with prefix form one run starting at lower_bound:
    // for {a, b} that is {a, b}, {a, b, x} and so on, ending before {a, c}.
    for (auto it = census_.lower_bound(prefix);
         it != census_.end() && startsWith(it->first, prefix);) {
        // Must come before the erase below, which destroys the key it refers to.
        pending_.erase(it->first);
        it = census_.erase(it);
    }
    for (auto it = expanded_.lower_bound(prefix);
         it != expanded_.end() && startsWith(*it, prefix);) {
        it = expanded_.erase(it);
    }
}

void TreeWindow::restartUnfinished() {
    // A commit gives changed pages new ids: a walk that stopped halfway starts again.
    for (auto& [p, c] : census_) {
        // Finished counts are kept, as they hold no place in the file to return to; edit corrects
        // them by itself.
        if (!c.count.done) c.count = vorn::BucketCount{};
    }
}

vorn::Error TreeWindow::edit(const Path& holder, const std::vector<std::string>& keys,
                             const std::function<vorn::Error()>& fn, const Progress& check) {
    // The check before the first write, made here so that it can show progress and stop.
    bool stopped = false;
    if (vorn::Error e = db_.CheckBeforeWrite([&](uint64_t n) {
            if (check && !check(n)) stopped = true;
            return !stopped;
        })) {
        if (stopped) return errCancelled();
        if (e == vorn::ErrCorrupt && problem_.empty()) {
            problem_ = "File is damaged: " + std::string(e.message());
        }
        return e;
    }
    auto kinds = [&] {
        return read([&](Reader& r) {
            std::vector<ItemKind> out;
            for (const auto& k : keys) out.push_back(r.kind(child(holder, k)));
            return out;
        });
    };
    const std::vector<ItemKind> before = kinds();
    // What the edit changes, as it stands before, for undo.
    std::optional<Record> rec = std::move(record_);
    record_.reset();
    UndoHistory::Entry entry;
    bool keep = rec.has_value();
    if (rec) {
        entry.what = std::move(rec->what);
        entry.paths = std::move(rec->touched);
        keep = takeAll(entry.paths, undo_.room(), entry.before, entry.memory);
    }
    vorn::Error err = fn();
    if (rec && !err) {
        if (keep) {
            size_t after = 0;
            keep = takeAll(entry.paths, undo_.room() - std::min(undo_.room(), entry.memory),
                           entry.after, after);
            entry.memory += after;
        }
        lastKept_ = keep;
        if (keep) {
            undo_.push(std::move(entry));
        } else {
            undo_.forget();
        }
    }
    // The check before the first write refuses a damaged file: say so, as a reading would.
    if (err == vorn::ErrCorrupt && problem_.empty()) {
        problem_ = "File is damaged: " + std::string(err.message());
    }
    restartUnfinished();
    forgetPosition();
    restartFilter();
    // Nothing of the top level is held but its number of members, counted again.
    if (holder.empty()) topMembers_.reset();
    const std::vector<ItemKind> after = kinds();
    auto it = holder.empty() ? census_.end() : census_.find(holder);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (before[i] == after[i]) continue;
        const Path p = child(holder, keys[i]);
        if (before[i] == ItemKind::Bucket) dropUnder(p);
        if (it == census_.end() || !it->second.count.done) continue;
        vorn::BucketCount& c = it->second.count;
        auto& names = c.bucketNames;
        if (before[i] == ItemKind::Pair) --c.pairs;
        if (after[i] == ItemKind::Pair) ++c.pairs;
        if (before[i] == ItemKind::Bucket) {
            --c.buckets;
            auto n = std::lower_bound(names.begin(), names.end(), keys[i]);
            if (n != names.end() && *n == keys[i]) names.erase(n);
        }
        if (after[i] == ItemKind::Bucket) {
            ++c.buckets;
            names.insert(std::lower_bound(names.begin(), names.end(), keys[i]), keys[i]);
        }
        // A key that went may have been the only one of another length: the lengths
        // stay told apart, which at worst spells 8-byte keys in hex until a reload.
        if (after[i] != ItemKind::None) c.noteKeySize(keys[i].size(), false);
    }
    return err;
}

void TreeWindow::renamed(const Path& from, const Path& to) {
    // Works for both the set and the map. Entries are taken out first and put back afterwards,
    // since a new path could sort into the run still being walked and be moved again.
    auto move = [&](auto& container, auto keyOf, auto make) {
        std::vector<std::pair<Path, typename std::decay_t<decltype(container)>::value_type>> moved;
        for (auto it = container.lower_bound(from);
             it != container.end() && startsWith(keyOf(*it), from);) {
            Path p = to;
            // Keeps what follows the old prefix: from {a, b} to {a, z}, the entry {a, b, k}
            // becomes {a, z, k}.
            p.insert(p.end(), keyOf(*it).begin() + static_cast<long>(from.size()),
                     keyOf(*it).end());
            moved.emplace_back(std::move(p), *it);
            it = container.erase(it);
        }
        for (auto& [p, v] : moved) make(container, p, v);
    };
    move(
        expanded_, [](const Path& p) -> const Path& { return p; },
        [](std::set<Path>& s, const Path& p, const Path&) { s.insert(p); });
    move(
        census_, [](const auto& kv) -> const Path& { return kv.first; },
        [](std::map<Path, Census>& m, const Path& p, const auto& kv) { m[p] = kv.second; });
    // A waiting path may carry the old name. Nothing is lost, as counts enters the bucket again
    // when next asked.
    pending_.clear();
}
