// Counting the buckets of a live file: by key, a stretch of keys per verified step, so
// that a count goes on across the owner's commits; and seeing, at a new state, which
// counted buckets changed (a new root page) and must be counted again.
#include "model/window.h"
#include "vorn/vorn.h"

void TreeWindow::liveStateChanged(vorn::Tx& tx) {
    recheck_ = false;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = census_.begin(); it != census_.end();) {
        const Path& p = it->first;
        vorn::Bucket* b = tx.Bucket(p[0]);
        for (size_t i = 1; b && i < p.size(); ++i) b = b->SubBucket(p[i]);
        if (!b) {
            pending_.erase(p);
            it = census_.erase(it);
            continue;
        }
        Census& c = it->second;
        // An inline bucket (root 0) is small: counted again whenever looked at.
        const bool changed = c.count.done && !c.nextOn && (b->RootPage() != c.root || c.root == 0);
        if (changed && now < c.notBefore) {
            // Looked at again once the pause is over, commit or not.
            recheckAt_ = recheck_ ? std::min(recheckAt_, c.notBefore) : c.notBefore;
            recheck_ = true;
        } else if (changed) {
            c.next = vorn::BucketCount{};
            c.after.clear();
            c.nextOn = true;
            pending_.insert(p);
        }
        ++it;
    }
}

void TreeWindow::liveCountStep(const Path& p, std::chrono::microseconds budget) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + budget;
    // What one step read, kept apart until its state is verified.
    struct Stretch {
        bool gone = false;
        bool end = false;
        uint64_t pairs = 0, buckets = 0, root = 0;
        std::vector<std::string> names;
        std::string last;
    } s;
    vorn::Error err;
    for (int tries = 0; tries < vorn::LiveTries; ++tries) {
        s = Stretch{};
        const Census* known = census_.count(p) ? &census_[p] : nullptr;
        const std::string after = known && known->nextOn ? known->after : std::string();
        err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
            noteState(tx);
            vorn::Bucket* b = tx.Bucket(p[0]);
            for (size_t i = 1; b && i < p.size(); ++i) b = b->SubBucket(p[i]);
            if (!b) {
                s.gone = true;
                return tx.Err();
            }
            s.root = b->RootPage();
            vorn::Cursor c = b->Cursor();
            auto kv = after.empty() ? c.First() : c.Seek(after);
            if (!after.empty() && !kv.first.isNull() && kv.first.view() == after) kv = c.Next();
            for (size_t n = 0; !kv.first.isNull(); kv = c.Next(), ++n) {
                if (kv.second.isNull()) {
                    ++s.buckets;
                    s.names.push_back(kv.first.str());
                } else {
                    ++s.pairs;
                }
                s.last = kv.first.str();
                if ((n & 255) == 255 && Clock::now() >= until) return c.Err() ? c.Err() : tx.Err();
            }
            s.end = true;
            return c.Err() ? c.Err() : tx.Err();
        });
        if (err != vorn::ErrStateMoved) break;
    }
    if (err == vorn::ErrStateMoved) {
        tooFast_ = true;  // the next step tries again; a caller that waits gives up
        return;
    }
    tooFast_ = false;
    if (s.gone) {
        pending_.erase(p);
        census_.erase(p);
        return;
    }
    Census& c = census_[p];
    if (err) {
        noteDamage(err);
        pending_.erase(p);
        census_.erase(p);
        failed_.insert(p);
        return;
    }
    if (!c.nextOn) {
        c.next = vorn::BucketCount{};
        c.after.clear();
        c.nextOn = true;
    }
    if (c.after.empty() && c.next.pairs == 0 && c.next.buckets == 0) c.nextFrom = Clock::now();
    c.next.pairs += s.pairs;
    c.next.buckets += s.buckets;
    c.next.bucketNames.insert(c.next.bucketNames.end(), s.names.begin(), s.names.end());
    if (!s.last.empty()) c.after = s.last;
    if (s.end) {
        c.next.done = true;
        c.count = std::move(c.next);
        c.next = vorn::BucketCount{};
        c.nextOn = false;
        c.root = s.root;
        // Counting again at most a fifth of the time, and not more than once a second.
        const auto took = Clock::now() - c.nextFrom;
        c.notBefore = Clock::now() + std::max<Clock::duration>(recountPause_, 4 * took);
        pending_.erase(p);
    }
}
